// The high-availability configuration file "ha.conf" shared by the two hosts
// of a pair: its items by number, single reads and writes through the cached
// copy "/tmp/.ha.conf", whole-record load and save, and the item getters and
// setters of the package.
#pragma once

#include "core/vlibc_szhash.h"

// Item numbers. 0 to 40 are keys of the file (30 to 40 indexed 0 to 11: the
// key is the base name followed by the index); 41 to 48 are local and remote
// items mapped to host0 or host1 items by the host direction.
enum HA_CONF_TYPE {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_DRBD_NETMASK = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_PING_SERV_IP = 11,
    HA_CONF_COROSYNC_KEY = 12,
    HA_CONF_HA_SN = 13,
    HA_CONF_HA_SN_CUSTOM = 14,
    HA_CONF_HA_MODEL = 15,
    HA_CONF_HA_UNIQUE = 16,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_HA_GATEWAY = 19,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_SN0 = 27,
    HA_CONF_SN1 = 28,
    HA_CONF_LAN_NUM = 29,
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_HA_MAC = 38,
    HA_CONF_MAC0 = 39,
    HA_CONF_MAC1 = 40,
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_HOST = 43,
    HA_CONF_REMOTE_HOST = 44,
    HA_CONF_LOCAL_IP = 45,
    HA_CONF_REMOTE_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
    HA_CONF_NONE = 49,
};

#define HA_CONF_FILE "/usr/vemo/etc/packages/Halvane/ha.conf"
#define HA_CONF_COPY "/tmp/.ha.conf"
#define HA_CONF_DEFAULT_FILE "/var/packages/Halvane/target/etc/ha.conf"
#define HA_CONF_IF_COUNT 12

// The whole file as one record; values are cut to their field's width less one.
struct HA_CONF {
    char drbd_if[16];
    char drbd_if_origin[16];
    char drbd_ip0[20];
    char drbd_ip1[20];
    char drbd_netmask[20];
    char drbd_bond_mode_origin[2];
    char drbd_mtu_origin[6];
    char host0[64];
    char host1[64];
    char ip0[20];
    char ip1[20];
    char ping_serv_ip[20];
    char corosync_key[10];
    char ha_sn[36];
    char ha_sn_custom[32];
    char ha_model[16];
    char ha_unique[64];
    char ha_hostname[64];
    char ha_if_main[16];
    char ha_gateway[20];
    char ha_if[HA_CONF_IF_COUNT][16];
    char ha_ip[HA_CONF_IF_COUNT][20];
    char ha_netmask[HA_CONF_IF_COUNT][20];
    char ha_if_enabled[HA_CONF_IF_COUNT][8];
    char ha_bond_if[HA_CONF_IF_COUNT][16];
    char ha_bond_ip[HA_CONF_IF_COUNT][20];
    char ha_bond_netmask[HA_CONF_IF_COUNT][20];
    char ha_bond_if_enabled[HA_CONF_IF_COUNT][8];
    char ha_mac_[HA_CONF_IF_COUNT][18];
    char mac0_[HA_CONF_IF_COUNT][18];
    char mac1_[HA_CONF_IF_COUNT][18];
    char begin_time[32];
    char is_hybrid[8];
    char model_group[16];
    char model0[64];
    char model1[64];
    char maxdisks0[4];
    char maxdisks1[4];
    char sn0[16];
    char sn1[16];
    char lan_num[8];
};

// 1 with the key name of a real type (32-byte buffer), else 0.
int HAConfKeyNameGet(int type, int index, char *szKey);
// 1 with the real type of any type 0 to 48, else 0.
int HAConfTypeMap(int type, int *pRealType);
// 0 when this appliance is host0, 1 when not, -1 on failure.
int HAConfHostDirection();
// The item of a node type (HA_NODE_TYPE): 43, 44, 7, 8, or 49.
int HAConfNodeTypeMap(int nodeType);
// 0 with the value (also an empty one), -1. A 31-byte buffer for
// "ha_sn_custom" gets the first 31 bytes of the value unterminated.
int HAConfGet(int type, int index, char *szBuf, int cbBuf);
// 0 or -1; values holding '"', a line feed or a carriage return are refused.
int HAConfSet(int type, int index, const char *szValue);
// 1 with the key's value (1024-byte buffer), else 0.
int HAConfFileValueGet(const char *szPath, const char *szKey, char *szValue);

// Fills the fields whose keys the file holds (others keep their content): 0
// when any value was read, else -1.
int HAConfLoad(HA_CONF *pConf);
// Writes every field but the cluster key into ha.conf and removes the copy:
// 0, or -1 (a field holding '"' or a line break is refused).
int HAConfSave(const HA_CONF *pConf);
// ha.conf from the package's default, else every value emptied; the copy is
// removed. 0 or -1.
int HAConfReset();
// Puts a real type's key (any index from 0 up) with the value into the hash:
// 0, or -1 (the cluster key's value is never logged).
int HAConfHashSet(VLIBSzHash **ppHash, int type, const char *szValue, int index);
// Writes the hash's pairs into ha.conf and removes the copy: 0 or -1.
int HAConfHashWrite(VLIBSzHash *pHash);

// The getters answer 0 with the item in the buffer, -1 on failure (logged);
// those that need the pair answer -1 while it does not run.
int HAConfHeartbeatIfGet(char *szBuf, int cbBuf);
int HAConfHaHostnameGet(char *szBuf, int cbBuf);
// The local (non-zero flag) or remote host name of a running pair, else this
// appliance's short host name; the buffer holds at least 64 bytes.
int HAConfHostnameGet(char *szBuf, int cbBuf, int local);
int HAConfMainIfGet(char *szBuf, int cbBuf);
// Field 0 interface, 1 IP, 2 netmask, 3 enabled of an interface by its name.
int HAConfIfConfGet(int field, const char *szIf, char *szBuf, int cbBuf);
// *pEnabled 1 when the interface's enabled item is exactly "true", else 0.
int HAConfIfAddrGet(const char *szIf, char *szIp, int cbIp, char *szMask, int cbMask,
                    int *pEnabled);
// The pair's MAC address of the index, else that of "ovs_eth<index>".
int HAConfMacGet(unsigned index, char *szBuf, int cbBuf);
// The setters answer 0 or -1 (logged).
int HAConfHaHostnameSet(const char *szValue);
// Empties the remote items and sets "is_hybrid" to "false".
int HAConfRemoteClean();
// Writes the interface's items (only "enabled" when enabled is not 1), then
// restarts the pair's IP resource. -1 while the pair does not run.
int HAConfIfAddrSet(const char *szIf, const char *szIp, const char *szMask, int enabled);
