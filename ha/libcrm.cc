// Client of the cluster resource manager through the package's tools.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "ha/ha_crm.h"
#include "ha/ha_crm_internal.h"
#include "ha/ha_lock.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"
#include "ha/vemo_ha.h"

namespace {

// Takes the rule id first and the node name second. A score of -INFINITY forbids DUMMY_START on
// that node for as long as the constraint exists.
const char kConstraintXml[] = "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" "
                              "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints>"
                              "</configuration>";

// One cibadmin query with the XPath; 1 when it matched (exit 0).
int CibQuery(const char *szOption, const char *szXPath)
{
    // Only exit 0 counts as a match, so a tool that fails reads the same as an XPath that matches
    // nothing.
    return HACrmRun({HA_CIBADMIN_TOOL, szOption, "--xpath", szXPath}) == 0 ? 1 : 0;
}

int CibQueryLocal(const char *szXPath)
{
    return HACrmRun({HA_CIBADMIN_TOOL, "--query", "--local", "--xpath", szXPath}) == 0 ? 1 : 0;
}

// The crm_operation lock, held for one change.
struct CrmLock {
    FILE *fp = nullptr;
    // Waits through at most 10 one-second retries.
    bool Take() { return HAResourceLock(&fp, HA_LOCK_CRM_OPERATION, 10) == 0; }
    // When Take failed, fp is null and the unlock does nothing, so early returns need no special
    // case.
    ~CrmLock() { HAResourceUnlock(&fp); }
};

int LockDirCreate()
{
    if (mkdir("/tmp/ha", 0755) != 0 && errno != EEXIST) {
        HA_LOG_ERR("mkdir failed %s", strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

// The first word is the tool itself, so the list must not be empty. Only the pointers are copied;
// the strings stay the caller's. The closing null ends the argument list, and callers read a
// result of 0 as success.
int HACrmRun(std::initializer_list<const char *> words)
{
    std::vector<const char *> argv(words);
    argv.push_back(nullptr);
    return VLIBCExecv(argv[0], const_cast<char *const *>(argv.data()), 1);
}

// Takes the word after the colon and one space: "resource DRBD is running on: nodeA Master" gives
// "nodeA". A line with no colon, or with fewer than two characters after it, names no host and is
// refused.
bool HACrmLocateLineHost(const std::string &line, std::string &host)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 2 >= line.size()) {
        return false;
    }
    host = line.substr(colon + 2);
    host = host.substr(0, host.find(' '));
    return !host.empty();
}

// Takes over the stream and closes it on every path. Lines are added to what the vector already
// holds, without the blank ones. The result is the status from closing the process, which callers
// must take apart with the wait macros or compare with 0, or -1 after a read error.
int HACrmReadLines(FILE *fp, std::vector<std::string> &lines)
{
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, fp) >= 0) {
        if (VLIBCStrTrimSpace(line, nullptr) > 0) {
            lines.push_back(line);
        }
    }
    free(line);
    // The error flag has to be read before the stream is closed.
    bool readError = ferror(fp) != 0;
    int status = VLIBCPclose(fp);
    return readError ? -1 : status;
}

// Looks for an explicit "false" and turns the answer round, so a resource without the is-managed
// attribute counts as managed. HACrmStateClean relies on this when it deletes the attribute and
// then waits for 1.
int HACrmCheckIsManaged(const char *szResource)
{
    char szXPath[1024];
    if (HASnprintf(szXPath, sizeof(szXPath),
                   "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and "
                   "@value=\"false\"]",
                   szResource) < 0) {
        return 0;
    }
    return CibQuery("-Ql", szXPath) == 1 ? 0 : 1;
}

// The XPath names no value, so a target-role of any value gives 1; only a deleted attribute gives
// 0.
int HACrmCheckHasTargetRole(const char *szResource)
{
    char szXPath[1024];
    if (HASnprintf(szXPath, sizeof(szXPath),
                   "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]",
                   szResource) < 0) {
        return 0;
    }
    return CibQuery("-Ql", szXPath);
}

