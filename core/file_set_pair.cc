#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_file_rewrite.h"

// The whole file is written from the hash through the temporary file like
// every other settings rewrite, so a failure or a crash never leaves a
// truncated settings file behind. An existing file keeps its owner and mode;
// a missing one is created 0644 for the process's real user and group.
int VLIBCFileSetPair(const char *szFile, VLIBSzHash *pHash, const char *szFormat)
{
    if (!szFile || !pHash) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fpOld = nullptr;
    struct stat st;
    if (VLIBCFileRewriteOpenOrNew(szFile, &fpOld, &st) < 0) {
        return -1;
    }
    if (fpOld) {
        fclose(fpOld);
    }
    VLIBCFileRewriteScope scope;
    if (VLIBCFileRewriteBegin(&scope.rw, szFile) < 0 ||
        VLIBCFileHash2File(scope.rw.fp, nullptr, pHash, szFormat) < 0 ||
        VLIBCFileRewriteCommit(&scope.rw, szFile, st.st_uid, st.st_gid, st.st_mode) < 0) {
        return -1;
    }
    return 0;
}
