// The pre-check's driver and its hard gates, in their order.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_szlist.h"
#include "ha/vemo_ha.h"
#include "updater/updater_kpl.h"
#include "updater/updater_precheck.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_servicecfg.h"
#include "volume/vemo_volume.h"

namespace {

// Decides whether an upgrade may go on by asking a row of gates, which return kGoOn or a code that
// ends the run. UPDTPrecheck clears the last verdict, fills one context with the program's folder
// and text file, and passes it read-only to the gates in turn. The first gate that objects decides
// the result and the later ones are not asked. An objection normally carries a localised text
// through UPDTPrecheckBlock, but a check that could not be made may return kReport without one.
// When all gates pass, the soft phase gives the result.
constexpr int kGoOn = 0;
constexpr int kReport = UPDT_PRECHECK_RESULT_REPORT;
// 100 MiB (100 * 1024 * 1024). IscsiGate compares with ">", so a volume with exactly this much
// free still counts as short.
constexpr uint64_t kLunRoomBytes = 104857600;

// A language is one plain word: it names a folder of the patch's texts.
bool LanguageOk(const char *szLang)
{
    if (szLang[0] == '\0') {
        return false;
    }
    // Neither '/' nor '.' gets through, so the word cannot lead the path built in ContextMake out
    // of the texts folder: "zh-TW" passes, "../x" fails at its first byte.
    for (const char *p = szLang; *p != '\0'; ++p) {
        bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                     (*p >= '0' && *p <= '9') || *p == '_' || *p == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// The program's folder made absolute once, so that the children, which run
// in "/", see the same paths; and the text file in it.
bool ContextMake(UPDT_PRECHECK *pCtx)
{
    char szCut[sizeof(szProgramPath)];
    const char *szDir = ".";
    // A cut that succeeds but leaves nothing means the root folder; when the cut does not return
    // 1, the current folder stands in.
    if (UPDTProgramDirCut(szProgramPath, szCut, sizeof(szCut)) == 1) {
        szDir = szCut[0] != '\0' ? szCut : "/";
    }
    char szReal[PATH_MAX];
    // realpath also fails when the folder does not exist. Its result can be longer than szDir
    // holds, and is then refused, because a shortened path would name another folder.
    if (!realpath(szDir, szReal) || strlen(szReal) >= sizeof(pCtx->szDir)) {
        VLIBC_LOG(LOG_ERR, "Failed to get strings! %s", szProgramPath);
        return false;
    }
    snprintf(pCtx->szDir, sizeof(pCtx->szDir), "%s", szReal);
    // snprintf returns the length it needed, so a value equal to the buffer size already means
    // that the path was cut.
    if (snprintf(pCtx->szStrings, sizeof(pCtx->szStrings), "%s/texts/%s/strings", pCtx->szDir,
                 szLanguage) >= static_cast<int>(sizeof(pCtx->szStrings))) {
        VLIBC_LOG(LOG_ERR, "Failed to get strings! %s", szProgramPath);
        return false;
    }
    return true;
}

// The text file is the patch's: only a regular file of its own is read.
bool StringsOk(const char *szStrings)
{
    FILE *fp = UPDTPrecheckFileOpen(szStrings);
    if (!fp) {
        return false;
    }
    fclose(fp);
    return true;
}

int KplGate(const UPDT_PRECHECK *pCtx)
{
    if (!VEMOKplIsRunning()) {
        return kGoOn;
    }
    int ret = VEMOKplHardCheck();
    // Only 1 and 2 are verdicts against the upgrade. Another non-zero value is logged below and
    // lets the run go on.
    if (ret == 1 || ret == 2) {
        char szText[8192];
        UPDTPrecheckText(pCtx, "vrk_incompatible_upgrade_suggest", szText, sizeof(szText));
        VLIBC_LOG(LOG_ERR, "vrk related check fail %d.", ret);
        return UPDTPrecheckBlock(szText);
    }
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "Unknown error %d when precheck", ret);
    }
    return kGoOn;
}

// Picks the version named in the "not enough" message. The upper bounds are tested in rising order
// and the first match wins: version 450 gives "5.0", version 500 with build 5000 gives "5.2-5565",
// and the same version with build 6000 gives "6.0-7321". A new bound must keep that order.
const char *VersionLabel(const UPDT_SYS_VERSION &sys)
{
    if (sys.version <= 200) {
        return "2.1";
    }
    if (sys.version <= 402) {
        return "4.3";
    }
    if (sys.version <= 499) {
        return "5.0";
    }
    if (sys.buildNumber <= 5564) {
        return "5.2-5565";
    }
    return "6.0-7321";
}

bool SysVersionGet(UPDT_SYS_VERSION *pSys)
{
    int err = 0;
    if (UPDTGetSysVersion("/", pSys, &err) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get system info, errorNum = %d", err);
        return false;
    }
    return true;
}

int VersionGate(const UPDT_PRECHECK *pCtx)
{
    UPDT_SYS_VERSION sys = {};
    if (!SysVersionGet(&sys)) {
        VLIBC_LOG(LOG_ERR, "Failed to parse version to update");
        return kReport;
    }
    // Build 7321 is the lowest that passes, the same build that the highest label of VersionLabel
    // names.
    if (sys.buildNumber > 7320) {
        return kGoOn;
    }
    VLIBC_LOG(LOG_ERR, "orgVXRVersion=%d", sys.buildNumber);
    char szNeed[128];
    snprintf(szNeed, sizeof(szNeed), "%s %s", sys.osName, VersionLabel(sys));
    char szText[512];
    UPDTPrecheckText(pCtx, "not_enough_version", szText, sizeof(szText));
    char szReason[8192];
    const char *rgArgs[] = {szNeed};
    UPDTPrecheckFormat(szReason, sizeof(szReason), szText, rgArgs, 1);
    UPDTPrecheckBlock(szReason);
    if (szReason[0] == '\0') {
        return kGoOn;
    }
    VLIBC_LOG(LOG_ERR, "Version not enough");
    return kReport;
}

// 1 when the file is regular and has a section, 0 when not, -1 on failure.
int LunConfHasSection(const char *szVolume, const char *szRel)
{
    char szPath[1024];
    snprintf(szPath, sizeof(szPath), "%s/%s", szVolume, szRel);
    FILE *fp = UPDTPrecheckFileOpen(szPath);
    if (!fp) {
        return 0;
    }
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    if (!pList) {
        fclose(fp);
        VLIBC_LOG_ERR("Failed to allocate memory for list.");
        return -1;
    }
    int count = VLIBCFileEnumSectionStream(fp, &pList);
    VLIBCSzListFree(pList);
    return count > 0 ? 1 : 0;
}

int IscsiGate(const UPDT_PRECHECK *pCtx)
{
    VOL_INFO *pList = VEMOVolumeMountVolAllEnum(0, VOL_ENUM_INTERNAL, 0);
    int result = kGoOn;
    // The loop ends at the first volume that blocks, so the reason names one volume even when
    // several are short of space.
    for (VOL_INFO *pVol = pList; pVol && result == kGoOn; pVol = pVol->next) {
        // Free space is tested first, so the LUN files are read only on volumes that are short of
        // it.
        if (VEMOFSGetFSAvailSize(pVol->szMountPoint) > kLunRoomBytes) {
            continue;
        }
        int has = LunConfHasSection(pVol->szMountPoint, "@iSCSITrg/iscsi_lun.conf");
        // The second location is tried only when the first has no section; a -1 from the first
        // goes straight on to the block.
        if (has == 0) {
            has = LunConfHasSection(pVol->szMountPoint, "@iSCSI/LUN/iscsi_lun.conf");
        }
        if (has == 0) {
            continue;
        }
        // A list that cannot be had blocks as a file with LUNs does.
        if (has == 1) {
            VLIBC_LOG(LOG_ERR, "Out of free space for iSCSI LUN updater. root path: %s",
                      pVol->szMountPoint);
        }
        char szText[512];
        UPDTPrecheckText(pCtx, "full_volume_desc", szText, sizeof(szText));
        std::string reason = std::string(szText) + "<br>[" + pVol->szMountPoint + "]";
        // Cuts the reason to 511 bytes. The min matters: resize with a larger number would pad a
        // shorter text with NUL bytes.
        reason.resize(std::min<size_t>(reason.size(), 511));
        VLIBC_LOG(LOG_ERR, "Failed to pass free volume space hard check for iSCSI LUN updater.");
        result = UPDTPrecheckBlock(reason.c_str());
    }
    VEMOVolumeInfoListFree(pList);
    return result;
}

// "%s<br>" of the key's text as a block.
int BlockWithBreak(const UPDT_PRECHECK *pCtx, const char *szKey)
{
    char szText[1024];
    UPDTPrecheckText(pCtx, szKey, szText, sizeof(szText));
    // Large enough for the longest text: 1023 bytes, 4 for "<br>" and the terminator make 1028.
    char szReason[1100];
    snprintf(szReason, sizeof(szReason), "%s<br>", szText);
    return UPDTPrecheckBlock(szReason);
}

int LdapGate(const UPDT_PRECHECK *pCtx)
{
    if (!HAIsRunning()) {
        return kGoOn;
    }
    UPDT_SYS_VERSION sys = {};
    if (!SysVersionGet(&sys)) {
        VLIBC_LOG(LOG_ERR, "Failed to check ldap server enable state.");
        return kReport;
    }
    // The service is asked about only up to build 15016; from 15017 on the gate passes whatever
    // its state.
    if (sys.buildNumber > 15016 || !VEMOServiceIsEnabled("ldap-server")) {
        return kGoOn;
    }
    VLIBC_LOG(LOG_ERR, "Failed to check ldap server enable state.");
    return BlockWithBreak(pCtx, "ldap_with_hqv_desc");
}

int HaPackageGate(const UPDT_PRECHECK *pCtx)
{
    if (!HAIsRunning()) {
        return kGoOn;
    }
    // Serves as both flag and message argument: it stays empty unless the command returns 0, and
    // an empty list lets the gate pass.
    char szList[512] = "";
    if (VLIBCExec("/usr/vemo/bin/vemopkg", "version", "Ombrel") == 0) {
        snprintf(szList, sizeof(szList), "%s", "Ombrel");
    }
    if (szList[0] == '\0') {
        return kGoOn;
    }
    char szText[1024];
    UPDTPrecheckText(pCtx, "not_supported_pkg_for_hqv", szText, sizeof(szText));
    char szReason[8192];
    const char *rgArgs[] = {szList};
    UPDTPrecheckFormat(szReason, sizeof(szReason), szText, rgArgs, 1);
    VLIBC_LOG(LOG_ERR, "Failed to check if any conflict pkg exists.");
    return UPDTPrecheckBlock(szReason);
}

// The skip marker counts only as a file root made: any user may write /tmp.
bool DrSkipMarkerTrusted() { return VLIBCFileTmpTrustedAt("/tmp/.skip_dr_upgrade_check") == 1; }

int DrGate(const UPDT_PRECHECK *pCtx)
{
    if (!VLIBCConfSystemdrRunning() || DrSkipMarkerTrusted()) {
        return kGoOn;
    }
    VLIBC_LOG(LOG_ERR, "Failed to upgrade due to some reason in Q7DR.");
    return BlockWithBreak(pCtx, "block_new_vxr_dr_desc");
}

int ContainerGate(const UPDT_PRECHECK *pCtx)
{
    const char *szTool = "/var/packages/Docker/target/tool/cvxrctl";
    // The tool is looked for first, so nothing is launched where it is absent. A return of 0 from
    // it is what blocks.
    if (!VLIBCFileIsRegFile(szTool) || VLIBCExec(szTool, "--check-cvxr-exist") != 0) {
        return kGoOn;
    }
    char szText[1024];
    UPDTPrecheckText(pCtx, "VXR7_not_support_cvxr", szText, sizeof(szText));
    VLIBC_LOG(LOG_ERR, "Failed to upgrade because CVXR exists.");
    return UPDTPrecheckBlock(szText);
}

int VidrelGate(const UPDT_PRECHECK *pCtx)
{
    const char *szInfo = "/var/packages/Vidrel/INFO";
    if (access(szInfo, F_OK) != 0) {
        VLIBC_LOG(LOG_INFO, "Vidrel INFO access failed");
        return kGoOn;
    }
    // The second number starts at -1 because a missing token leaves its slot untouched. A version
    // such as "2.3" therefore counts as too old and blocks, "2.3-1554" blocks as well, and
    // "2.3-1555" passes.
    long rgNumbers[2] = {0, -1};
    if (UPDTPrecheckVersionSplit(szInfo, "-", "Vidrel", rgNumbers) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to parse version to update");
        return kReport;
    }
    if (rgNumbers[1] > 1554) {
        return kGoOn;
    }
    UPDT_SYS_VERSION sys = {};
    // The result is not tested because this version only supplies the name shown in the text; the
    // verdict is already settled by the package's own number.
    SysVersionGet(&sys);
    char szText[1024];
    UPDTPrecheckText(pCtx, "update_to_new_vidrel", szText, sizeof(szText));
    char szReason[1024];
    // Each "%s" in the text uses up one argument, so a name that may appear twice is given twice.
    const char *rgArgs[] = {sys.osName, sys.osName};
    UPDTPrecheckFormat(szReason, sizeof(szReason), szText, rgArgs, 2);
    VLIBC_LOG(LOG_ERR, "Version not enough: Vidrel");
    return UPDTPrecheckBlock(szReason);
}

} // namespace

