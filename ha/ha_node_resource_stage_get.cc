// How far the cluster resources have come up on a node of the pair, as the
// resource manager places them.
#include "ha/ha_crm.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"

// The tests run from the most decisive down and the first match answers, so their order is part of
// the result: a node holding both DUMMY_END and DUMMY_START gives 1, not 4.
int HANodeResourceStageGet(int type)
{
    if ((type != HA_NODE_LOCAL && type != HA_NODE_REMOTE) || HAIsRunning() == 0) {
        return 0;
    }
    if (HAIsSafeMode() == 1) {
        return 5;
    }
    if (HANodeStatusGet(type) != HA_NODE_STATUS_ONLINE) {
        return 0;
    }
    char szHost[64] = {0};
    if (HANodeHostnameGet(type, szHost, sizeof(szHost)) != 1) {
        HA_LOG_ERR("Failed to get node's hostname");
        return 0;
    }
    if (HACrmResourceIsOnHost(szHost, "DUMMY_END") == 1) {
        return 1;
    }
    if (HACrmResourceIsOnHost(szHost, "DUMMY_START") == 1) {
        return 4;
    }
    // The first resource not on the host gives 3 and spares the remaining queries; 2 needs all
    // four in place.
    for (const char *szResource : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}) {
        if (HACrmResourceIsOnHost(szHost, szResource) != 1) {
            return 3;
        }
    }
    return 2;
}

int HALocalResourceStageGet()
{
    HAPriorityGuard guard;
    return HANodeResourceStageGet(HA_NODE_LOCAL);
}
