// Paths of the patch's and the volume's files.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_volume.h"

// Path helpers for joining and cutting names, checking files and volumes, flushing writes and
// comparing contents. UPDTFileSync flushes one file, while UPDTFsSync flushes the whole file
// system that holds the path. Both comparisons hand their descriptors to DescriptorsSame, which
// closes them.
bool UPDTPathJoin(char *szOut, size_t cbOut, const char *szDir, const char *szName)
{
    int cb = snprintf(szOut, cbOut, "%s/%s", szDir, szName);
    // snprintf returns the length it wanted: "/a/b" and "cde" need 8 characters, so with cbOut 8
    // the path is cut and 8 < 8 gives false.
    return cb >= 0 && static_cast<size_t>(cb) < cbOut;
}

// Gives 1 with the directory written, 0 when there is no slash, or -1 when it does not fit; szDir
// is untouched in the last two cases.
int UPDTProgramDirCut(const char *szPath, char *szDir, size_t cbDir)
{
    const char *szSlash = strrchr(szPath, '/');
    if (szSlash == nullptr) {
        return 0;
    }
    // In "/a/b/prog" the last slash is at index 4, so "/a/b" is copied; "/prog" gives an empty
    // directory.
    size_t cb = static_cast<size_t>(szSlash - szPath);
    if (cb >= cbDir) {
        return -1;
    }
    memcpy(szDir, szPath, cb);
    szDir[cb] = '\0';
    return 1;
}

bool UPDTExists(const char *szPath)
{
    struct stat st;
    // lstat looks at the link itself, so a dangling link still counts as existing.
    return lstat(szPath, &st) == 0;
}

bool UPDTVolumeArgValid(const char *szVolume)
{
    VOL_ID id;
    return szVolume != nullptr && szVolume[0] == '/' && strlen(szVolume) < sizeof(szUpdateVolume) &&
           VEMOVolumePathParse(szVolume, &id) == 1;
}

bool UPDTVolumeMounted(const char *szVolume)
{
    FS_INFO *pInfo = nullptr;
    bool mounted = VEMOFSInfoGet(szVolume, &pInfo) == 1 && pInfo != nullptr;
    VEMOFSInfoFree(pInfo);
    return mounted;
}

int UPDTFileSync(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int rc = fsync(fd);
    close(fd);
    return rc;
}

int UPDTFsSync(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "Open failed: %m");
        return -1;
    }
    int rc = syncfs(fd);
    if (rc != 0) {
        VLIBC_LOG(LOG_ERR, "Failed syncfs: %m");
    }
    close(fd);
    return rc != 0 ? -1 : 0;
}

void UPDTFsSyncBefore(const char *szPath)
{
    // The failure is logged and dropped, so the caller's step goes on.
    if (UPDTFsSync(szPath) != 0) {
        VLIBC_LOG(LOG_ERR, "%s held a write error from before this step", szPath);
    }
}

namespace {

// A read stream on a descriptor (-1 gives none).
FILE *StreamOf(int fd)
{
    FILE *fp = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    // fdopen owns the descriptor only when it succeeds; after a failure it must be closed here or
    // it leaks.
    if (fp == nullptr && fd >= 0) {
        close(fd);
    }
    return fp;
}

// True when both descriptors read the same bytes to their ends; closes both
// (either may be -1, which is never the same).
bool DescriptorsSame(int fdA, int fdB)
{
    // Both streams are made before either is judged, so a good descriptor is closed even when the
    // other is -1.
    FILE *fpA = StreamOf(fdA);
    FILE *fpB = StreamOf(fdB);
    bool same = fpA != nullptr && fpB != nullptr;
    while (same) {
        char rgA[4096], rgB[4096];
        size_t cbA = fread(rgA, 1, sizeof(rgA), fpA);
        size_t cbB = fread(rgB, 1, sizeof(rgB), fpB);
        // fread comes up short only at the end or on an error, so unequal counts mean a
        // difference; testing them first keeps memcmp within the bytes read.
        same = cbA == cbB && memcmp(rgA, rgB, cbA) == 0 && !ferror(fpA) && !ferror(fpB);
        // With same still true, both files ended together; two empty files are therefore the same.
        if (cbA == 0) {
            break;
        }
    }
    if (fpA != nullptr) {
        fclose(fpA);
    }
    if (fpB != nullptr) {
        fclose(fpB);
    }
    return same;
}

} // namespace

bool UPDTFilesSame(const char *szA, const char *szB)
{
    return DescriptorsSame(VLIBCFileRegularOpen(szA), VLIBCFileRegularOpen(szB));
}

bool UPDTFileSameAsTmp(const char *szPath, const char *szTmp)
{
    return DescriptorsSame(VLIBCFileRegularOpen(szPath), VLIBCFileTmpTrustedOpen(szTmp));
}