int HACrmCheckConstraintExists(const char *szId)
{
    char szXPath[1024];
    if (HASnprintf(szXPath, sizeof(szXPath), "//rsc_location[@id='%s']", szId) < 0) {
        return 0;
    }
    return VLIBCExec(HA_CIBADMIN_TOOL, "-Ql", "--xpath", szXPath) == 0 ? 1 : 0;
}

// The check decides, not the exit code of the command. The command runs at least once, even when
// the wanted state already holds, and at most five times with three seconds between, so a state
// that never comes costs 12 seconds of waiting and gives 0. szName is passed to the check and must
// be the name that check expects, a resource or a constraint id.
int HACrmRunUntil(const char *szName, HACrmCheck check, bool wanted, char *const argv[])
{
    for (int attempt = 1;; ++attempt) {
        VLIBCExecv(argv[0], argv, 1);
        if ((check(szName) == 1) == wanted) {
            return 1;
        }
        if (attempt == 5) {
            break;
        }
        HASleep(3);
    }
    HA_LOG_ERR("check %s timeout", szName);
    return 0;
}

int HACrmIPManagedSet(bool managed)
{
    CrmLock lock;
    if (!lock.Take()) {
        HA_LOG_ERR("Failed to lock file for operating %s", "IP");
    }
    // The resource, parameter and value each follow their own option word, so the pairs must stay
    // together.
    const char *argv[] = {HA_CRM_RESOURCE_TOOL,
                          "--resource",
                          "IP",
                          "--set-parameter",
                          "is-managed",
                          "--meta",
                          "--parameter-value",
                          managed ? "true" : "false",
                          nullptr};
    HACrmRunUntil("IP", HACrmCheckIsManaged, managed, const_cast<char *const *>(argv));
    return 0;
}

int HACrmIsIPUnmanaged() { return HACrmCheckIsManaged("IP") == 1 ? 0 : 1; }

int HACrmIPUnmanage()
{
    HA_LOG_NOTICE("HA crm unmanage IP");
    return HACrmIPManagedSet(false);
}

int HACrmIPManage()
{
    HA_LOG_NOTICE("HA crm manage IP");
    return HACrmIPManagedSet(true);
}

// Runs the IP agent directly instead of through the cluster manager. The agent gets OCF_ROOT from
// this process's environment, which is changed only for the length of the call and then put back.
// Returns 1 on success and 0 on failure, the reverse of the agent's exit code.
int HACrmIPResourceRun(int stop)
{
    std::string saved;
    int got = HAGetEnv("OCF_ROOT", saved);
    if (got < 0) {
        HA_LOG_WARN("Failed to get env of key [%s]", "OCF_ROOT");
    }
    if (setenv("OCF_ROOT", HA_OCF_ROOT, 1) != 0) {
        HA_LOG_ERR("Failed to setenv [%s]", "OCF_ROOT");
        return 0;
    }
    const char *szAction = stop == 0 ? "start" : "stop";
    // The keep-environment flag is what lets the agent see the OCF_ROOT set above.
    int ret = VLIBCExecl(HA_IP_AGENT, VLIBC_PROC_KEEP_ENV, szAction, nullptr);
    if (ret != 0) {
        HA_LOG_ERR("Failed to %s IP, funcRet = %d", szAction, ret);
    }
    // Only 0 means there was an earlier value to restore; otherwise the variable is removed again,
    // as it was not known to be set before.
    if (got == 0) {
        if (setenv("OCF_ROOT", saved.c_str(), 1) != 0) {
            HA_LOG_WARN("Failed to setenv %s", "OCF_ROOT");
        }
    } else if (unsetenv("OCF_ROOT") != 0) {
        HA_LOG_WARN("Failed to unsetenv %s", "OCF_ROOT");
    }
    return ret == 0 ? 1 : 0;
}

