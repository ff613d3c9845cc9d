// Client of the pair's cluster resource manager: checks and changes of the
// cluster information base through the package's command-line tools, and
// the operations on whole nodes (online, standby, wait, list, unbind).
#pragma once

#include <set>
#include <string>

#define HA_TARGET_DIR "/var/packages/Halvane/target"
#define HA_CRM_TOOL HA_TARGET_DIR "/usr/bin/crm"
#define HA_CRM_RESOURCE_TOOL HA_TARGET_DIR "/usr/bin/crm_resource"
#define HA_CRM_NODE_TOOL HA_TARGET_DIR "/usr/bin/crm_node"
#define HA_CIBADMIN_TOOL HA_TARGET_DIR "/usr/bin/cibadmin"
#define HA_COROSYNC_OBJCTL_TOOL HA_TARGET_DIR "/usr/bin/corosync-objctl"
#define HA_OCF_ROOT HA_TARGET_DIR "/lib/ocf"
#define HA_IP_AGENT HA_OCF_ROOT "/resource.d/vemora/IPaddr2"
#define HA_SKIP_HOSTNAME_FLAG "/tmp/ha/skip_change_ha_hostname"
#define HA_STANDBY_FAILED_FLAG "/var/lib/ha/ha_standby_failed"

// Ban rules: location constraints keeping "DUMMY_START" off a node.
enum {
    HA_RULE_SYNC_DONE = 0,
    HA_RULE_CONF_SYNC_DONE = 1,
    HA_RULE_SPACE_SYNC = 2,
    HA_RULE_SERV_FAIL = 3,
    HA_RULE_MEMSIZE = 4,
    HA_RULE_PING_SERVER = 5,
    HA_RULE_SB = 6, // "RULE_SB_<host>"
    HA_RULE_VER_MISMATCH = 7,
    HA_RULE_TEMP = 8,
    HA_RULE_COUNT = 9,
};

// A check asked about one name; 1 or 0.
typedef int (*HACrmCheck)(const char *szName);

int HACrmCheckIsManaged(const char *szResource);
int HACrmCheckHasTargetRole(const char *szResource);
int HACrmCheckConstraintExists(const char *szId);

// Runs the command (argv[0] is its path) and asks the check, up to 5 times
// 3 seconds apart; 1 when the check gave the wanted answer, else 0.
int HACrmRunUntil(const char *szName, HACrmCheck check, bool wanted, char *const argv[]);
int HACrmIPManagedSet(bool managed);
int HACrmIsIPUnmanaged();
int HACrmIPUnmanage();
int HACrmIPManage();
int HACrmIPResourceRun(int stop);
int HACrmIPRestart();
int HACrmStateClean();
int HACrmRuleName(char *szOut, int index, const char *szHost);
int HACrmConstraintSet(int add, int nodeType, int index);
int HACrmConstraintExists(int nodeType, int index);
int HACrmNodeHasRule(int nodeType);
int HACrmConstraintClearAll(int nodeType);
int HACrmHasFailedOps(int nodeType);
int HACrmIsNodeExist(int nodeType);
int HACrmEpochBump();
int HACrmResourceIsOnHost(const char *szHost, const char *szResource);
int HACrmResourceIsRunning(const char *szResource);
int HACrmStubZero();
int HACrmStubFailA();
int HACrmStubFailB();

int HACrmOnline(int nodeType);
int HACrmStandby(int nodeType);
int HACrmWaitLocalReady();
int HACrmNodeListGet(std::set<std::string> &names);
// Removes the remote node from the cluster; only the pair's two heartbeat
// addresses name its node id, and the local node is never removed.
int HAUnbindRemote(const char *szText);
