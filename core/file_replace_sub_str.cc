#include <string.h>

#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_file_rewrite.h"

// Writes one line with every occurrence of szOld replaced; adds the number of
// replacements to *pCount. Occurrences never overlap, and the new text is not
// searched again.
static bool WriteReplaced(FILE *out, const char *line, size_t len, const char *szOld,
                          const char *szNew, int *pCount)
{
    size_t cbOld = strlen(szOld);
    size_t cbNew = strlen(szNew);
    const char *rest = line;
    size_t left = len;
    const char *hit;
    while ((hit = static_cast<const char *>(memmem(rest, left, szOld, cbOld))) != nullptr) {
        size_t before = hit - rest;
        if (fwrite(rest, 1, before, out) != before || fwrite(szNew, 1, cbNew, out) != cbNew) {
            return false;
        }
        ++*pCount;
        rest = hit + cbOld;
        left -= before + cbOld;
    }
    return fwrite(rest, 1, left, out) == left;
}

int VLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew)
{
    // An empty old text would be found again at every position, for ever.
    if (!szFile || !szOld || szOld[0] == '\0' || !szNew) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fpOld = nullptr;
    struct stat st;
    int opened = VLIBCFileRewriteOpenOld(szFile, &fpOld, &st);
    if (opened < 0) {
        return -1;
    }
    if (opened != 1) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBILineReader reader(fpOld);
    VLIBCFileRewriteScope scope;
    if (VLIBCFileRewriteBegin(&scope.rw, szFile) < 0) {
        return -1;
    }
    int count = 0;
    while (reader.Next()) {
        if (!WriteReplaced(scope.rw.fp, reader.line, reader.len, szOld, szNew, &count)) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (count == 0) {
        VLIBC_ERR_SET(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    if (reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    if (VLIBCFileRewriteCommit(&scope.rw, szFile, st.st_uid, st.st_gid, st.st_mode) < 0) {
        return -1;
    }
    return count;
}
