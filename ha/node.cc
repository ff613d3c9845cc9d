// Node status of the pair from the node status file, node host names and
// sync log paths.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "core/vlibc_file.h"
#include "ha/ha_conf.h"
#include "ha/ha_crm_internal.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"
#include "ha/vemo_ha.h"

namespace {

// Finds a node's status, host name or sync log path. A status query first checks that the cluster
// runs, turns a local or remote type into host0 or host1 by comparing the local name with the
// configured ones, looks that host up in the node status file and reduces the words found there to
// one status. The log path places the node in the same way. Nothing is cached here, so the status
// file is read again for each lookup.
const char kNodeStatusFile[] = "/tmp/ha/ha_node_status";

// Looks for the words anywhere in the text, case-sensitively, so blanks, brackets and the line end
// need no parsing. None of the words contains another: "UNCLEAN (OFFLINE)" sets just those two
// bits. Text without a known word gives 0.
int CrmBits(const std::string &state)
{
    const struct {
        const char *szWord;
        int bit;
    } kWords[] = {{"UNCLEAN", HA_CRM_UNCLEAN}, {"ONLINE", HA_CRM_ONLINE},
                  {"OFFLINE", HA_CRM_OFFLINE}, {"STANDBY", HA_CRM_STANDBY},
                  {"ONFAIL", HA_CRM_ONFAIL},   {"PENDING", HA_CRM_PENDING}};
    int bits = 0;
    for (const auto &w : kWords) {
        if (state.find(w.szWord) != std::string::npos) {
            bits |= w.bit;
        }
    }
    return bits;
}

// An unreadable file gives an empty map, which callers cannot tell from a file without nodes. If a
// name occurs twice, the later line wins.
std::map<std::string, int> ReadNodeStatusFile()
{
    std::map<std::string, int> nodes;
    FILE *fp = VLIBCFileTmpTrustedAt(kNodeStatusFile) == 1 ? fopen(kNodeStatusFile, "re") : nullptr;
    if (fp == nullptr) {
        HA_LOG_ERR("Failed to open /tmp/ha/ha_node_status: %m");
        return nodes;
    }
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, fp) >= 0) {
        std::string name;
        int bits = 0;
        if (HANodeStatusLineParse(line, name, &bits)) {
            nodes[name] = bits;
        }
    }
    free(line);
    fclose(fp);
    return nodes;
}

// The order of the tests decides: ONFAIL outranks the rest, and OFFLINE comes before ONLINE.
// OFFLINE with UNCLEAN is still plain offline, OFFLINE with STANDBY is warning_offline, and ONLINE
// with UNCLEAN is warning_online. No bits, or PENDING alone, give unknown.
int StatusFromBits(int bits)
{
    if ((bits & HA_CRM_ONFAIL) != 0) {
        return HA_NODE_STATUS_ERROR;
    }
    if ((bits & ~HA_CRM_UNCLEAN) == HA_CRM_OFFLINE) {
        return HA_NODE_STATUS_OFFLINE;
    }
    if ((bits & HA_CRM_OFFLINE) != 0) {
        return HA_NODE_STATUS_WARNING_OFFLINE;
    }
    if ((bits & HA_CRM_ONLINE) != 0) {
        return bits == HA_CRM_ONLINE ? HA_NODE_STATUS_ONLINE : HA_NODE_STATUS_WARNING_ONLINE;
    }
    return HA_NODE_STATUS_UNKNOWN;
}

// Host names of the pair and whether the local name is host0 (0), host1 (1)
// or neither (-1). An unreadable local name is compared as empty.
struct PairNames {
    char szHost0[64] = {0};
    char szHost1[64] = {0};
    int local = -1;
    // Kept apart from local, because an unreadable name, compared as empty, equals a host name
    // that is not set and then yields 0 or 1.
    bool localFailed = false;
};

// Passing 64, the size of the buffers, compares whole names; a smaller cmpLen compares only
// prefixes. If both hosts match, host0 wins.
PairNames ReadPairNames(int cmpLen)
{
    PairNames names;
    char szLocal[64] = {0};
    if (HAGetLocalHostname(szLocal) != 1) {
        HA_LOG_ERR("Failed to get host name");
        szLocal[0] = '\0';
        names.localFailed = true;
    }
    HAConfGet(HA_CONF_HOST0, 0, names.szHost0, sizeof(names.szHost0));
    HAConfGet(HA_CONF_HOST1, 0, names.szHost1, sizeof(names.szHost1));
    if (strncmp(names.szHost0, szLocal, cmpLen) == 0) {
        names.local = 0;
    } else if (strncmp(names.szHost1, szLocal, cmpLen) == 0) {
        names.local = 1;
    }
    return names;
}

} // namespace

// Splits at the first colon: "left: ONLINE" gives the name "left", untrimmed, and the ONLINE bit.
// Without a colon the outputs stay untouched.
bool HANodeStatusLineParse(const char *szLine, std::string &name, int *pBits)
{
    const char *colon = strchr(szLine, ':');
    if (colon == nullptr) {
        return false;
    }
    name.assign(szLine, (size_t)(colon - szLine));
    *pBits = CrmBits(colon + 1);
    return true;
}

