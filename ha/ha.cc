// State and role of a high-availability pair.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "ha/ha_log.h"
#include "ha/vemo_ha.h"

namespace {

// HAIsRunning looks at these two markers before the configuration, and at this one first, so it
// wins when both are present.
const char kRunningMarker[] = "/tmp/.ha.running";
const char kNotRunningMarker[] = "/tmp/.ha.not.running";
const char kRoleActiveMarker[] = "/tmp/ha_role_active";
const char kCorosyncPid[] = "/var/run/corosync.pid";
const char kPacemakerPid[] = "/var/run/pacemaker.pid";
const char kStatusFile[] = "/tmp/.ha.status";
const char kPassiveBindingMarker[] = "/tmp/.ha_passive_is_binding";
const char kIpLocal[] = "/var/lib/ha//ip.local";
const char kIpRemote[] = "/var/lib/ha//ip.remote";
// The only value HAIsBinding takes as finished; every other number, 0 included, counts as still
// binding.
const int kBindingDone = 7;

// Clears the result before anything can fail, so a caller that gets -1 finds 0 in it. Text that
// does not start with a number also reads as 0, but with success.
int ProgressGet(const char *szKey, int *pProgress)
{
    *pProgress = 0;
    char szValue[1024] = {0};
    // The check stands first in the condition, so a status file that fails it is never read.
    if (VLIBCFileTmpTrustedAt(kStatusFile) == 1 &&
        VLIBCFileGetKeyValue(kStatusFile, szKey, szValue, sizeof(szValue), 0) > 0) {
        *pProgress = (int)strtol(szValue, nullptr, 10);
        return 0;
    }
    return -1;
}

// Turns the library's 1 for success into 0 or -1. For "BINDING" and 7 the format describes the
// line BINDING="7", which ProgressGet reads back.
int ProgressSet(const char *szKey, int progress)
{
    char szValue[1024];
    snprintf(szValue, sizeof(szValue), "%d", progress);
    return VLIBCFileSetKeyValue(kStatusFile, szKey, szValue, "%s=\"%s\"\n") == 1 ? 0 : -1;
}

} // namespace

// Markers decide first, and only without them are the two configuration keys compared; both must
// be "yes". Once the not-running marker is accepted, later calls answer 0 without looking at the
// keys, so code that turns "runha" on must also remove that marker or create the running one.
int HAIsRunning()
{
    if (VLIBCFileTmpTrustedAt(kRunningMarker) == 1) {
        return 1;
    }
    if (VLIBCFileTmpTrustedAt(kNotRunningMarker) == 1) {
        return 0;
    }
    if (VLIBCFileCheckKeyValue(VLIBC_CONF_DEFAULTS_FILE, "support_ha", "yes", 0) == 1 &&
        VLIBCFileCheckKeyValue(VLIBC_CONF_RUNTIME_FILE, "runha", "yes", 0) == 1) {
        return 1;
    }
    // Only the negative answer is remembered; a positive one is worked out from both keys again on
    // each call until a running marker exists.
    VLIBCFileTouch(kNotRunningMarker);
    return 0;
}

int HAIsRunningQuery() { return HAIsRunning(); }

int HAAlwaysFalse() { return 0; }

int HAIsActive()
{
    // The role marker counts only while the pair runs, so one left behind by a stopped pair does
    // not make this host active.
    return HAIsRunning() == 1 && VLIBCFileTmpTrustedAt(kRoleActiveMarker) == 1 ? 1 : 0;
}

int HAIsCorosyncAlive() { return VLIBCProcAliveByPidFile(kCorosyncPid) == 1 ? 1 : 0; }

int HAIsPacemakerAlive() { return VLIBCProcAliveByPidFile(kPacemakerPid) == 1 ? 1 : 0; }

// Needs both daemons. Only a mismatch is logged, as with corosync 1 and pacemaker 0; both being
// down is an ordinary stopped cluster and gives 0 silently.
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
    // The null test must come first, since ProgressGet writes through the pointer at once.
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

// Stores the number without a range check.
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
    // Without this test, HABindingProgressGet would log an error on every call while there is no
    // status file.
    if (VLIBCFileTmpTrustedAt(kStatusFile) != 1) {
        return 0;
    }
    int progress = 0;
    if (HABindingProgressGet(&progress) != 0) {
        return 0;
    }
    // A stored 3 gives 1, a stored 7 gives 0.
    return progress == kBindingDone ? 0 : 1;
}

// Compares whole trimmed lines, case included, so "ab" does not match a line "abc". A line longer
// than 1023 bytes is read in pieces, and each piece is compared by itself.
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

// Compares text, not parsed addresses, so the caller must spell the address as the files do. The
// remote list is read only when the local one has no match.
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

int HAToolEnvSet()
{
    const char *szOld = getenv("PATH");
    // Every test is made against PATH as first read: "/usr/bin:" is also a
    // substring of what the earlier additions put in front.
    std::string original = szOld != nullptr ? szOld : "";
    std::string path = original;
    const char *const kFront[] = {
        "/var/packages/Halvane/target/sbin:", "/var/packages/Halvane/target/usr/bin:", "/usr/bin:"};
    // Each addition goes in front of the former one, so the last array entry is searched first:
    // "/bin" becomes "/usr/bin:", the package's usr/bin, its sbin, then "/bin". The trailing colon
    // is part of the search, so a directory standing last in PATH is not found and is added again.
    for (const char *szDir : kFront) {
        if (original.find(szDir) == std::string::npos) {
            path = szDir + path;
        }
    }
    if (original.find(":/usr/local/bin") == std::string::npos) {
        path += ":/usr/local/bin";
    }
    // Changes this process's own environment, which tools started later inherit. If the second
    // call fails, PATH stays changed.
    if (setenv("PATH", path.c_str(), 1) != 0 ||
        setenv("OCF_ROOT", "/var/packages/Halvane/target/lib/ocf/", 1) != 0) {
        HA_LOG_ERR("%s", strerror(errno));
        return -1;
    }
    return 0;
}