// The order matters: the flag file stands before the address is touched, and the IP is unmanaged
// before the stop so that the cluster manager does not answer the stop with a recovery of its own.
// Management is handed back only after both stop and start have succeeded.
int HACrmIPRestart()
{
    int ret = -1;
    if (LockDirCreate() != 0 || VLIBCFileTouch(HA_SKIP_HOSTNAME_FLAG) != 0) {
        HA_LOG_ERR("Failed to create flag [%s]", HA_SKIP_HOSTNAME_FLAG);
    } else {
        HACrmIPUnmanage();
        if (HACrmIPResourceRun(1) != 1) {
            HA_LOG_ERR("Failed to stop ip");
        } else if (HACrmIPResourceRun(0) != 1) {
            HA_LOG_ERR("Failed to start ip");
        } else {
            HACrmIPManage();
            ret = 0;
        }
    }
    // Reached on success and failure alike, so the flag does not outlast the restart.
    if (unlink(HA_SKIP_HOSTNAME_FLAG) != 0) {
        HA_LOG_WARN("Failed to remove flag [%s]", HA_SKIP_HOSTNAME_FLAG);
    }
    return ret;
}

int HACrmStateClean()
{
    CrmLock lock;
    if (!lock.Take()) {
        HA_LOG_ERR("Failed to lock for clean state");
    }
    // Each row pairs a delete command with the check that proves its effect and the answer that
    // check must give. The argument array has eight places, and a row must leave one for its
    // closing null.
    const struct {
        const char *szName;
        HACrmCheck check;
        bool wanted;
        const char *argv[8];
    } kSteps[] = {
        {"cli-standby-DUMMY_START",
         HACrmCheckConstraintExists,
         false,
         {HA_CRM_TOOL, "configure", "delete", "cli-standby-DUMMY_START", nullptr}},
        {"cli-prefer-DUMMY_START",
         HACrmCheckConstraintExists,
         false,
         {HA_CRM_TOOL, "configure", "delete", "cli-prefer-DUMMY_START", nullptr}},
        {"INFO_SET",
         HACrmCheckHasTargetRole,
         false,
         {HA_CRM_RESOURCE_TOOL, "--resource", "INFO_SET", "--delete-parameter", "target-role",
          "--meta", nullptr}},
        {"CONF_SYNC",
         HACrmCheckHasTargetRole,
         false,
         {HA_CRM_RESOURCE_TOOL, "--resource", "CONF_SYNC", "--delete-parameter", "target-role",
          "--meta", nullptr}},
        {"CHECKPOINT_LAST",
         HACrmCheckHasTargetRole,
         false,
         {HA_CRM_RESOURCE_TOOL, "--resource", "CHECKPOINT_LAST", "--delete-parameter",
          "target-role", "--meta", nullptr}},
        {"DRBD",
         HACrmCheckHasTargetRole,
         false,
         {HA_CRM_RESOURCE_TOOL, "--resource", "DRBD", "--delete-parameter", "target-role", "--meta",
          nullptr}},
        {"DRBD",
         HACrmCheckIsManaged,
         true,
         {HA_CRM_RESOURCE_TOOL, "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta",
          nullptr}},
    };
    // The steps are independent: one that never reaches its state is given up after its five
    // attempts and the next still runs.
    for (const auto &step : kSteps) {
        HACrmRunUntil(step.szName, step.check, step.wanted, const_cast<char *const *>(step.argv));
    }
    return 0;
}

// Writes the constraint id of a rule and returns 1, or 0 for a bad index or a missing host. szOut
// must hold 1024 bytes, as the size is assumed, not passed.
int HACrmRuleName(char *szOut, int index, const char *szHost)
{
    // Positions follow the rule indexes. The null place belongs to HA_RULE_SB, whose id depends on
    // the host: for "nodeA" it is "RULE_SB_nodeA". It is built before the table is read, so the
    // null never reaches the format.
    const char *const kIds[HA_RULE_COUNT] = {
        "RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC",
        "RULE_SERV_FAIL", "RULE_MEMSIZE",        "RULE_PING_SERVER",
        nullptr,          "RULE_VER_MISMATCH",   "RULE_TEMP"};
    if (szOut == nullptr || index < 0 || index >= HA_RULE_COUNT) {
        return 0;
    }
    if (index == HA_RULE_SB) {
        if (szHost == nullptr || szHost[0] == '\0') {
            return 0;
        }
        return HASnprintf(szOut, 1024, "RULE_SB_%s", szHost) < 0 ? 0 : 1;
    }
    return HASnprintf(szOut, 1024, "%s", kIds[index]) < 0 ? 0 : 1;
}

