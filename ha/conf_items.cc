// Getters and setters of single high-availability configuration items.
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "ha/ha_conf.h"
#include "ha/ha_crm.h"
#include "ha/ha_lock.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"

namespace {

// Offers single settings on top of HAConfGet and HAConfSet: host names, interfaces, their
// addresses and hardware addresses. An interface name is parsed into a kind and an index; the kind
// selects one of two key tables and the index the numbered key. Some getters need high
// availability to be running, while those for the host name and the hardware address fall back to
// what the system reports. Storing an interface address ends with a restart of the IP resource.
bool BadBuffer(const void *p, int cb)
{
    if (p == nullptr || cb <= 0) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return true;
    }
    return false;
}

// The item types of one interface kind: interface, IP, netmask, enabled.
const int kPlainKeys[4] = {HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK, HA_CONF_HA_IF_ENABLED};
// Both tables must keep the same column order, because callers pick a column by number without
// knowing the kind of interface.
const int kBondKeys[4] = {HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, HA_CONF_HA_BOND_NETMASK,
                          HA_CONF_HA_BOND_IF_ENABLED};

// Plain and Open vSwitch bonds share the bond keys; every other kind uses the plain ones.
const int *IfKeys(const HA_IF_ID &id)
{
    return id.type == HA_IF_BOND || id.type == HA_IF_OVS_BOND ? kBondKeys : kPlainKeys;
}

// One item into the caller's buffer; a failure logs the line.
int GetLogged(int type, char *szBuf, int cbBuf, const char *szFailure)
{
    // The index is fixed at 0, so this helper suits items that exist only once.
    if (HAConfGet(type, 0, szBuf, cbBuf) != 0) {
        HA_LOG_ERR("%s", szFailure);
        return -1;
    }
    return 0;
}

int IfParse(const char *szIf, HA_IF_ID *pId)
{
    if (HAIfIdGet(szIf, pId) != 0) {
        HA_LOG_ERR("Failed to parse interface %s", szIf);
        return -1;
    }
    return 0;
}

// Clears the buffer first, so a failed read leaves an empty string and not old contents. The
// buffer must already be checked, since memset uses it at once.
int Cleared(int type, int index, char *szBuf, int cbBuf)
{
    memset(szBuf, 0, (size_t)cbBuf);
    return HAConfGet(type, index, szBuf, cbBuf);
}

// The hardware address of "ovs_eth<index>".
int OriginalMacGet(unsigned index, char *szBuf, int cbBuf)
{
    struct ifreq ifr = {};
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "ovs_eth%u", index);
    // The socket only serves as a handle for the interface ioctl; nothing is sent through it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) {
        // Logged before close, which could overwrite errno.
        HA_LOG_ERR("Failed to get original mac: %s. %s", ifr.ifr_name, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    close(fd);
    const unsigned char *mac = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
    // The text takes 17 characters and a NUL, so a buffer below 18 bytes gets a shortened address.
    snprintf(szBuf, (size_t)cbBuf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return 0;
}

} // namespace

int HAConfHeartbeatIfGet(char *szBuf, int cbBuf)
{
    if (BadBuffer(szBuf, cbBuf)) {
        return -1;
    }
    return GetLogged(HA_CONF_DRBD_IF, szBuf, cbBuf, "Failed to get heartbeat interface.");
}

int HAConfHaHostnameGet(char *szBuf, int cbBuf)
{
    HAPriorityGuard guard;
    if (BadBuffer(szBuf, cbBuf)) {
        return -1;
    }
    return GetLogged(HA_CONF_HA_HOSTNAME, szBuf, cbBuf, "Failed to get host from conf.");
}

