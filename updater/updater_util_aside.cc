// Files of the boot and the factory partitions kept aside on the upgrade
// volume while their new versions are written in their places: a copy
// goes only once its file is whole on its partition again, read back from
// the disk, so that no run loses the only copy of a file it took off.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

namespace {

// The folder of the copies on the volume: false without a volume.
bool AsideRoot(const UPDT_ASIDE *pAside, std::string *pRoot)
{
    struct stat st;
    if (szUpdateVolume[0] == '\0' || stat(szUpdateVolume, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    *pRoot = std::string(szUpdateVolume) + "/" + pAside->szDir;
    return true;
}

// Flushes every folder from the volume's down to szDir, from the top: a
// folder's entry is on the disk before what it holds is counted on.
int FoldersSync(const std::string &szDir)
{
    const size_t cbTop = strlen(szUpdateVolume);
    for (size_t at = cbTop;; at = szDir.find('/', at + 1)) {
        std::string dir = szDir.substr(0, at);
        if (UPDTFileSync(dir.c_str()) != 0) {
            VLIBC_LOG(LOG_ERR, "fail to flush %s [%m]", dir.c_str());
            return -1;
        }
        if (at == std::string::npos) {
            return 0;
        }
    }
}

// Writer of UPDTAsidePutBack: "cp -af COPY NAME.new".
int CopyBackTo(const char *szNew, void *pCtx)
{
    return VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", static_cast<const char *>(pCtx), szNew,
                      NULL);
}

int WriteBack(const UPDT_ASIDE *pAside, const char *szPath, const char *szCopy)
{
    const std::string szNew = std::string(szPath) + ".new", szOld = std::string(szPath) + ".old";
    const UPDT_DURABLE_FILE file = {
        .szPath = szPath, .szNew = szNew.c_str(), .szOld = szOld.c_str()};
    const UPDT_DURABLE_ROOM room = {.cbNew = UPDTSourceSize(szCopy),
                                    .pfnKeepAside = NULL,
                                    .pCtxKeep = NULL,
                                    .pfnPutBack = NULL};
    if (room.cbNew < 0 || UPDTDurableReplaceSized(&file, pAside->szMount, &room, CopyBackTo,
                                                  const_cast<char *>(szCopy), 0) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to restore %s from %s", szPath, szCopy);
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "%s restored from %s", szPath, szCopy);
    return 0;
}

// The copies under szDir (their partial ".tmp" files left out).
void CopiesFind(const std::string &szDir, std::vector<std::string> *pCopies)
{
    DIR *pDir = opendir(szDir.c_str());
    if (pDir == NULL) {
        return;
    }
    while (struct dirent *pEnt = readdir(pDir)) {
        const std::string name = pEnt->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = szDir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            CopiesFind(path, pCopies);
        } else if (S_ISREG(st.st_mode) &&
                   (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0)) {
            pCopies->push_back(path);
        }
    }
    closedir(pDir);
}

struct COPY {
    std::string szCopy;
    std::string szPath; // the file on the partition
    bool written;
};

// A file that a run cut short left empty or missing is not there.
bool FileThere(const COPY &copy)
{
    struct stat st;
    return lstat(copy.szPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_size > 0 || UPDTSourceSize(copy.szCopy.c_str()) == 0);
}

// Writes back the copies that `how` asks for on the mounted partition.
void CopiesWriteBack(const UPDT_ASIDE *pAside, std::vector<COPY> *pCopies, UPDT_ASIDE_SETTLE how)
{
    for (COPY &copy : *pCopies) {
        const bool back = how == UPDT_ASIDE_RESTORE
                              ? !UPDTFilesSame(copy.szPath.c_str(), copy.szCopy.c_str())
                              : !FileThere(copy);
        if (back) {
            copy.written = true;
            WriteBack(pAside, copy.szPath.c_str(), copy.szCopy.c_str());
        }
    }
    UPDTFsSync(pAside->szMount);
}

// Drops the copies whose files the partition, mounted again, holds whole.
int CopiesDrop(const std::vector<COPY> &copies, UPDT_ASIDE_SETTLE how)
{
    int result = 0;
    for (const COPY &copy : copies) {
        bool drop = UPDTFilesSame(copy.szPath.c_str(), copy.szCopy.c_str());
        if (!drop && how == UPDT_ASIDE_DONE && !copy.written) {
            drop = FileThere(copy);
        }
        if (drop) {
            if (unlink(copy.szCopy.c_str()) != 0 && errno != ENOENT) {
                VLIBC_LOG(LOG_ERR, "Failed to remove %s [%m]", copy.szCopy.c_str());
                result = -1;
            }
        } else if (copy.written || how != UPDT_ASIDE_MEND || !FileThere(copy)) {
            VLIBC_LOG(LOG_ERR, "%s is not whole on its partition: its copy stays as %s",
                      copy.szPath.c_str(), copy.szCopy.c_str());
            result = -1;
        } else if (result == 0) {
            result = 1;
        }
    }
    return result;
}

} // namespace

