// Operations on whole nodes of the pair through the cluster manager's tools.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "ha/ha_conf.h"
#include "ha/ha_crm.h"
#include "ha/ha_crm_internal.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"

namespace {

void CrmNodeOnline(const char *szHost)
{
    VLIBCExecl(HA_CRM_TOOL, VLIBC_PROC_DEFAULT, "node", "online", szHost, nullptr);
}

bool NodeOnline(int nodeType) { return HANodeStatusGet(nodeType) == HA_NODE_STATUS_ONLINE; }

// The first of the resources that runs on the host, or nullptr.
const char *AnyOnHost(const char *szHost, std::initializer_list<const char *> resources)
{
    for (const char *szResource : resources) {
        if (HACrmResourceIsOnHost(szHost, szResource) == 1) {
            return szResource;
        }
    }
    return nullptr;
}

// Stops at the first resource that is missing, which saves a tool run for each one after it.
bool AllOnHost(const char *szHost, std::initializer_list<const char *> resources)
{
    for (const char *szResource : resources) {
        if (HACrmResourceIsOnHost(szHost, szResource) != 1) {
            return false;
        }
    }
    return true;
}

// This appliance's own name, without the line feed a host-name file may hold.
std::string LocalName()
{
    std::string name = HALocalHostnameString();
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    return name;
}

// The remote node's corosync id: only the pair's two heartbeat addresses.
const char *RemoteNodeId(const char *szDrbdIp)
{
    // The id is the address read as a little-endian 32-bit number: 169 + 254*256 + 1*65536 +
    // 1*16777216 = 16907945. A last part of 2 adds another 16777216.
    if (strcmp(szDrbdIp, "169.254.1.1") == 0) {
        return "16907945";
    }
    if (strcmp(szDrbdIp, "169.254.1.2") == 0) {
        return "33685161";
    }
    return nullptr;
}

// Waits up to 302 one-second rounds until the remote node is offline.
void WaitRemoteOffline(const char *szRemote)
{
    for (int i = 0;; ++i) {
        int status = HANodeStatusGet(HA_NODE_REMOTE);
        if (i % 30 == 0) {
            HA_LOG_NOTICE("waiting remote offline:%s:%d....", szRemote, status);
        }
        // Any other status ends the wait, unknown and error included, not just offline.
        if (status != HA_NODE_STATUS_ONLINE && status != HA_NODE_STATUS_WARNING_ONLINE) {
            return;
        }
        if (i + 1 == 302) {
            HA_LOG_ERR("Timed out on waiting remote offline: %s", szRemote);
            return;
        }
        HASleep(1);
    }
}

void WaitRemoteLost(const char *szRemote)
{
    for (int i = 0;; ++i) {
        if (i % 30 == 0) {
            HA_LOG_NOTICE("waiting remote lost:%s...", szRemote);
        }
        std::set<std::string> members;
        // Without a member list the wait has nothing to judge by, so it ends. Like a timeout, this
        // is only logged and the caller goes on.
        if (HACrmNodeListGet(members) < 0) {
            HA_LOG_ERR("Failed to get all locations");
            return;
        }
        if (members.count(szRemote) == 0) {
            return;
        }
        if (i + 1 == 302) {
            HA_LOG_ERR("Timed out on waiting remote lost: %s", szRemote);
            return;
        }
        HASleep(1);
    }
}

// One round of removing the remote node's traces; true once it stays off
// the member list.
bool DeleteRemoteRound(const char *szRemote, const char *szNodeId)
{
    char szNodeXml[1024];
    char szStateXml[1024];
    char szKey[1024];
    snprintf(szNodeXml, sizeof(szNodeXml), "<node uname=\"%s\"/>", szRemote);
    snprintf(szStateXml, sizeof(szStateXml), "<node_state uname=\"%s\"/>", szRemote);
    snprintf(szKey, sizeof(szKey), "runtime.totem.pg.mrp.srp.members.%s", szRemote);
    HACrmRun({HA_CRM_TOOL, "-F", "node", "fence", szRemote});
    HACrmRun({HA_CRM_TOOL, "-F", "node", "clearstate", szRemote});
    HACrmRun({HA_CRM_TOOL, "node", "delete", szRemote});
    HACrmRun({HA_CRM_NODE_TOOL, "-R", szNodeId, "--force"});
    HACrmRun({HA_CIBADMIN_TOOL, "--delete", "--obj_type", "nodes", "--crm_xml", szNodeXml});
    HACrmRun({HA_CIBADMIN_TOOL, "--delete", "--obj_type", "status", "--crm_xml", szStateXml});
    HACrmRun({HA_COROSYNC_OBJCTL_TOOL, "-d", szKey});
    std::set<std::string> members;
    if (HACrmNodeListGet(members) < 0) {
        HA_LOG_ERR("Failed to get all locations");
        return false;
    }
    if (members.count(szRemote) != 0) {
        return false;
    }
    // A node can reappear shortly after its removal, so it must still be absent 30 seconds later.
    HASleep(30);
    // A failed read leaves the set as it was, so the first list, without the remote node, then
    // stands and the round counts as done.
    if (HACrmNodeListGet(members) < 0) {
        HA_LOG_ERR("Failed to get all locations");
    }
    return members.count(szRemote) == 0;
}

// Everything that can be refused is checked before the first command, so -1 means that no message
// was sent and no node entry was deleted. Once the message is out the result is 0, even when the
// waits or the rounds time out.
int UnbindRemote(const char *szText)
{
    char szRemote[64] = {0};
    if (HAConfGet(HA_CONF_REMOTE_HOST, 0, szRemote, sizeof(szRemote)) != 0) {
        HA_LOG_ERR("Failed to get remote hostname");
        return -1;
    }
    if (szRemote[0] == '\0') {
        HA_LOG_WARN("No remote already");
        return -1;
    }
    // With the local name here, the rounds below would fence and delete this very node.
    if (HAHostnameIsWord(szRemote) != 1 || LocalName() == szRemote) {
        HA_LOG_ERR("Invalid remote hostname [%s]", szRemote);
        return -1;
    }
    char szMessage[1024];
    if (HASnprintf(szMessage, sizeof(szMessage), "UNBIND  %s", szText) < 0) {
        HA_LOG_ERR("Failed to prepare ais msg [%s]", szText);
        return -1;
    }
    char szDrbdIp[20] = {0};
    if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, szDrbdIp, sizeof(szDrbdIp)) != 0) {
        HA_LOG_ERR("Failed to get remote drbd ip");
        return -1;
    }
    const char *szNodeId = RemoteNodeId(szDrbdIp);
    if (szNodeId == nullptr) {
        HA_LOG_ERR("Invalid remote drbd ip [%s]", szDrbdIp);
        return -1;
    }
    HACrmRun({HA_CRM_NODE_TOOL, "--node", szRemote, "--mesg", szMessage});
    WaitRemoteOffline(szRemote);
    WaitRemoteLost(szRemote);
    // At most 12 rounds, with 30 seconds between them.
    for (int attempt = 1; !DeleteRemoteRound(szRemote, szNodeId); ++attempt) {
        if (attempt == 12) {
            HA_LOG_ERR("Timed out on waiting remote info deleted: %s", szRemote);
            break;
        }
        HASleep(30);
    }
    return 0;
}

} // namespace

