// The pre-check's notes: what the user reads before the upgrade goes on.
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_szlist.h"
#include "updater/updater_kpl.h"
#include "updater/updater_precheck.h"
#include "updater/updater_util.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_volume.h"

namespace {

// Gathers the notes a user should read before the upgrade and stores them for the caller.
// UPDTPrecheckSoft asks the note functions in turn, where an empty string means nothing to say,
// joins the texts and writes them with "can_continue" set to "yes", so a note informs but does not
// block. kReport has two meanings here: there is something to read, or the package lists or the
// patch's version could not be had, and then no key is written.
constexpr int kReport = UPDT_PRECHECK_RESULT_REPORT;

// szId is the folder name under /var/packages and szName is what the user sees: "Chronvale" is
// looked up, "Chron Vale" is shown.
struct Package {
    const char *szId;
    const char *szName;
};

constexpr Package kIncompatible[] = {{"Pelmora", "Pelmora"}, {"Ornith", "Ornith"}};
constexpr Package kNeverSupported[] = {{"Calvex", "Calvex"},
                                       {"Trenvale", "Trenvale"},
                                       {"Chronvale", "Chron Vale"},
                                       {"Hulmark", "Hul Mark"},
                                       {"Gatrow", "Gat Row"}};

// Taking the table by reference lets the compiler deduce N, so tables of different lengths share
// this code and a new row needs no count.
template <size_t N>
void PackagesFind(const Package (&table)[N], VLIBSzList **ppList)
{
    for (const Package &pkg : table) {
        char szPath[1024];
        snprintf(szPath, sizeof(szPath), "/var/packages/%s/enabled", pkg.szId);
        // The package's folder alone is not enough: without a regular "enabled" file in it the
        // package is not listed.
        if (!VLIBCFileIsRegFile(szPath)) {
            continue;
        }
        char szItem[1024];
        snprintf(szItem, sizeof(szItem), "<li style=\"list-style-position: inside;\">%s</li>",
                 pkg.szName);
        VLIBCSzListPush(ppList, szItem);
    }
}

// The text of szKey followed by the list's items.
std::string ListNote(const UPDT_PRECHECK *pCtx, const char *szKey, const VLIBSzList *pList,
                     const char *szWhat)
{
    char szText[512];
    UPDTPrecheckText(pCtx, szKey, szText, sizeof(szText));
    char szItems[2048] = "";
    // The separator is empty because each item is already a complete list element. A failed dump
    // is only logged, and the note is still built.
    if (VLIBCSzListDump2Str(pList, "", szItems, sizeof(szItems)) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to dump %s list to string", szWhat);
    }
    return std::string(szText) + szItems + "<br>";
}

// The packages note; false when the lists cannot be had.
bool PackagesNote(const UPDT_PRECHECK *pCtx, std::string *pNote)
{
    VLIBSzList *pIncompatible = VLIBCSzListAlloc(512);
    VLIBSzList *pNever = VLIBCSzListAlloc(512);
    bool ok = pIncompatible && pNever;
    if (!ok) {
        VLIBC_LOG(LOG_ERR, "Failed to allocate list");
    } else {
        PackagesFind(kIncompatible, &pIncompatible);
        PackagesFind(kNeverSupported, &pNever);
        if (pIncompatible->nItem > 0) {
            *pNote += ListNote(pCtx, "incompatible_desc", pIncompatible, "incompatible");
        }
        if (pNever->nItem > 0) {
            *pNote += ListNote(pCtx, "never_support_desc", pNever, "never_support");
        }
    }
    VLIBCSzListFree(pIncompatible);
    VLIBCSzListFree(pNever);
    return ok;
}

std::string BreakNote(const UPDT_PRECHECK *pCtx, const char *szKey)
{
    char szText[1024];
    UPDTPrecheckText(pCtx, szKey, szText, sizeof(szText));
    return std::string(szText) + "<br>";
}

std::string TabulonNote(const UPDT_PRECHECK *pCtx)
{
    const char *szInfo = "/var/packages/Tabulon/INFO";
    if (access(szInfo, F_OK) != 0) {
        return "";
    }
    long rgNumbers[2] = {0, 0};
    // Only a leading 1 or 2 calls for the note: "2.4" gives 2 and 4 and gets it, "3.0" does not. A
    // version that cannot be read gives no note.
    if (UPDTPrecheckVersionSplit(szInfo, ".", "Scrivora", rgNumbers) < 0 ||
        (rgNumbers[0] != 1 && rgNumbers[0] != 2)) {
        return "";
    }
    return BreakNote(pCtx, VLIBCFileIsRegFile("/var/packages/Nimbrel/INFO")
                               ? "update_to_scrivora3_and_replace_cloud"
                               : "update_to_scrivora3");
}

std::string KplNote(const UPDT_PRECHECK *pCtx)
{
    if (!VEMOKplIsRunning()) {
        return "";
    }
    int ret = VEMOKplSoftCheck();
    // Only 1 produces a note; another non-zero value is logged and then treated as nothing to say.
    if (ret == 1) {
        return BreakNote(pCtx, "vrk_will_enter_incompatible_after_update_desc");
    }
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "VRK precheck softcheck error: [%d].", ret);
    }
    return "";
}

} // namespace

