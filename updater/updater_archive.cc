// Moving or unpacking the system archive and the packages into the upgrade
// volume, and removing them again after a failure.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_archive.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

namespace {

constexpr char kXzPath[] = "/usr/bin/xz";
constexpr int64_t kUnpackHeadroomKB = 10240;

// The upgrade files of the volume, in the order of their removal, with the
// updater-folder file each was moved from (NULL: made, not moved).
struct Leftover {
    const char *szVolumeName;
    const char *szSourceName;
    bool isTree; // removed with "/bin/rm -rf"
};

constexpr Leftover kLeftovers[] = {
    {UPDT_ARCHIVE_UNPACKED, nullptr, false},      {UPDT_ARCHIVE_MOVED, UPDT_ARCHIVE_SRC, false},
    {UPDT_PACKAGES_DST, UPDT_PACKAGES_SRC, true}, {UPDT_INDEXDB_DST, UPDT_INDEXDB_SRC, false},
    {UPDT_HDPACK_DST, UPDT_HDPACK_SRC, false},    {UPDT_SAS_TOOL, UPDT_SAS_TOOL, true},
};

int Fail()
{
    UPDTRemoveUpgradeLeftovers();
    return -1;
}

// Unpack when the volume has room for the four sizes plus the headroom.
bool RoomToUnpack(const UPDT_PATCH_VERSION *pPatch)
{
    int64_t llSum = 0;
    if (__builtin_add_overflow(pPatch->packageExtractSize, pPatch->extractSize, &llSum) ||
        __builtin_add_overflow(llSum, pPatch->indexdbExtractSize, &llSum) ||
        __builtin_add_overflow(llSum, pPatch->vemohdpackImgExtractSize, &llSum) ||
        llSum > INT64_MAX - kUnpackHeadroomKB) {
        VLIBC_LOG(LOG_ERR, "Bad parameters %lld", static_cast<long long>(INT64_MAX));
        return false;
    }
    if (llSum <= 0) {
        VLIBC_LOG(LOG_ERR, "Bad parameters %lld", static_cast<long long>(llSum));
        return false;
    }
    struct statfs st;
    if (statfs(szUpdateVolume, &st) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to statfs %s [%m]", szUpdateVolume);
        return false;
    }
    unsigned long long ullAvailKB = static_cast<unsigned long long>(st.f_bavail) *
                                    static_cast<unsigned long long>(st.f_bsize) / 1024;
    if (ullAvailKB > static_cast<unsigned long long>(llSum + kUnpackHeadroomKB - 1)) {
        return true;
    }
    VLIBC_LOG(LOG_ERR, "Require %llu KB > free space %llu KB",
              static_cast<unsigned long long>(llSum + kUnpackHeadroomKB), ullAvailKB);
    return false;
}

// Moves the archive, or unpacks it; the archive's path in the volume goes to
// szArchive. 0 or -1.
int ArchivePlace(const UPDT_PATCH_VERSION *pPatch, bool unpack, const char *szSrc, char *szArchive,
                 size_t cbArchive)
{
    if (unpack) {
        if (!UPDTPathJoin(szArchive, cbArchive, szUpdateVolume, UPDT_ARCHIVE_UNPACKED)) {
            return -1;
        }
        VLIBC_LOG(LOG_ERR, "Decompress hda1.tgz to VemoUpgrade.tar");
        return UPDTIArchiveUnpack(kXzPath, szSrc, szArchive, pPatch->extractSize);
    }
    if (!UPDTPathJoin(szArchive, cbArchive, szUpdateVolume, UPDT_ARCHIVE_MOVED)) {
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "Move hda1.tgz to %s", UPDT_ARCHIVE_MOVED);
    if (UPDTMoveFile(szSrc, szArchive) != 0) {
        VLIBC_LOG(LOG_ERR, "UPDTExecute(/bin/mv -f %s %s) fail.", szSrc, szArchive);
        return -1;
    }
    return 0;
}

// Without "hda1.tgz" in the updater folder an earlier run of this patch
// moved it into the volume (a rename: the volume's copy is the archive
// itself, and its only copy), or unpacked it and lost the source later.
// The moved archive gets its manifest line when it has none that verifies;
// an unpacked one is trusted only with a manifest that verifies, for a run
// stopped while unpacking leaves a part of it.
bool ArchiveAlreadyInVolume()
{
    char szPath[4096];
    if (UPDTPathJoin(szPath, sizeof(szPath), szUpdateVolume, UPDT_ARCHIVE_MOVED) &&
        VLIBCFileIsRegFile(szPath)) {
        VLIBC_LOG(LOG_ERR, "%s/%s not exists, %s holds it", szUpdaterDir, UPDT_ARCHIVE_SRC, szPath);
        if (VEMOCksumCheckDir(szUpdateVolume) == 0) {
            return true;
        }
        // A part of an unpacked archive must not stay beside it.
        char szUnpacked[4096];
        if (UPDTPathJoin(szUnpacked, sizeof(szUnpacked), szUpdateVolume, UPDT_ARCHIVE_UNPACKED) &&
            UPDTExists(szUnpacked)) {
            unlink(szUnpacked);
        }
        if (UPDTIArchiveManifestWrite(VEMO_CKSUM_TOOL, szPath) == 0) {
            return true;
        }
        VLIBC_LOG(LOG_ERR, "Failed to write checksum of %s under %s", szPath, szUpdateVolume);
        return false;
    }
    if (UPDTPathJoin(szPath, sizeof(szPath), szUpdateVolume, UPDT_ARCHIVE_UNPACKED) &&
        VLIBCFileIsRegFile(szPath) && VEMOCksumCheckDir(szUpdateVolume) == 0) {
        return true;
    }
    VLIBC_LOG(LOG_ERR, "%s/%s not exists!", szUpdaterDir, UPDT_ARCHIVE_SRC);
    return false;
}

// Moves one file of the updater folder into the volume when it is there;
// failures are only logged.
void OptionalMove(const char *szSrcName, const char *szDstName)
{
    char szSrc[4096], szDst[4096];
    if (!UPDTPathJoin(szSrc, sizeof(szSrc), szUpdaterDir, szSrcName) ||
        !UPDTPathJoin(szDst, sizeof(szDst), szUpdateVolume, szDstName) || !UPDTExists(szSrc)) {
        return;
    }
    if (strcmp(szDstName, UPDT_SAS_TOOL) == 0 && UPDTExists(szDst) &&
        VLIBCExec("/bin/rm", "-rf", szDst) != 0) {
        VLIBC_LOG(LOG_ERR, "remove %s fail [%m]", szDst);
    }
    if (UPDTMoveFile(szSrc, szDst) != 0) {
        if (strcmp(szDstName, UPDT_SAS_TOOL) == 0) {
            VLIBC_LOG(LOG_ERR, "/bin/mv -f %s %s fail.", szSrc, szDst);
        } else {
            VLIBC_LOG(LOG_ERR, "mv %s to %s/%s fail.", szSrcName, szUpdateVolume, szDstName);
        }
        return;
    }
}

// One leftover. A file that was moved into the volume and whose source is
// gone from the updater folder is the only copy: it goes back there. The
// rest is removed.
void LeftoverRemove(const Leftover &item)
{
    char szPath[4096], szSource[4096];
    if (!UPDTPathJoin(szPath, sizeof(szPath), szUpdateVolume, item.szVolumeName) ||
        !UPDTExists(szPath)) {
        return;
    }
    if (item.szSourceName != nullptr &&
        UPDTPathJoin(szSource, sizeof(szSource), szUpdaterDir, item.szSourceName) &&
        !UPDTExists(szSource)) {
        if (UPDTMoveFile(szPath, szSource) != 0) {
            VLIBC_LOG(LOG_ERR, "keep %s: it cannot be moved back to %s", szPath, szSource);
        }
        return;
    }
    if (item.isTree) {
        if (VLIBCExec("/bin/rm", "-rf", szPath) != 0) {
            VLIBC_LOG(LOG_ERR, "remove %s fail [%m]", szPath);
        }
    } else if (unlink(szPath) != 0) {
        VLIBC_LOG(LOG_ERR, "unlink %s fail [%m]", szPath);
    }
}

} // namespace