int HAConfHostnameGet(char *szBuf, int cbBuf, int local)
{
    HAPriorityGuard guard;
    // The 64 bytes are required because HANetLnxGetHostname is given no buffer size.
    if (BadBuffer(szBuf, cbBuf) || cbBuf < 64) {
        // BadBuffer has already logged a null or empty buffer, so only a short one is reported
        // here.
        if (szBuf != nullptr && cbBuf > 0) {
            HA_LOG_ERR("%s", strerror(EINVAL));
        }
        return -1;
    }
    // Only a result of 1 uses the configuration. Otherwise the system's own host name is returned
    // and local has no effect.
    if (HAIsRunning() == 1) {
        return GetLogged(local != 0 ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, szBuf, cbBuf,
                         "Failed to get host from conf.");
    }
    if (HANetLnxGetHostname(szBuf) < 0) {
        HA_LOG_ERR("Failed to get hostname.[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                   VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int HAConfMainIfGet(char *szBuf, int cbBuf)
{
    HAPriorityGuard guard;
    if (BadBuffer(szBuf, cbBuf)) {
        return -1;
    }
    if (HAIsRunning() == 0) {
        return -1;
    }
    return Cleared(HA_CONF_HA_IF_MAIN, 0, szBuf, cbBuf);
}

// field is a column of the key tables: 0 interface, 1 address, 2 netmask, 3 enabled. Field 2 of a
// bond with index 1 reads `ha_bond_netmask1`.
int HAConfIfConfGet(int field, const char *szIf, char *szBuf, int cbBuf)
{
    if (BadBuffer(szBuf, cbBuf) || szIf == nullptr) {
        return -1;
    }
    if (field < 0 || field > 3) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    HA_IF_ID id;
    if (HAIfIdGet(szIf, &id) != 0) {
        return -1;
    }
    return HAConfGet(IfKeys(id)[field], id.index, szBuf, cbBuf);
}

// Reads address, netmask and enabled flag in that order. pEnabled is written only when all three
// succeed, while the two buffers may already be changed on failure.
int HAConfIfAddrGet(const char *szIf, char *szIp, int cbIp, char *szMask, int cbMask, int *pEnabled)
{
    HAPriorityGuard guard;
    if (szIf == nullptr || pEnabled == nullptr || BadBuffer(szIp, cbIp) ||
        BadBuffer(szMask, cbMask)) {
        if (szIf == nullptr || pEnabled == nullptr) {
            HA_LOG_ERR("%s", strerror(EINVAL));
        }
        return -1;
    }
    if (HAIsRunning() == 0) {
        return -1;
    }
    HA_IF_ID id;
    if (IfParse(szIf, &id) != 0) {
        return -1;
    }
    const int *keys = IfKeys(id);
    if (Cleared(keys[1], id.index, szIp, cbIp) != 0) {
        HA_LOG_ERR("Failed to get ip from conf. [%s] %d.", szIf, id.index);
        return -1;
    }
    if (Cleared(keys[2], id.index, szMask, cbMask) != 0) {
        HA_LOG_ERR("Failed to get netmask from conf. [%s] %d.", szIf, id.index);
        return -1;
    }
    char szEnabled[1024] = {0};
    // Only the exact text `true` counts as enabled; `yes` or `TRUE` gives 0.
    if (HAConfGet(keys[3], id.index, szEnabled, sizeof(szEnabled)) != 0) {
        HA_LOG_ERR("Failed to get if enabled from conf. [%s] %d.", szIf, id.index);
        return -1;
    }
    *pEnabled = strcmp(szEnabled, "true") == 0 ? 1 : 0;
    return 0;
}

int HAConfMacGet(unsigned index, char *szBuf, int cbBuf)
{
    HAPriorityGuard guard;
    if (BadBuffer(szBuf, cbBuf)) {
        return -1;
    }
    if (HAIsRunning() == 1) {
        // A failed read, for instance with an index out of range, is not final: control goes on to
        // the hardware address below.
        if (Cleared(HA_CONF_HA_MAC, (int)index, szBuf, cbBuf) == 0) {
            return 0;
        }
    } else {
        HA_LOG_INFO("HA is not running");
    }
    return OriginalMacGet(index, szBuf, cbBuf);
}

int HAConfHaHostnameSet(const char *szValue)
{
    HAPriorityGuard guard;
    if (szValue == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, szValue) != 0) {
        HA_LOG_ERR("Failed to set host to conf");
        return -1;
    }
    return 0;
}

// Empties the remote host's items one by one and stops at the first failure, with the earlier ones
// already cleared.
int HAConfRemoteClean()
{
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_LOG_ERR("failed to clean is_hybrid.");
        return -1;
    }
    // The remote items are virtual, so the host direction is worked out anew for each call. If the
    // remote host is host0, its emptied name still differs from the local one once read back, and
    // the direction stays 1.
    if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
        HA_LOG_ERR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_LOG_ERR("failed to clean remote ip.");
        return -1;
    }
    for (int i = 0; i < HA_CONF_IF_COUNT; ++i) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, i, "") != 0) {
            HA_LOG_ERR("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}

int HAConfIfAddrSet(const char *szIf, const char *szIp, const char *szMask, int enabled)
{
    HAPriorityGuard guard;
    if (szIf == nullptr || szIp == nullptr || szMask == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (HAIsRunning() == 0) {
        HA_LOG_ERR("ha not runnign");
        return -1;
    }
    HA_IF_ID id;
    if (IfParse(szIf, &id) != 0) {
        return -1;
    }
    const int *keys = IfKeys(id);
    // When the interface is not being enabled, its stored name, address and netmask are kept and
    // only the flag changes.
    if (enabled == 1) {
        const char *const values[3] = {szIf, szIp, szMask};
        for (int field = 0; field < 3; ++field) {
            // A failed write is logged and the next field is still tried; the return value then
            // depends on the restart alone.
            if (HAConfSet(keys[field], id.index, values[field]) != 0) {
                HA_LOG_ERR("Failed to set config:%d. idx:%d.", keys[field], id.index);
            }
        }
    }
    if (HAConfSet(keys[3], id.index, enabled == 1 ? "true" : "false") != 0) {
        HA_LOG_ERR("Failed to set config:%d. idx:%d.", keys[3], id.index);
    }
    // Comes last so that the restart happens after the new values are stored.
    if (HACrmIPRestart() != 0) {
        HA_LOG_ERR("Failed to restart ip.");
        return -1;
    }
    return 0;
}
