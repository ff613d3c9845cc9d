// Client of the virtual-machine cluster controller (KPL) tools: compatibility
// of the new version with the cluster, the hard and soft pre-checks, the
// upgrade preparation and its rollback. Only the tools' exit statuses are
// relied upon.
#include "updater/updater_kpl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_root_bracket.h"
#include "updater/updater_paths.h"

namespace {

// Compares the build number in the system version file with a compatibility record, and asks
// cluster questions when the result is incompatible. The hard check, soft check and preparation
// each look first at the marker of an upgrade already under way, then at the version result, then
// at the cluster size. A file under /tmp can force the incompatible branch, and another can
// replace the record. State is kept in files and in the controller tool, not in this process, so
// each entry point reads it afresh. Answers are small integers whose meaning differs between
// functions.
const char kKplInfoConf[] = "/usr/vemo/etc/kpl/kplinfo.conf";
const char kIncompatibleMarker[] = "/usr/vemo/etc/kpl/incompatible.upgrading";
const char kForceIncompatibleMarker[] = "/tmp/.kpl.force.incompatible.upgrade";
const char kRecordOverride[] = "/tmp/kpl.compatibility.record.overwrite.qc";
const char kKplTool[] = "/var/packages/Virtella/target/bin/vemokpltool";
const char kKplGuest[] = "/var/packages/Virtella/target/bin/vemokplguest";
const char kPrepareSystem[] = "/usr/vemo/bin/vemokplupgradeprepare";
const char kPreparePackage[] = "/var/packages/Virtella/target/bin/vemokplupgradeprepare";

// The lowest compatible pair, inclusive: build 23527 with smallfix 0 already passes, while build
// 23526 fails whatever its smallfix is.
const int kCompatibleBuild = 23527;
const int kCompatibleCritnum = 0;

// Runs a tool or program as VLIBCExec does (its options, one optional
// argument) and answers its exit status, or -1 when it cannot be run. A
// program that could not be started is never mistaken for an exit status of
// the tool (255 means "package too old").
int KplExec(const char *szPath, const char *szArg = nullptr)
{
    // The list ends at its first null pointer, so leaving out szArg gives a list holding the path
    // alone, and the last entry closes the list when an argument is given.
    char *argv[] = {const_cast<char *>(szPath), const_cast<char *>(szArg), nullptr};
    int err = 0;
    int code = VLIBCProcExecReport(szPath, VLIBC_PROC_DEFAULT, argv, &err);
    if (err != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to exec %s [%s]", szPath, strerror(err));
    }
    return code;
}

// An answer other than exactly 1 leaves the upgrade unforced, so a failed look at the marker does
// not switch the result to incompatible.
bool IsForcedIncompatible() { return VLIBCFileTmpTrustedAt(kForceIncompatibleMarker) == 1; }

bool HasKplTool() { return VLIBCFileIsRegFile(kKplTool) == 1; }

// The controller tool's answer to "--cluster-size" (its exit status);
// negative when the tool cannot be run.
int ClusterSize() { return KplExec(kKplTool, "--cluster-size"); }

// Checks that the key has a value but not that it is a number. The callers convert with strtol,
// which stops at the first non-digit: "25000x" gives 25000, and text without leading digits gives
// 0.
int ReadDecimal(const char *szFile, const char *szKey, char *szBuf, int cbBuf)
{
    if (VLIBCFileGetKeyValue(szFile, szKey, szBuf, cbBuf, 0) <= 0) {
        return -1;
    }
    return 0;
}

} // namespace

int VEMOKplIsRunning()
{
    VLIBC_ROOT_SCOPE(bracket);
    return VLIBCFileCheckKeyValue(kKplInfoConf, "runkpl", "yes", 0);
}

int VEMOKplIsIncompatibleUpgrading()
{
    VLIBC_ROOT_SCOPE(bracket);
    return VLIBCFileIsRegFile(kIncompatibleMarker) == 1 ? 1 : 0;
}