int UPDTRemoveUpgradeLeftovers(void)
{
    for (const Leftover &item : kLeftovers) {
        LeftoverRemove(item);
    }
    return 0;
}

int UPDTPrepareUpgradeArchive(UPDT_PATCH_VERSION *pPatch, int isUnpack)
{
    if (!pPatch) {
        VLIBC_LOG(LOG_ERR, "Bad parameters");
        return Fail();
    }
    char szSrc[4096];
    if (!UPDTPathJoin(szSrc, sizeof(szSrc), szUpdaterDir, UPDT_ARCHIVE_SRC)) {
        return Fail();
    }
    // The volume's flush at the end counts only this step's writes.
    UPDTFsSyncBefore(szUpdateVolume);
    // Only a regular file is the archive: a pipe planted at the name would
    // hang the move's copy or the unpack.
    if (!VLIBCFileIsRegFile(szSrc)) {
        if (!ArchiveAlreadyInVolume()) {
            return Fail();
        }
    } else {
        // What an earlier run left under either name is redone from the
        // patch; a part of an unpacked archive would also take the room.
        static const char *const rgszStale[] = {UPDT_ARCHIVE_UNPACKED, UPDT_ARCHIVE_MOVED};
        for (const char *szName : rgszStale) {
            char szStale[4096];
            if (UPDTPathJoin(szStale, sizeof(szStale), szUpdateVolume, szName) &&
                UPDTExists(szStale) && unlink(szStale) != 0) {
                VLIBC_LOG(LOG_ERR, "unlink %s fail [%m]", szStale);
            }
        }
        bool unpack = isUnpack || RoomToUnpack(pPatch);
        char szArchive[4096];
        if (ArchivePlace(pPatch, unpack, szSrc, szArchive, sizeof(szArchive)) != 0) {
            return Fail();
        }
        if (UPDTIArchiveManifestWrite(VEMO_CKSUM_TOOL, szArchive) != 0) {
            VLIBC_LOG(LOG_ERR, "Failed to write checksum of %s under %s", szArchive,
                      szUpdateVolume);
            return Fail();
        }
    }

    UPDTProgressSet('C', 70);
    OptionalMove(UPDT_PACKAGES_SRC, UPDT_PACKAGES_DST);
    OptionalMove(UPDT_INDEXDB_SRC, UPDT_INDEXDB_DST);
    OptionalMove(UPDT_HDPACK_SRC, UPDT_HDPACK_DST);
    OptionalMove(UPDT_SAS_TOOL, UPDT_SAS_TOOL);
    // The moves are renames in the volume: on its disk before the run says
    // that the update is complete.
    if (UPDTFsSync(szUpdateVolume) != 0) {
        return Fail();
    }
    return 0;
}