int HACrmConstraintSet(int add, int nodeType, int index)
{
    char szHost[64] = {0};
    // The host is needed for the node attribute when adding and for the id of HA_RULE_SB. Removing
    // another rule goes by its id alone, so it works even when the host name cannot be found.
    if ((add != 0 || index == HA_RULE_SB) &&
        HANodeHostnameGet(nodeType, szHost, sizeof(szHost)) != 1) {
        HA_LOG_ERR("Failed to get host name of node type %d", nodeType);
        return -1;
    }
    char szId[1024];
    if (HACrmRuleName(szId, index, szHost) != 1) {
        return -1;
    }
    CrmLock lock;
    if (!lock.Take()) {
        HA_LOG_ERR("Failed to lock for setting constraint");
    }
    char szText[1024];
    if (add == 1) {
        if (HASnprintf(szText, sizeof(szText), kConstraintXml, szId, szHost) < 0) {
            return -1;
        }
        const char *argv[] = {HA_CIBADMIN_TOOL, "--create", "-X", szText, nullptr};
        HACrmRunUntil(szId, HACrmCheckConstraintExists, true, const_cast<char *const *>(argv));
        HA_LOG_INFO("Add constraint %s on node %s", szId, szHost);
    } else {
        // Matches by id only, so a rule whose id carries no host is removed whichever node it
        // names.
        if (HASnprintf(szText, sizeof(szText), "//rsc_location[@id='%s']", szId) < 0) {
            return -1;
        }
        const char *argv[] = {HA_CIBADMIN_TOOL, "--delete", "--xpath", szText, nullptr};
        HACrmRunUntil(szId, HACrmCheckConstraintExists, false, const_cast<char *const *>(argv));
        HA_LOG_INFO("Remove constraint %s", szId);
    }
    return 0;
}

// Id and node must both match, so a rule that exists for the other node gives 0 here, unlike in
// HACrmCheckConstraintExists.
int HACrmConstraintExists(int nodeType, int index)
{
    if (nodeType == HA_NODE_REMOTE && HAClusterStatusGet() == HA_CLUSTER_ONE_NONE) {
        return 0;
    }
    char szHost[64] = {0};
    if (HANodeHostnameGet(nodeType, szHost, sizeof(szHost)) != 1) {
        HA_LOG_ERR("Failed to get host name of node type %d", nodeType);
        return 0;
    }
    char szId[1024];
    char szXPath[1024];
    if (HACrmRuleName(szId, index, szHost) != 1 ||
        HASnprintf(szXPath, sizeof(szXPath), "//rsc_location[@id=\"%s\" and @node=\"%s\"]", szId,
                   szHost) < 0) {
        return 0;
    }
    return CibQuery("--query", szXPath);
}

// One query covers the whole set of rules, which is cheaper than starting the tool once for each
// index. The ids are written out in the XPath, so a rule added to HACrmRuleName has to be added
// here too.
int HACrmNodeHasRule(int nodeType)
{
    char szHost[64] = {0};
    if (HANodeHostnameGet(nodeType, szHost, sizeof(szHost)) != 1) {
        return 0;
    }
    char szSb[1024];
    if (HASnprintf(szSb, sizeof(szSb), "RULE_SB_%s", szHost) < 0) {
        HA_LOG_ERR("Failed to prepare args");
        return 0;
    }
    char szXPath[1024];
    if (HASnprintf(szXPath, sizeof(szXPath),
                   "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or "
                   "@id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or "
                   "@id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or "
                   "@id=\"%s\") and (@node=\"%s\")]",
                   szSb, szHost) < 0) {
        HA_LOG_ERR("Failed to prepare command");
        return 0;
    }
    return VLIBCExec(HA_CIBADMIN_TOOL, "--query", "--local", "--xpath", szXPath) == 0 ? 1 : 0;
}