// Needs an exact name. 0 stands alike for a null name, an unreadable file, an unlisted node and a
// line without known words.
int HANodeCrmStatusRead(const char *szName)
{
    std::map<std::string, int> nodes = ReadNodeStatusFile();
    if (szName == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return 0;
    }
    auto it = nodes.find(szName);
    return it == nodes.end() ? 0 : it->second;
}

int HANodeStatusGet(int type)
{
    if (type == HA_NODE_UNKNOWN) {
        return HA_NODE_STATUS_UNKNOWN;
    }
    if (HAIsRunning() == 0 || HAIsClusterAlive() == 0) {
        return type == HA_NODE_LOCAL || type == HA_NODE_HOST0 ? HA_NODE_STATUS_STANDALONE
                                                              : HA_NODE_STATUS_NONE;
    }
    PairNames names = ReadPairNames(64);
    const char *szName = nullptr;
    if (type == HA_NODE_LOCAL || type == HA_NODE_REMOTE) {
        // A name matching neither host (also an unreadable one) cannot be placed.
        if (names.local < 0) {
            HA_LOG_INFO("Failed to check node %d", type);
            return HA_NODE_STATUS_UNKNOWN;
        }
        // True when both sides agree. On host1 (local is 1) the remote type gives false == false,
        // so host0; the local type gives false == true, so host1.
        bool host0 = (names.local == 0) == (type == HA_NODE_LOCAL);
        szName = host0 ? names.szHost0 : names.szHost1;
    } else if (type == HA_NODE_HOST0) {
        szName = names.szHost0;
    } else if (type == HA_NODE_HOST1) {
        szName = names.szHost1;
    } else {
        return HA_NODE_STATUS_UNKNOWN;
    }
    // A host with no configured name has status none, while a configured one that the status file
    // does not list ends as unknown.
    if (szName[0] == '\0') {
        return HA_NODE_STATUS_NONE;
    }
    int bits = HANodeCrmStatusRead(szName);
    HA_LOG_INFO("node:%d. crmst:0x%x", type, bits);
    return StatusFromBits(bits);
}

const char *HANodeStatusName(int status)
{
    // Indexed by the status value, so the order must follow the HA_NODE_STATUS_ constants, with
    // error last as the upper bound.
    const char *const kNames[] = {"unknown",        "standalone",      "none",    "online",
                                  "warning_online", "warning_offline", "offline", "error"};
    return status >= 0 && status <= HA_NODE_STATUS_ERROR ? kNames[status] : "unknown";
}

int HANodeHostnameGet(int type, char *szBuf, int cbBuf)
{
    int item = HAConfNodeTypeMap(type);
    if (item == HA_CONF_NONE) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return 0;
    }
    if (HAConfGet(item, 0, szBuf, cbBuf) != 0 || szBuf[0] == '\0') {
        HA_LOG_DEBUG("Failed to get host");
        return 0;
    }
    // The name goes into XPath, XML, argument vectors and paths.
    if (HAHostnameIsWord(szBuf) != 1) {
        HA_LOG_ERR("Invalid host name [%s]", szBuf);
        szBuf[0] = '\0';
        return 0;
    }
    return 1;
}

int HANodeSyncLogPathGet(int type, int kind, char *szBuf, int cbBuf)
{
    if (type == HA_NODE_UNKNOWN) {
        HA_LOG_WARN("Unknown node type");
        return -1;
    }
    if (HAIsRunning() == 0 || HAIsClusterAlive() == 0) {
        HA_LOG_WARN("HA is not running");
        return -1;
    }
    PairNames names = ReadPairNames(64);
    // An unreadable local name refuses even an explicit host0 or host1: the type set here matches
    // neither branch below and ends in the final error.
    if (names.localFailed) {
        type = HA_NODE_UNKNOWN;
    } else if (type == HA_NODE_LOCAL || type == HA_NODE_REMOTE) {
        if (names.local < 0) {
            type = HA_NODE_UNKNOWN;
        } else {
            bool host0 = (names.local == 0) == (type == HA_NODE_LOCAL);
            type = host0 ? HA_NODE_HOST0 : HA_NODE_HOST1;
        }
    }
    const char *szPrefix = kind == 0 ? "vemoha_" : kind == 1 ? "vemologset_" : nullptr;
    if (szPrefix == nullptr) {
        HA_LOG_ERR("Failed to get log prefix");
        return -1;
    }
    if (type == HA_NODE_HOST0) {
        // The length from HASnprintf is reduced to 0, and a path that does not fit gives -1. The
        // side depends on the host, not on the asking node: kind 1 for host1 gives
        // "/var/lib/ha/sync/vemologset_right.log".
        return HASnprintf(szBuf, cbBuf, "/var/lib/ha/sync/%sleft.log", szPrefix) < 0 ? -1 : 0;
    }
    if (type == HA_NODE_HOST1) {
        return HASnprintf(szBuf, cbBuf, "/var/lib/ha/sync/%sright.log", szPrefix) < 0 ? -1 : 0;
    }
    HA_LOG_ERR("Unknown node type: %d", type);
    return -1;
}