int CheckPackageSizeFullVolume(const UPDT_PATCH_VERSION *pPatch)
{
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    FS_PATH_FILTER filter = {"/volume", FS_PATH_FILTER_RW};
    // Stays -1 when the paths cannot be listed, so a failed enumeration brings up the volume note
    // just as a lack of room does.
    int err = -1;
    if (!pList || VEMOFSPathEnum(&filter, &pList) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", errno);
    } else {
        int internal = 0;
        bool room = false;
        for (int i = 0; i < pList->nItem; ++i) {
            const char *szPath = VLIBCSzListGet(pList, i);
            VOL_ID id = {};
            if (VEMOVolumePathParse(szPath, &id) != 1 || id.volType != VOL_TYPE_VOLUME) {
                continue;
            }
            ++internal;
            uint64_t availKiB = VEMOFSGetFSAvailSize(szPath) / 1024;
            // Both sides are taken as KiB: an extract size of 1000000 needs more than 2000000 KiB
            // free, and one such volume is enough. The cast comes before the doubling so that the
            // product is computed in 64 bits.
            if (availKiB > 2 * static_cast<uint64_t>(pPatch->packageExtractSize)) {
                room = true;
            }
        }
        if (internal > 0) {
            VLIBC_LOG(LOG_INFO, "[%s] Find [%d] internal volume, external volume count= [%d]",
                      __func__, internal, pList->nItem - internal);
        }
        err = (room || internal == 0) ? 0 : -1;
    }
    VLIBCSzListFree(pList);
    VLIBC_LOG(LOG_INFO, "%s, err=%d", "CheckPackageSizeFullVolume", err);
    return err;
}

int UPDTPrecheckSoft(const UPDT_PRECHECK *pCtx)
{
    std::string packages;
    if (!PackagesNote(pCtx, &packages)) {
        VLIBC_LOG(LOG_ERR, "soft check failed");
        return kReport;
    }
    UPDT_PATCH_VERSION patch = {};
    int err = 0;
    // Read before the notes because two of them depend on it: the volume note on the extract size
    // and the drive note on the build number.
    if (UPDTGetPatchVersion(pCtx->szDir, &patch, &err) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get patch info, errorNum = %d", err);
        VLIBC_LOG(LOG_ERR, "soft check failed");
        return kReport;
    }
    std::string volume =
        CheckPackageSizeFullVolume(&patch) < 0 ? BreakNote(pCtx, "full_volume_desc") : "";
    std::string tabulon = TabulonNote(pCtx);
    std::string kpl = KplNote(pCtx);
    std::string drive;
    // The refresh must come first, as the drive note is answered from those databases. When it
    // returns false, the drives are not asked about and the note stays empty.
    if (UPDTPrecheckDiskDbRefresh(pCtx)) {
        drive = UPDTPrecheckDriveNote(pCtx, patch.buildNumber);
    }
    // This is the order in which the user reads the notes. The cut below works from the end, so an
    // overlong reason loses the kpl note first.
    std::string reason = packages + volume + tabulon + drive + kpl;
    if (reason.size() >= 8192) {
        reason.resize(8191);
    }
    char szLeading[1024];
    UPDTPrecheckText(pCtx, "must_read_description_short", szLeading, sizeof(szLeading));
    // The three keys are set even when the reason is empty and the result is 0, so the leading
    // note is offered in both cases.
    UPDTPrecheckReasonSet("leading_note", szLeading);
    UPDTPrecheckReasonSet("can_continue", "yes");
    UPDTPrecheckReasonSet("reason", reason.c_str());
    if (reason.empty()) {
        return 0;
    }
    VLIBC_LOG(LOG_ERR, "Inform user or block update flow");
    return kReport;
}
