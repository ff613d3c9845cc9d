/*
 * Collects the pair's enabled interfaces into the caller's array, trying the plain and then the
 * bond items at each configuration index. Disabled or unreadable entries take no slot, so a
 * position in the result is not a configuration index.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "ha/ha_conf.h"
#include "ha/ha_log.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"

namespace {

// The keys of one kind of interface: plain or bond.
struct IfKeys {
    int enabled;
    int name;
    int ip;
    int netmask;
    const char *szEnabledFailure;
};

// One item of interface `index` into the field; a failure is logged and
// leaves it empty.
void ReadField(int type, int index, char *szField, size_t cbField, bool ip)
{
    char szValue[1024] = {0};
    if (HAConfGet(type, index, szValue, sizeof(szValue)) != 0) {
        if (ip) {
            HA_LOG_ERR("Failed to get ip from conf. %d.", index);
        } else {
            HA_LOG_ERR("Failed to get if from conf. %d.", index);
        }
        return;
    }
    // Goes through a larger buffer, so a value too long for the field is cut and still terminated.
    snprintf(szField, cbField, "%s", szValue);
}

} // namespace

int HANetIfListGet(HA_NET_IF *pIfs, int count)
{
    HAPriorityGuard guard;
    // The count must match exactly because the clearing below covers the full array.
    if (pIfs == nullptr || count != HA_NET_IF_COUNT) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    memset(pIfs, 0, sizeof(HA_NET_IF) * HA_NET_IF_COUNT);
    const IfKeys kKinds[] = {
        {HA_CONF_HA_IF_ENABLED, HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK, "if"},
        {HA_CONF_HA_BOND_IF_ENABLED, HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP,
         HA_CONF_HA_BOND_NETMASK, "bond if"},
    };
    int n = 0;
    for (int i = 0; i < HA_CONF_IF_COUNT && n < HA_NET_IF_COUNT; ++i) {
        for (const IfKeys &k : kKinds) {
            // A plain interface may have just taken the last slot; without this test the bond one
            // would be written past the end.
            if (n == HA_NET_IF_COUNT) {
                break;
            }
            char szEnabled[1024] = {0};
            if (HAConfGet(k.enabled, i, szEnabled, sizeof(szEnabled)) != 0) {
                HA_LOG_ERR("Failed to get %s from conf. %d.", k.szEnabledFailure, i);
                continue;
            }
            // Only the exact text "true" enables an entry.
            if (strcmp(szEnabled, "true") != 0) {
                continue;
            }
            ReadField(k.name, i, pIfs[n].szName, sizeof(pIfs[n].szName), false);
            ReadField(k.ip, i, pIfs[n].szIp, sizeof(pIfs[n].szIp), true);
            ReadField(k.netmask, i, pIfs[n].szNetmask, sizeof(pIfs[n].szNetmask), false);
            // The slot counts even if a field could not be read. Plain and bond enabled at index 0
            // and bond alone at index 1 fill slots 0, 1 and 2, giving 3.
            n++;
        }
    }
    return n;
}
