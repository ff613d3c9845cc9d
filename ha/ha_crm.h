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

// 1 unless the resource carries is-managed=false.
int HACrmCheckIsManaged(const char *szResource);
// 1 when the resource carries a target-role.
int HACrmCheckHasTargetRole(const char *szResource);
// 1 when a location constraint of that id exists.
int HACrmCheckConstraintExists(const char *szId);

// Runs the command (argv[0] is its path) and asks the check, up to 5 times
// 3 seconds apart; 1 when the check gave the wanted answer, else 0.
int HACrmRunUntil(const char *szName, HACrmCheck check, bool wanted, char *const argv[]);
// Changes take the crm_operation lock (10 retries) and go on without it when
// it cannot be had; they answer 0 also when their check timed out.
int HACrmIPManagedSet(bool managed);
// 1 when "IP" carries is-managed=false.
int HACrmIsIPUnmanaged();
int HACrmIPUnmanage();
int HACrmIPManage();
// Runs the IP agent with "start" (0) or "stop" under OCF_ROOT: 1 when it
// exited 0, else 0.
int HACrmIPResourceRun(int stop);
// Stops and starts the IP resource while unmanaged, the flag
// "/tmp/ha/skip_change_ha_hostname" present meanwhile: 0, or -1 (then left
// unmanaged).
int HACrmIPRestart();
// Removes the move constraints and meta attributes left on the resources.
int HACrmStateClean();
// 1 with the ban rule's id (1024-byte buffer; rule 6 needs the host), else 0.
int HACrmRuleName(char *szOut, int index, const char *szHost);
// Creates (add 1) or removes a ban rule of a node: 0, or -1 when its host
// name or id cannot be had.
int HACrmConstraintSet(int add, int nodeType, int index);
// The queries answer 1 or 0 (0 also when the host name cannot be had).
int HACrmConstraintExists(int nodeType, int index);
int HACrmNodeHasRule(int nodeType);
// Removes the nine ban rules of a node; 0.
int HACrmConstraintClearAll(int nodeType);
int HACrmHasFailedOps(int nodeType);
int HACrmIsNodeExist(int nodeType);
// The tool's exit code, or -1.
int HACrmEpochBump();
// 1 when the resource runs on the host (on any host for NULL), else 0.
int HACrmResourceIsOnHost(const char *szHost, const char *szResource);
int HACrmResourceIsRunning(const char *szResource);
// 0; -1; -1.
int HACrmStubZero();
int HACrmStubFailA();
int HACrmStubFailB();

// 1 in every case, also after its time-out.
int HACrmOnline(int nodeType);
// 1 when the node's resources left it and the local node has no failed
// operations, else 0.
int HACrmStandby(int nodeType);
// 1 when the local node's resources are up, else 0.
int HACrmWaitLocalReady();
// The members not lost into the set: their number, or -1.
int HACrmNodeListGet(std::set<std::string> &names);
// Removes the remote node from the cluster; only the pair's two heartbeat
// addresses name its node id, and the local node is never removed.
int HAUnbindRemote(const char *szText);