// Results are ignored so that a rule that cannot be removed does not keep the others in place.
int HACrmConstraintClearAll(int nodeType)
{
    HA_LOG_NOTICE("crm remove constraint: %d", nodeType);
    for (int index = 0; index < HA_RULE_COUNT; ++index) {
        HACrmConstraintSet(0, nodeType, index);
    }
    return 0;
}

// Looks for a fail-count entry in the node's state; its presence is what counts, not its value. A
// missing host name or an overlong query also gives 0.
int HACrmHasFailedOps(int nodeType)
{
    char szHost[64] = {0};
    if (HANodeHostnameGet(nodeType, szHost, sizeof(szHost)) != 1) {
        return 0;
    }
    char szXPath[1024];
    if (HASnprintf(szXPath, sizeof(szXPath),
                   "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", szHost) < 0) {
        HA_LOG_ERR("Failed to prepare XPath for query");
        return 0;
    }
    HA_LOG_INFO("Query failed operations with XPath: %s", szXPath);
    return CibQueryLocal(szXPath);
}

int HACrmIsNodeExist(int nodeType)
{
    char szHost[64] = {0};
    if (HANodeHostnameGet(nodeType, szHost, sizeof(szHost)) != 1) {
        return 0;
    }
    HA_LOG_DEBUG("%s: %d", "HACrmIsNodeExist", nodeType);
    char szXPath[1024];
    if (HASnprintf(szXPath, sizeof(szXPath), "//node[@id=\"%s\"]", szHost) < 0) {
        HA_LOG_ERR("Failed to prepare XPath for query");
        return 0;
    }
    HA_LOG_INFO("Query node existence with XPath: %s", szXPath);
    return CibQueryLocal(szXPath);
}

// The manager reads "admin_epoch++" as its present value plus one. A configuration with a higher
// admin_epoch wins over one with a lower, whatever their other counters say. Returns the tool's
// result, so 0 is success here, not the 1 of the query functions.
int HACrmEpochBump()
{
    return VLIBCExec(HA_CIBADMIN_TOOL, "--modify", "--xml-text",
                     "<cib admin_epoch=\"admin_epoch++\"/>");
}

// A null host asks whether the resource runs anywhere. A dead cluster, a tool that cannot be
// started and a failed query all give 0, the same as a resource that is not there.
int HACrmResourceIsOnHost(const char *szHost, const char *szResource)
{
    if (szResource == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    if (HAIsClusterAlive() == 0) {
        return 0;
    }
    FILE *fp = VLIBCPopen(HA_CRM_RESOURCE_TOOL, "r", "--resource", szResource, "--locate", nullptr);
    if (fp == nullptr) {
        HA_LOG_ERR("Failed to get resource location of %s", szResource);
        return 0;
    }
    std::vector<std::string> lines;
    int status = HACrmReadLines(fp, lines);
    // Exit 234 is accepted beside 0; the lines that were read then decide the answer.
    bool exitedOk = status >= 0 && WIFEXITED(status) &&
                    (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 234);
    if (!exitedOk) {
        HA_LOG_ERR("Failed to get resource location of %s", szResource);
        return 0;
    }
    // Whole names are compared, so "node1" is not found in a line about "node10". A resource
    // running on both nodes gives one line for each, hence a set.
    std::set<std::string> hosts;
    std::string name;
    for (const std::string &line : lines) {
        if (HACrmLocateLineHost(line, name)) {
            hosts.insert(name);
        }
    }
    if (szHost == nullptr) {
        return hosts.empty() ? 0 : 1;
    }
    return hosts.count(szHost) != 0 ? 1 : 0;
}

int HACrmResourceIsRunning(const char *szResource)
{
    return HACrmResourceIsOnHost(nullptr, szResource);
}

int HACrmStubZero() { return 0; }

int HACrmStubFailA() { return -1; }

int HACrmStubFailB() { return -1; }
