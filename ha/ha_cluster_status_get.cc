// The status of the pair as a whole, from the node status of both hosts.
#include "ha/ha_node.h"
#include "ha/vemo_ha.h"

// The order of the tests matters: a standalone node outranks everything else, and an error on
// either host is reported before a missing node is considered.
int HAClusterStatusGet()
{
    if (HAIsRunning() == 0 || HAIsClusterAlive() == 0) {
        return HA_CLUSTER_NOT_RUNNING;
    }
    int s0 = HANodeStatusGet(HA_NODE_HOST0);
    int s1 = HANodeStatusGet(HA_NODE_HOST1);
    if (s0 == HA_NODE_STATUS_STANDALONE || s1 == HA_NODE_STATUS_STANDALONE) {
        return HA_CLUSTER_NOT_RUNNING;
    }
    if (s0 == HA_NODE_STATUS_ONLINE && s1 == HA_NODE_STATUS_ONLINE) {
        return HA_CLUSTER_BOTH_ONLINE;
    }
    if (s0 == HA_NODE_STATUS_ERROR || s1 == HA_NODE_STATUS_ERROR) {
        return HA_CLUSTER_ERROR;
    }
    if ((s0 == HA_NODE_STATUS_NONE && s1 == HA_NODE_STATUS_ONLINE) ||
        (s1 == HA_NODE_STATUS_NONE && s0 == HA_NODE_STATUS_ONLINE)) {
        return HA_CLUSTER_ONE_NONE;
    }
    // What is left includes one host online while the other is in a state not named above.
    return HA_CLUSTER_PARTIAL;
}

// Has three answers, so compare with 1: the -1 for a stopped or failed cluster would also pass as
// true.
int HAClusterStatusCheck()
{
    switch (HAClusterStatusGet()) {
        case HA_CLUSTER_BOTH_ONLINE:
        case HA_CLUSTER_PARTIAL: return 1;
        case HA_CLUSTER_ONE_NONE: return 0;
        default: return -1;
    }
}