int UPDTPrecheck()
{
    // This run's verdict only: an earlier one must not outlive it.
    UPDTPrecheckReasonReset();
    // A node that is not the active one is not checked at all and reports 0. The reset above has
    // already run, so no old reason is left there either.
    if (HAIsRunning() && !HAIsActive()) {
        return kGoOn;
    }
    UPDT_PRECHECK ctx = {};
    // The order counts: the language goes into a path in ContextMake, and StringsOk opens the path
    // made there. As ctx starts zeroed, the log line below has a terminated string to print
    // whichever step fails.
    if (!LanguageOk(szLanguage) || !ContextMake(&ctx) || !StringsOk(ctx.szStrings)) {
        VLIBC_LOG_ERR("Failed to get strings! %s", ctx.szStrings);
        return kReport;
    }
    using Gate = int (*)(const UPDT_PRECHECK *);
    // When several gates would object, this order decides which reason the user sees.
    const Gate rgGates[] = {KplGate,       VersionGate, IscsiGate,     LdapGate,
                            HaPackageGate, DrGate,      ContainerGate, VidrelGate};
    for (Gate gate : rgGates) {
        int ret = gate(&ctx);
        if (ret != kGoOn) {
            return ret;
        }
    }
    return UPDTPrecheckSoft(&ctx);
}
