// State and role of a high-availability pair.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"

namespace {

const char kRunningMarker[] = "/tmp/.ha.running";
const char kNotRunningMarker[] = "/tmp/.ha.not.running";
const char kRoleActiveMarker[] = "/tmp/ha_role_active";
const char kCorosyncPid[] = "/var/run/corosync.pid";
const char kPacemakerPid[] = "/var/run/pacemaker.pid";
const char kStatusFile[] = "/tmp/.ha.status";
const char kPassiveBindingMarker[] = "/tmp/.ha_passive_is_binding";
const char kIpLocal[] = "/var/lib/ha//ip.local";
const char kIpRemote[] = "/var/lib/ha//ip.remote";
const char kSafeModeMarker[] = "/var/lib/ha/ha.safemode.info";
const int kBindingDone = 7;

int ProgressGet(const char *szKey, int *pProgress)
{
    *pProgress = 0;
    char szValue[1024] = {0};
    if (VLIBCFileTmpTrustedAt(kStatusFile) == 1 &&
        VLIBCFileGetKeyValue(kStatusFile, szKey, szValue, sizeof(szValue), 0) > 0) {
        *pProgress = (int)strtol(szValue, nullptr, 10);
        return 0;
    }
    return -1;
}

int ProgressSet(const char *szKey, int progress)
{
    char szValue[1024];
    snprintf(szValue, sizeof(szValue), "%d", progress);
    return VLIBCFileSetKeyValue(kStatusFile, szKey, szValue, "%s=\"%s\"\n") == 1 ? 0 : -1;
}

} // namespace

int HAIsRunning()
{
    if (VLIBCFileTmpTrustedAt(kRunningMarker) == 1) {
        return 1;
    }
    if (VLIBCFileTmpTrustedAt(kNotRunningMarker) == 1) {
        return 0;
    }
    if (VLIBCFileCheckKeyValue("/etc.defaults/vemoinfo.conf", "support_ha", "yes", 0) == 1 &&
        VLIBCFileCheckKeyValue("/etc/vemoinfo.conf", "runha", "yes", 0) == 1) {
        return 1;
    }
    VLIBCFileTouch(kNotRunningMarker);
    return 0;
}

int HAIsRunningQuery() { return HAIsRunning(); }

int HAAlwaysFalse() { return 0; }

int HAIsActive()
{
    return HAIsRunning() == 1 && VLIBCFileTmpTrustedAt(kRoleActiveMarker) == 1 ? 1 : 0;
}

int HAIsCorosyncAlive() { return VLIBCProcAliveByPidFile(kCorosyncPid) == 1 ? 1 : 0; }

int HAIsPacemakerAlive() { return VLIBCProcAliveByPidFile(kPacemakerPid) == 1 ? 1 : 0; }

int HAIsClusterAlive()
{
    int corosync = HAIsCorosyncAlive();
    int pacemaker = HAIsPacemakerAlive();
    if (corosync != pacemaker) {
        HA_LOG_ERR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    }
    return corosync == 1 && pacemaker == 1 ? 1 : 0;
}

int HABindingProgressGet(int *pProgress)
{
    if (pProgress == nullptr || ProgressGet("BINDING", pProgress) != 0) {
        HA_LOG_ERR("Failed to get binding progress [0x%04X %s:%d]", VLIBCErrGet(),
                   VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int HAUnbindingProgressGet(int *pProgress)
{
    if (pProgress == nullptr || ProgressGet("UNBINDING", pProgress) != 0) {
        HA_LOG_ERR("Failed to get unbinding progress [0x%04X %s:%d]", VLIBCErrGet(),
                   VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int HABindingProgressSet(int progress)
{
    if (ProgressSet("BINDING", progress) != 0) {
        HA_LOG(LOG_ERR, "ERROR", "Failed to set binding progress [0x%04X %s:%d]", VLIBCErrGet(),
               VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int HAUnbindingProgressSet(int progress)
{
    if (ProgressSet("UNBINDING", progress) != 0) {
        HA_LOG(LOG_ERR, "ERROR", "Failed to set unbinding progress [0x%04X %s:%d]", VLIBCErrGet(),
               VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int HAIsBinding()
{
    if (VLIBCFileTmpTrustedAt(kPassiveBindingMarker) == 1) {
        return 1;
    }
    if (VLIBCFileTmpTrustedAt(kStatusFile) != 1) {
        return 0;
    }
    int progress = 0;
    if (HABindingProgressGet(&progress) != 0) {
        return 0;
    }
    return progress == kBindingDone ? 0 : 1;
}

int HAFileHasLine(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        return 0;
    }
    FILE *fp = fopen(szPath, "re");
    if (fp == nullptr) {
        return 0;
    }
    char szLine[1024];
    int found = 0;
    while (found == 0 && fgets(szLine, sizeof(szLine), fp) != nullptr) {
        char szTrimmed[1024] = {0};
        if (VLIBCStrTrim(szLine, szTrimmed, nullptr) > 0 && strcmp(szTrimmed, szText) == 0) {
            found = 1;
        }
    }
    fclose(fp);
    return found;
}

int HAIsPairAddress(const char *szAddress)
{
    if (szAddress == nullptr || HAIsRunning() == 0) {
        return 0;
    }
    if (HAFileHasLine(kIpLocal, szAddress) == 1) {
        return 1;
    }
    return HAFileHasLine(kIpRemote, szAddress);
}

int HAIsSafeMode()
{
    HAPriorityGuard guard;
    return HAIsRunning() == 1 && VLIBCFileIsRegFile(kSafeModeMarker) == 1 ? 1 : 0;
}

int HAToolEnvSet()
{
    const char *szOld = getenv("PATH");
    // Every test is made against PATH as first read: "/usr/bin:" is also a
    // substring of what the earlier additions put in front.
    std::string original = szOld != nullptr ? szOld : "";
    std::string path = original;
    const char *const kFront[] = {
        "/var/packages/Halvane/target/sbin:", "/var/packages/Halvane/target/usr/bin:", "/usr/bin:"};
    for (const char *szDir : kFront) {
        if (original.find(szDir) == std::string::npos) {
            path = szDir + path;
        }
    }
    if (original.find(":/usr/local/bin") == std::string::npos) {
        path += ":/usr/local/bin";
    }
    if (setenv("PATH", path.c_str(), 1) != 0 ||
        setenv("OCF_ROOT", "/var/packages/Halvane/target/lib/ocf/", 1) != 0) {
        HA_LOG_ERR("%s", strerror(errno));
        return -1;
    }
    return 0;
}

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
    return HA_CLUSTER_PARTIAL;
}

int HAClusterStatusCheck()
{
    switch (HAClusterStatusGet()) {
        case HA_CLUSTER_BOTH_ONLINE:
        case HA_CLUSTER_PARTIAL: return 1;
        case HA_CLUSTER_ONE_NONE: return 0;
        default: return -1;
    }
}