bool UPDTAsidePath(const UPDT_ASIDE *pAside, const char *szPath, char *szCopy, size_t cbCopy)
{
    std::string root;
    const size_t cbMount = strlen(pAside->szMount);
    if (!AsideRoot(pAside, &root) || strncmp(szPath, pAside->szMount, cbMount) != 0) {
        return false;
    }
    int cb = snprintf(szCopy, cbCopy, "%s%s", root.c_str(), szPath + cbMount);
    return cb > 0 && static_cast<size_t>(cb) < cbCopy;
}

int UPDTAsideKeep(const UPDT_ASIDE *pAside, const UPDT_DURABLE_FILE *pFile)
{
    char szCopy[1024];
    if (!UPDTAsidePath(pAside, pFile->szPath, szCopy, sizeof(szCopy))) {
        VLIBC_LOG(LOG_ERR, "Failed to keep %s: no upgrade volume", pFile->szPath);
        return -1;
    }
    if (UPDTExists(szCopy)) {
        return 0;
    }
    const std::string szTmp = std::string(szCopy) + ".tmp";
    std::string szDir = szCopy;
    szDir.erase(szDir.rfind('/'));
    if (VLIBCExecl("/bin/mkdir", VLIBC_PROC_KEEP_DIR, "-p", szDir.c_str(), NULL) != 0 ||
        VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", pFile->szPath, szTmp.c_str(), NULL) !=
            0 ||
        UPDTFileSync(szTmp.c_str()) != 0 || rename(szTmp.c_str(), szCopy) != 0 ||
        FoldersSync(szDir) != 0) {
        unlink(szTmp.c_str());
        VLIBC_LOG(LOG_ERR, "Failed to keep %s as %s [%m]", pFile->szPath, szCopy);
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "%s is kept as %s", pFile->szPath, szCopy);
    return 0;
}

int UPDTAsidePutBack(const UPDT_ASIDE *pAside, const UPDT_DURABLE_FILE *pFile)
{
    char szCopy[1024];
    if (!UPDTAsidePath(pAside, pFile->szPath, szCopy, sizeof(szCopy)) || !UPDTExists(szCopy)) {
        return -1;
    }
    return WriteBack(pAside, pFile->szPath, szCopy);
}

int UPDTAsideSettle(const UPDT_ASIDE *pAside, UPDT_ASIDE_SETTLE how)
{
    std::string root;
    std::vector<std::string> found;
    if (!AsideRoot(pAside, &root)) {
        return 0;
    }
    CopiesFind(root, &found);
    if (found.empty()) {
        return 0;
    }
    std::vector<COPY> copies;
    for (const std::string &szCopy : found) {
        copies.push_back({szCopy, pAside->szMount + szCopy.substr(root.size()), false});
    }
    if (pAside->pfnLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount %s: the copies stay in %s", pAside->szMount,
                  root.c_str());
        return -1;
    }
    CopiesWriteBack(pAside, &copies, how);
    // Read back from the disk: a write it acknowledged and dropped counts
    // for nothing.
    pAside->pfnUnlock();
    if (pAside->pfnLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount %s: the copies stay in %s", pAside->szMount,
                  root.c_str());
        return -1;
    }
    int result = CopiesDrop(copies, how);
    pAside->pfnUnlock();
    if (result == 0) {
        UPDTFsSync(szUpdateVolume);
    }
    return result;
}
