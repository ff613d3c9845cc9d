// Node status of a high-availability pair, node host names, sync log paths,
// resource stages, and the small utilities the whole HA part shares.
#pragma once

#include <string>

enum HA_NODE_TYPE {
    HA_NODE_UNKNOWN = 0,
    HA_NODE_LOCAL = 1,
    HA_NODE_REMOTE = 2,
    HA_NODE_HOST0 = 3,
    HA_NODE_HOST1 = 4,
};

enum HA_NODE_STATUS {
    HA_NODE_STATUS_UNKNOWN = 0,
    HA_NODE_STATUS_STANDALONE = 1,
    HA_NODE_STATUS_NONE = 2,
    HA_NODE_STATUS_ONLINE = 3,
    HA_NODE_STATUS_WARNING_ONLINE = 4,
    HA_NODE_STATUS_WARNING_OFFLINE = 5,
    HA_NODE_STATUS_OFFLINE = 6,
    HA_NODE_STATUS_ERROR = 7,
};

// Crm state bits of a node, from the words of its status line.
enum {
    HA_CRM_UNCLEAN = 0x02,
    HA_CRM_ONLINE = 0x04,
    HA_CRM_OFFLINE = 0x08,
    HA_CRM_STANDBY = 0x10,
    HA_CRM_ONFAIL = 0x20,
    HA_CRM_PENDING = 0x40,
};

enum HA_IF_TYPE {
    HA_IF_ETH = 0,
    HA_IF_BOND = 1,
    HA_IF_OVS_ETH = 2,
    HA_IF_OVS_BOND = 3,
    HA_IF_OTHER = 4,
};

struct HA_IF_ID {
    int type;
    int index;
};

// Error code of HAIfIdGet for a name of no known interface kind.
#define HA_ERR_IF_TYPE 0xD900

// The crm state bits of a node in "/tmp/ha/ha_node_status" (lines
// "<name>:<state words>", the later line of a name wins); 0 when not listed.
int HANodeCrmStatusRead(const char *szName);
// The HA_NODE_STATUS of a node type; standalone or none while the pair does
// not run, unknown when the local name matches neither host.
int HANodeStatusGet(int type);
// The status's word; "unknown" for any other value.
const char *HANodeStatusName(int status);
// 1 with the node's host name, else 0. A name that is no host-name word
// (letters, digits and '-', not first) is refused.
int HANodeHostnameGet(int type, char *szBuf, int cbBuf);
// The sync log of the node's host (kind 0 "vemoha_", 1 "vemologset_"): 0, or
// -1 (logged).
int HANodeSyncLogPathGet(int type, int kind, char *szBuf, int cbBuf);
// How far the resources have come up on the local or remote node: 0 to 5.
int HANodeResourceStageGet(int type);
int HALocalResourceStageGet();

// The local host name into a buffer of at least 64 bytes, from the package's
// host-name files as read (a line feed in them stays), else the system's
// short host name. 1, or the failure of HANetLnxGetHostname, or -1.
int HAGetLocalHostname(char *szBuf);
// The same as a string; empty when it cannot be found.
std::string HALocalHostnameString();

// vsnprintf: the length, or -1 when formatting failed or the text was cut.
int HASnprintf(char *szBuf, int cbBuf, const char *szFormat, ...)
    __attribute__((format(printf, 3, 4)));
// The formatted text, cut at 4095 characters.
std::string HAStringPrintf(const char *szFormat, ...) __attribute__((format(printf, 1, 2)));
// 0 with the variable's value, 1 when it is not set (value empty), -1.
int HAGetEnv(const std::string &name, std::string &value);
// The HA_IF_TYPE of an interface name by its prefix (0x0D00 for NULL).
int HAIfTypeGet(const char *szName);
// 0 with the kind and number of an interface name; -1 (0x0D00, 0xD900, or
// no number, logged).
int HAIfIdGet(const char *szName, HA_IF_ID *pId);

// 1 when the text is a host-name word: letters, digits and '-', at least one
// character, not starting with '-'.
int HAHostnameIsWord(const char *szName);

// Every wait of the HA part goes through this function (seconds); tests
// replace it to count waits without waiting.
extern void (*HASleepHook)(unsigned seconds);
void HASleep(unsigned seconds);