// The outputs are written at the end, so they stay untouched on failure. The build number is
// required, but a missing smallfixnumber is logged and counts as 0: a file with just buildnumber
// 25000 answers 25000 and 0.
int VEMOKplGetVersion(int *pBuild, int *pSmallfix)
{
    if (pBuild == nullptr || pSmallfix == nullptr) {
        VLIBC_LOG(LOG_ERR, "error parameter");
        return -1;
    }
    char szBuild[64] = {0};
    char szSmallfix[16] = {0};
    if (ReadDecimal(UPDT_SYS_VERSION_FILE, "buildnumber", szBuild, sizeof(szBuild)) != 0) {
        VLIBC_LOG(LOG_ERR, "Get buildnumber fail[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                  VLIBCErrGetLine());
        return -1;
    }
    int smallfix = 0;
    if (ReadDecimal(UPDT_SYS_VERSION_FILE, "smallfixnumber", szSmallfix, sizeof(szSmallfix)) != 0) {
        VLIBC_LOG(LOG_ERR, "Get smallfixnumber fail[0x%04X %s:%d]", VLIBCErrGet(),
                  VLIBCErrGetFile(), VLIBCErrGetLine());
    } else {
        smallfix = (int)strtol(szSmallfix, nullptr, 10);
    }
    *pBuild = (int)strtol(szBuild, nullptr, 10);
    *pSmallfix = smallfix;
    return 0;
}

// Fills in the threshold pair that VEMOKplCheckCompatible compares against. After the parameter
// check it cannot fail, because the built-in pair is the fallback.
int VEMOKplGetCompatibleRecord(int *pVernum, int *pCritnum)
{
    if (pVernum == nullptr || pCritnum == nullptr) {
        VLIBC_LOG(LOG_ERR, "error parameter");
        return -1;
    }
    char szVernum[64] = {0};
    char szCritnum[64] = {0};
    // Both keys must be read before either output is set. If one is unusable the whole override is
    // dropped, so a build from the file is never paired with the built-in smallfix.
    if (VLIBCFileTmpTrustedAt(kRecordOverride) == 1 &&
        VLIBCFileGetKeyValue(kRecordOverride, "vernum_compatible", szVernum, sizeof(szVernum), 0) >
            1 &&
        VLIBCFileGetKeyValue(kRecordOverride, "critnum_compatible", szCritnum, sizeof(szCritnum),
                             0) > 1) {
        *pVernum = (int)strtol(szVernum, nullptr, 10);
        *pCritnum = (int)strtol(szCritnum, nullptr, 10);
        VLIBC_LOG(LOG_ERR, "use compatibility.record.overwrite.qc %d:%d", *pVernum, *pCritnum);
        return 0;
    }
    *pVernum = kCompatibleBuild;
    *pCritnum = kCompatibleCritnum;
    return 0;
}

// Answers 0 for compatible, 2 for incompatible and 1 when a number cannot be read. The smallfix
// decides only when the builds are equal. With a record of 24000 and 3, build 24000 smallfix 2
// gives 2, smallfix 3 gives 0, and build 24001 smallfix 0 gives 0.
int VEMOKplCheckCompatible()
{
    int build = 0;
    int smallfix = 0;
    int vernum = 0;
    int critnum = 0;
    if (VEMOKplGetVersion(&build, &smallfix) != 0 ||
        VEMOKplGetCompatibleRecord(&vernum, &critnum) != 0) {
        return 1;
    }
    if (build < vernum) {
        return 2;
    }
    if (build > vernum) {
        return 0;
    }
    return smallfix < critnum ? 2 : 0;
}

namespace {

// The compatibility step shared by the hard and soft checks: 0 compatible,
// 2 incompatible (or forced), -1 error.
int CheckCompatibleForCheck()
{
    int c = VEMOKplCheckCompatible();
    // Tested ahead of the comparison's result, so the marker also overrides a failed version read:
    // a c of 1 becomes 2 here instead of -1.
    if (IsForcedIncompatible()) {
        return 2;
    }
    if (c == 0) {
        return 0;
    }
    if (c != 2) {
        VLIBC_LOG(LOG_ERR, "Failed to check compatible version [%d]", c);
        return -1;
    }
    return 2;
}

} // namespace

// Answers 0 to go on, 1 for an unhealthy cluster, 2 for guests still running and -1 for an error.
// The guests matter only when the version is incompatible and the cluster has more than one
// member.
int VEMOKplHardCheck()
{
    VLIBC_LOG(LOG_ERR, "KPL host upgrade pre-hardchecking...");
    // An earlier preparation has already put the cluster in this state, so the version and size
    // questions are skipped.
    if (VEMOKplIsIncompatibleUpgrading()) {
        VLIBC_LOG(LOG_ERR, "Cluster is already under incompatible upgrading during pre-hardcheck");
        return 0;
    }
    int c = CheckCompatibleForCheck();
    // Passes on both 0 (compatible) and -1 (error); only an incompatible version needs the cluster
    // questions below.
    if (c != 2) {
        return c;
    }
    VLIBC_LOG(LOG_ERR, "New version VXR is INCOMPATIBLE");
    if (!HasKplTool()) {
        return -1;
    }
    int n = ClusterSize();
    if (n == 1) {
        return 0;
    }
    if (n == 255) {
        VLIBC_LOG(LOG_ERR, "Old package version, skip check cluster size");
        return 0;
    }
    // Covers a tool that could not be run (negative) and a size of 0. With 1 and 255 already
    // handled, a size that gets past here is a cluster of several members.
    if (n <= 0) {
        VLIBC_LOG(LOG_ERR, "Failed to check cluster size");
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "Cluster has %d member, need to check all vm stop", n);
    int s = KplExec(kKplTool, "--is-all-vm-stop-in-cluster");
    // These are exit statuses of the tool, not member counts. Statuses 0, 1 and 2 go out under the
    // same numbers, while an unlisted one becomes -1.
    switch (s) {
        case 0: return 0;
        case 1: VLIBC_LOG(LOG_ERR, "Cluster is not health during precheck"); return 1;
        case 2: VLIBC_LOG(LOG_ERR, "Some vm are still running during precheck"); return 2;
        case 255: VLIBC_LOG(LOG_ERR, "Old package version, skip check all vm stop"); return 0;
        default: VLIBC_LOG(LOG_ERR, "Unknown error %d during precheck vm stop", s); return -1;
    }
}

// Follows the hard check up to the cluster size but does not ask about running guests. An
// incompatible version on a cluster of three answers 1 here, where the hard check would go on to
// query the guests.
int VEMOKplSoftCheck()
{
    VLIBC_LOG(LOG_ERR, "KPL host upgrade pre-softchecking...");
    if (VEMOKplIsIncompatibleUpgrading()) {
        VLIBC_LOG(LOG_ERR, "Cluster is already under incompatible upgrading during pre-softcheck");
        return 0;
    }
    int c = CheckCompatibleForCheck();
    if (c != 2) {
        return c;
    }
    if (!HasKplTool()) {
        return -1;
    }
    int n = ClusterSize();
    if (n == 1) {
        return 0;
    }
    if (n == 255) {
        VLIBC_LOG(LOG_ERR, "Old package version, skip softcheck cluster size");
        return -1;
    }
    if (n <= 0) {
        VLIBC_LOG(LOG_ERR, "Failed to softcheck cluster size");
        return n == 0 ? 1 : -1; // a tool that cannot be run is an error
    }
    VLIBC_LOG(LOG_ERR, "Cluster has %d member, need to softcheck", n);
    return 1;
}

// Best effort: it returns nothing, so a missing program or a failed start is logged and the
// preparation still goes on to answer 0.
void VEMOKplGuestShutdown()
{
    VLIBC_LOG(LOG_ERR, "Start to shutdown guests before upgrading");
    if (VLIBCFileIsRegFile(kKplGuest) != 1) {
        VLIBC_LOG(LOG_ERR, "Failed to exec %s, file not exist", kKplGuest);
        return;
    }
    if (KplExec(kKplGuest, "-S") < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to shutdown guests before upgrading");
    }
}

namespace {

// Runs the first preparation program that exists; -1 when none can be run.
int RunUpgradePrepare()
{
    // The choice rests on which file exists, not on which one runs. If the system program is
    // present but cannot be started, its failure is returned and the later candidates are not
    // tried.
    if (VLIBCFileIsRegFile(kPrepareSystem) == 1) {
        return KplExec(kPrepareSystem);
    }
    if (VLIBCFileIsRegFile(kPreparePackage) == 1) {
        return KplExec(kPreparePackage);
    }
    if (HasKplTool()) {
        return KplExec(kKplTool, "--vxr-upgrade-prepare");
    }
    VLIBC_LOG(LOG_ERR, "Failed to find upgrade prepare binary");
    return -1;
}

} // namespace

// Answers 0 when ready, 1 when an incompatible upgrade is already under way, -1 when a check fails
// and 4 when no preparation program can be run. A positive status from the program goes out
// unchanged. Guests are shut down here only on the compatible and single-host paths.
int VEMOKplUpgradePrepare()
{
    VLIBC_LOG(LOG_ERR, "KPL host upgrade preparing...");
    if (VEMOKplIsIncompatibleUpgrading()) {
        VLIBC_LOG(LOG_ERR, "Cluster is already under incompatible upgrading...");
        return 1;
    }
    int c = VEMOKplCheckCompatible();
    // A forced upgrade skips both early exits, the compatible one and the failed version read, and
    // continues as incompatible.
    if (!IsForcedIncompatible()) {
        if (c == 0) {
            VLIBC_LOG(LOG_ERR, "New version VXR is compatible with current cluster");
            VEMOKplGuestShutdown();
            return 0;
        }
        if (c != 2) {
            VLIBC_LOG(LOG_ERR, "Failed to check compatible version");
            return -1;
        }
    }
    VLIBC_LOG(LOG_ERR, "New version VXR is INCOMPATIBLE");
    // Unlike the two checks, a missing tool is no error here: the size stays unknown and
    // RunUpgradePrepare can still find one of the standalone programs.
    if (HasKplTool()) {
        int n = ClusterSize();
        if (n == 1) {
            VLIBC_LOG(LOG_ERR, "New version VXR is incompatible but is in single host mode");
            VEMOKplGuestShutdown();
            return 0;
        }
        if (n == 255) {
            VLIBC_LOG(LOG_ERR, "Old package version, skip check cluster size");
        } else if (n <= 0) {
            VLIBC_LOG(LOG_ERR, "Failed to check cluster size");
            return -1;
        } else {
            VLIBC_LOG(LOG_ERR, "Cluster has %d member, need to do upgrade prepare", n);
        }
    }
    int r = RunUpgradePrepare();
    // A negative answer means that nothing ran. It is turned into 4 to keep it apart from the -1
    // of the checks above.
    if (r < 0) {
        VLIBC_LOG(LOG_ERR, "KPL upgrade prepare failed");
        return 4;
    }
    if (r == 0) {
        VLIBC_LOG(LOG_ERR, "KPL upgrade prepare success");
        return 0;
    }
    VLIBC_LOG(LOG_ERR, "KPL upgrade prepare result[%d]", r);
    return r;
}

// Needs the controller tool itself; the standalone programs that can do the preparation are not
// tried for undoing it.
int VEMOKplUpgradePrepareRollback()
{
    if (!HasKplTool()) {
        VLIBC_LOG(LOG_ERR, "Failed to exec %s, file not exist", kKplTool);
        return -1;
    }
    if (KplExec(kKplTool, "--vxr-upgrade-prepare-rollback") < 0) {
        VLIBC_LOG(LOG_ERR, "KPL upgrade prepare rollback failed");
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "KPL upgrade prepare rollback result[%d]", 0);
    return 0;
}