// Expects exactly three fields parted by single spaces: "1 nodeA member" gives "nodeA", while "1
// nodeA lost" is refused. strsep yields an empty field for a doubled space, so such a line has
// four fields and is refused too.
bool HACrmNodeListLineName(const std::string &line, std::string &name)
{
    std::vector<std::string> fields;
    // strsep writes terminators into the text it splits, so it works on a copy.
    std::string copy = line;
    char *cursor = copy.data();
    for (char *field = strsep(&cursor, " "); field != nullptr; field = strsep(&cursor, " ")) {
        fields.push_back(field);
    }
    if (fields.size() != 3 || fields[2] == "lost") {
        return false;
    }
    name = fields[1];
    return true;
}

// Returns the number of distinct members, or -1 with the caller's set unchanged; DeleteRemoteRound
// depends on the latter.
int HACrmNodeListGet(std::set<std::string> &names)
{
    FILE *fp = VLIBCPopen(HA_CRM_NODE_TOOL, "r", "--list", nullptr);
    if (fp == nullptr) {
        return -1;
    }
    std::vector<std::string> lines;
    if (HACrmReadLines(fp, lines) != 0) {
        return -1;
    }
    std::set<std::string> members;
    std::string name;
    for (const std::string &line : lines) {
        if (HACrmNodeListLineName(line, name)) {
            members.insert(name);
        }
    }
    names = members;
    return (int)names.size();
}

