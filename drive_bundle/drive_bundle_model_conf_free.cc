// Freeing a bundle model's configuration.
#include <stdlib.h>

#include "core/vlibc_err.h"
#include "drive_bundle/vemo_drive_bundle.h"

// Releases the nodes before the record, because the list can be reached only through it.
void VEMODriveBundleModelConfFree(DRIVE_BUNDLE_MODEL_CONF **ppConf)
{
    if (!ppConf) {
        VLIBC_LOG(LOG_ERR, "Invalid input parameters");
        return;
    }
    if (!*ppConf) {
        return;
    }
    DRIVE_BUNDLE_SMART_ATTR *pNode = (*ppConf)->pAttrs;
    while (pNode) {
        // The link is saved first, since pNode may not be read after free.
        DRIVE_BUNDLE_SMART_ATTR *pNext = pNode->next;
        free(pNode);
        pNode = pNext;
    }
    free(*ppConf);
    *ppConf = nullptr;
}
