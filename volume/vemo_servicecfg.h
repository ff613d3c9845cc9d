// Per-service configuration in three layers: the default file installed with
// the service, the override kept across restarts, and the run-time state.
// The effective configuration is the default with the upper layers' top-level
// keys laid over it.
#pragma once

#include <cstdint>

#include <json-c/json.h>

#include "core/vlibc_szlist.h"

#define VEMO_SERVICECFG_LAYER_DEFAULT 0
#define VEMO_SERVICECFG_LAYER_OVERRIDE 1
#define VEMO_SERVICECFG_LAYER_RUNTIME 2

// Run state of a service, from "auto_start" and "pause".
#define VEMO_SERVICE_RUN_AUTO 1
#define VEMO_SERVICE_RUN_STOPPED 2
#define VEMO_SERVICE_RUN_PAUSED 3

// One string list of a service's configuration, named by a type bit.
struct SERVICECFG_INFO {
    uint32_t type;
    const char *szKey;
    const char *szParentKey; // NULL for a top-level key
    uint32_t layer;          // the layer that VEMOServiceCfgConfigInfoSet rewrites
};

#define SERVICECFG_INFO_VOLUME 0x1
#define SERVICECFG_INFO_SHARE 0x2
#define SERVICECFG_INFO_UPSTART 0x4
#define SERVICECFG_INFO_SYSV 0x8
#define SERVICECFG_INFO_REQUIRED_SERVICE 0x10
#define SERVICECFG_INFO_CONFLICT_SERVICE 0x20
#define SERVICECFG_INFO_FIREWALL_SECTION 0x40
#define SERVICECFG_INFO_CUSTOM 0x80
#define SERVICECFG_INFO_REQUEST_SERVICE 0x100

int VEMOServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);
int VEMOServiceCfgValidate(const char *szPath);
int VEMOServiceCfgEnum(VLIBSzList **ppList);
int VEMOServiceEnum(VLIBSzList **ppList);
json_object *VEMOServiceCfgRootObjectGet(const char *szServ, int layer);
json_object *VEMOServiceCfgRootObjectGetMerged(const char *szServ);
void VEMOServiceCfgObjectMerge(json_object *pSrc, json_object *pDst);
int VEMOServiceCfgObjectWrite(const char *szPath, json_object *pObj);
int VEMOServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer);
int VEMOServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szValue, int cbValue);
int VEMOServiceCfgRunKeyGet(const char *szServ, int *pRunKey);
int VEMOServiceIsEnabled(const char *szService);
int VEMOServiceIsPackage(const char *szService);
const SERVICECFG_INFO *VEMOServiceCfgConfigInfoTableGet();
int VEMOServiceCfgListGetFromArray(json_object *pObj, const char *szKey, VLIBSzList **ppList);
int VEMOServiceCfgConfigInfoGet(const char *szServ, uint32_t type, VLIBSzList **ppList);
int VEMOServiceCfgConfigInfoSet(const char *szServ, uint32_t type, VLIBSzList *pList);