// Every path returns 1, a timeout included, so the result does not tell whether the node came
// online; ask HANodeStatusGet for that.
int HACrmOnline(int nodeType)
{
    char szHost[64] = {0};
    if (HANodeHostnameGet(nodeType, szHost, sizeof(szHost)) != 1) {
        return 1;
    }
    // Relies on the order of HA_NODE_STATUS: unknown, standalone, none and online lie at or below
    // this value and need no command.
    if (HANodeStatusGet(nodeType) <= HA_NODE_STATUS_ONLINE) {
        HA_LOG_DEBUG("Remote node is online");
        return 1;
    }
    VLIBCExecl(HA_CRM_TOOL, VLIBC_PROC_DEFAULT, "-F", "node", "clearstate", szHost, nullptr);
    CrmNodeOnline(szHost);
    for (int retry = 0;; ++retry) {
        int status = HANodeStatusGet(nodeType);
        if (status == HA_NODE_STATUS_ONLINE) {
            // Online must still hold ten seconds later, so a node that only flickers is tried
            // again.
            HASleep(10);
            if (NodeOnline(nodeType)) {
                return 1;
            }
            HA_LOG_NOTICE("node online retry: %d", retry);
            if (retry == 3) {
                CrmNodeOnline(szHost);
            }
        } else if (status <= HA_NODE_STATUS_NONE) {
            return 1;
        }
        if (retry == 4) {
            HA_LOG_ERR("node online timeout: %d", HANodeStatusGet(nodeType));
            return 1;
        }
        HASleep(10);
        CrmNodeOnline(szHost);
    }
}

// Asks for standby again each second until none of the listed resources is left on the host. The
// counter is lowered before it is tested, so 1202 allows 1201 waits, to which the time of the
// queries adds.
int HACrmStandby(int nodeType)
{
    char szHost[64] = {0};
    if (HANodeHostnameGet(nodeType, szHost, sizeof(szHost)) != 1) {
        return 0;
    }
    HA_LOG_DEBUG("%s %d", "HACrmStandby", nodeType);
    VLIBCExec(HA_CRM_TOOL, "node", "standby", szHost);
    int allowance = 1202;
    while (AnyOnHost(szHost, {"DUMMY_START", "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"}) !=
           nullptr) {
        if (--allowance == 0) {
            // The flag's name carries the host, so a failed standby of one node is not mixed up
            // with the other's.
            char szFlag[1024];
            if (HASnprintf(szFlag, sizeof(szFlag), "%s-%s", HA_STANDBY_FAILED_FLAG, szHost) >= 0) {
                VLIBCFileTouch(szFlag);
            }
            HA_LOG_ERR("crm standby timeout (host: %s)", szHost);
            VLIBCExec(HA_CRM_TOOL, "-F", "node", "clearstate", szHost);
            return 0;
        }
        VLIBCExec(HA_CRM_TOOL, "node", "standby", szHost);
        HASleep(1);
    }
    if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
        HA_LOG_ERR("Local has failed CRM operation");
        return 0;
    }
    return 1;
}

int HACrmWaitLocalReady()
{
    char szLocal[64] = {0};
    if (HAConfGet(HA_CONF_LOCAL_HOST, 0, szLocal, sizeof(szLocal)) != 0 ||
        HAHostnameIsWord(szLocal) != 1) {
        HA_LOG_ERR("Failed to get local hostname");
        return 0;
    }
    // First waits for DUMMY_END on either node: up to 161 pauses of 30 seconds, about 80 minutes.
    // Running out of time does not fail here but moves on to the checks of this node.
    for (int allowance = 162; HACrmResourceIsRunning("DUMMY_END") != 1;) {
        if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
            HA_LOG_ERR("Local has failed operation");
            return 0;
        }
        if (--allowance == 0) {
            HA_LOG_ERR("Timed out on checking %s", "DUMMY_END");
            break;
        }
        HASleep(30);
    }
    if (HACrmResourceIsOnHost(szLocal, "DUMMY_END") == 1) {
        return 1;
    }
    // DUMMY_END is not on this node, so it is ready once the four base resources are. After 11
    // pauses of 30 seconds it is sent online once more, yet the answer is still 0.
    for (int allowance = 12;
         !AllOnHost(szLocal, {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"});) {
        if (HACrmHasFailedOps(HA_NODE_LOCAL) == 1) {
            HA_LOG_ERR("Local has failed operation");
            return 0;
        }
        if (--allowance == 0) {
            HA_LOG_ERR("Timed out on checking all end, try to online again");
            HACrmOnline(HA_NODE_LOCAL);
            return 0;
        }
        HASleep(30);
    }
    return 1;
}

int HAUnbindRemote(const char *szText)
{
    HA_LOG_WARN("HAUnbindRemote");
    int ret = UnbindRemote(szText != nullptr ? szText : "");
    // Runs whether or not the unbinding succeeded, while the result reports the unbinding alone.
    HACrmConstraintClearAll(HA_NODE_REMOTE);
    return ret;
}
