// Capabilities of an adapter card on this host model, from the flat file
// "/run/adapter_cards.conf" made once from the defaults.
#include <stdio.h>
#include <strings.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "external/vemo_external.h"

namespace {

// One line per section of the defaults: the section's value for this host
// model, "no" when the model is not listed. 0 or -1.
int AdapterCardConfGenerate(const char *szModel)
{
    if (!VLIBCFileIsRegFile(VEMO_ADAPTER_CARDS_DEFAULTS)) {
        VLIBC_LOG(LOG_ERR, "%s does not exist!", VEMO_ADAPTER_CARDS_DEFAULTS);
        return -1;
    }
    // Both containers are passed by address below, so a callee may replace the pointer; code after
    // such a call has to go on using these variables.
    VLIBSzList *pslSections = VLIBCSzListAlloc(1024);
    if (!pslSections) {
        VLIBC_LOG_ERR("failed to alloc list,");
        return -1;
    }
    VLIBSzHash *pshPairs = VLIBCSzHashAlloc(1024);
    if (!pshPairs) {
        VLIBC_LOG_ERR("failed to alloc hash,");
        VLIBCSzListFree(pslSections);
        return -1;
    }
    int ret = -1;
    // Zero sections count as a failure too, so empty defaults do not lead to a written conf file.
    if (VLIBCFileEnumSection(VEMO_ADAPTER_CARDS_DEFAULTS, &pslSections) <= 0) {
        VLIBC_LOG_ERR("did not get any section,");
        goto End;
    }
    for (int i = 0; i < pslSections->nItem; i++) {
        const char *szSection = VLIBCSzListGet(pslSections, i);
        char szValue[32] = {};
        if (VLIBCFileGetSectionValue(VEMO_ADAPTER_CARDS_DEFAULTS, szSection, szModel, szValue,
                                     sizeof(szValue)) < 0) {
            // An unlisted model still gets a key, which lets a later lookup tell "not supported"
            // (0) from an unknown card or capability (-1).
            snprintf(szValue, sizeof(szValue), "no");
        }
        if (VLIBCSzHashSetValue(&pshPairs, szSection, szValue) < 0) {
            VLIBC_LOG(LOG_ERR, "failed to set key-value pair %s-%s", szSection, szValue);
            goto End;
        }
    }
    // The file is written after the hash is complete; a failure in the loop above leaves it
    // unwritten.
    if (VLIBCFileSetPair(VEMO_ADAPTER_CARDS_CONF, pshPairs, nullptr) < 0) {
        VLIBC_LOG(LOG_ERR, "failed to set pairs to %s", VEMO_ADAPTER_CARDS_CONF);
        goto End;
    }
    ret = 0;
End:
    VLIBCSzHashFree(pshPairs);
    VLIBCSzListFree(pslSections);
    return ret;
}

} // namespace

int VEMOExternalAdapterCardConf(const char *szCardName, const char *szCapability)
{
    if (!szCardName || !szCapability) {
        VLIBC_LOG(LOG_ERR, "device path should not be NULL");
        return -1;
    }
    char szModel[32] = {};
    if (VEMOHWVersionGet(szModel, sizeof(szModel)) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get model name");
        return -1;
    }
    // The model name serves as the key inside each section, so it is trimmed before the lookup.
    if (VLIBCStrTrim(szModel, nullptr, nullptr) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to strip model name [%s]", szModel);
        return -1;
    }
    // Generation runs when the file is absent. Once it exists it is used as it stands, and later
    // edits to the defaults have no effect until it is gone.
    if (!VLIBCFileIsRegFile(VEMO_ADAPTER_CARDS_CONF) && AdapterCardConfGenerate(szModel) < 0) {
        VLIBC_LOG(LOG_ERR, "failed to generate supported list conf");
        return -1;
    }
    // The key has to equal a section name of the defaults: card "abc" with capability "xyz" looks
    // up "abc_xyz".
    char szKey[32];
    snprintf(szKey, sizeof(szKey), "%s_%s", szCardName, szCapability);
    char szValue[32] = {};
    // An empty value is an error like a missing key, not a "no".
    if (VLIBCFileGetKeyValue(VEMO_ADAPTER_CARDS_CONF, szKey, szValue, sizeof(szValue), 0) <= 0) {
        VLIBC_LOG(LOG_ERR, "failed to get %s value of %s in %s", szCapability, szCardName,
                  VEMO_ADAPTER_CARDS_CONF);
        return -1;
    }
    // Case is ignored, and a value other than "yes" counts as not supported.
    return strcasecmp(szValue, "yes") == 0 ? 1 : 0;
}
