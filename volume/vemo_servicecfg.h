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

// Failures set the error state (vlibc_err.h): 0x0D00 bad argument, type or
// layer; 0x4000 JSON content; 0x0700 file missing and 0x8100 unreadable
// (validation); 0x0900 temporary file, 0x0B00 JSON write, 0x2800 rename.

// The layer's file path for the service into szPath (cut to cbPath). 0, or
// -1 with 0x0D00 for a missing argument or a layer other than 0, 1, 2.
int VEMOServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);
// 0 when the file is a JSON object that passes the key table, else -1.
int VEMOServiceCfgValidate(const char *szPath);
// Pushes the path of every valid default file (an invalid one moves to the
// error folder). 0 or -1.
int VEMOServiceCfgEnum(VLIBSzList **ppList);
// Pushes the name of every service with a valid default file. 0 or -1.
int VEMOServiceEnum(VLIBSzList **ppList);
// The layer's object (a new reference, released with json_object_put), or
// NULL.
json_object *VEMOServiceCfgRootObjectGet(const char *szServ, int layer);
// The default with the upper layers' top-level keys laid over it (a new
// reference), or NULL.
json_object *VEMOServiceCfgRootObjectGetMerged(const char *szServ);
// Copies every top-level member of pSrc into pDst.
void VEMOServiceCfgObjectMerge(json_object *pSrc, json_object *pDst);
// Writes the object to szPath through a temporary file. 0 or -1.
int VEMOServiceCfgObjectWrite(const char *szPath, json_object *pObj);
// Writes the object as the service's layer file. 0 or -1.
int VEMOServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer);
// 1 with the merged configuration's string szKey in szValue (cut to
// cbValue), 0 when the key is missing, -1 on error (0x4000: not a string).
int VEMOServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szValue, int cbValue);
// 0 with the run state (VEMO_SERVICE_RUN_*) in *pRunKey, or -1.
int VEMOServiceCfgRunKeyGet(const char *szServ, int *pRunKey);
// 1 when the run state is auto or paused, else 0 (also on any failure).
int VEMOServiceIsEnabled(const char *szService);
// 1 when the merged "is_package" is "yes", else 0 (also on any failure).
int VEMOServiceIsPackage(const char *szService);
// The static table of the config-info types.
const SERVICECFG_INFO *VEMOServiceCfgConfigInfoTableGet();
// Appends the string items of the object's array szKey that *ppList does not
// hold yet. The list's item count; 0 when the member is missing or no array;
// -1 with 0x0D00 for a missing argument.
int VEMOServiceCfgListGetFromArray(json_object *pObj, const char *szKey, VLIBSzList **ppList);
// Appends the items of the type's list from the merged configuration. 0 or
// -1.
int VEMOServiceCfgConfigInfoGet(const char *szServ, uint32_t type, VLIBSzList **ppList);
// Replaces the type's list (NULL or empty removes it) in the type's layer
// and writes that layer back. 0 or -1.
int VEMOServiceCfgConfigInfoSet(const char *szServ, uint32_t type, VLIBSzList *pList);
