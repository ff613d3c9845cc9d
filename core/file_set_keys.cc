#include <errno.h>
#include <string.h>

#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_file_rewrite.h"
#include "core/vlibc_str.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

// The key of a pair line, taken from a trimmed copy: the trimmed text before
// its first '=', or the whole trimmed line when it holds no '=' (a line
// holding only a key is that key's line). NULL for comments and lines without
// a key; the old line is then copied unchanged.
static char *LineKey(char *copy)
{
    VLIBCStrTrimSpace(copy, nullptr);
    if (copy[0] == '#' || copy[0] == ';') {
        return nullptr;
    }
    char *eq = strchr(copy, '=');
    if (eq) {
        *eq = '\0';
        VLIBCStrTrimSpace(copy, nullptr);
    }
    return copy[0] != '\0' ? copy : nullptr;
}

// Handles one old line: dropped for a key of pDelete, rewritten for a key of
// pSet, else copied. Adds the lines dropped or rewritten to *pCount.
static int MoveLine(FILE *out, const VLIBILineReader &reader, char *key, VLIBSzHash *pSet,
                    VLIBSzHash *pDelete, const char *szFormat, int *pCount)
{
    if (key && pDelete && VLIBCSzHashGetValue(pDelete, key)) {
        if (!VLIBCSzHashRemoveKey(pDelete, key)) {
            VLIBC_LOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key);
            return -1;
        }
        ++*pCount;
        return 0;
    }
    const char *value = key ? VLIBCSzHashGetValue(pSet, key) : nullptr;
    if (value) {
        if (fprintf(out, szFormat, key, value) < 0) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
        if (!VLIBCSzHashRemoveKey(pSet, key)) {
            VLIBC_LOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key);
            return -1;
        }
        ++*pCount;
        return 0;
    }
    if (fwrite(reader.line, 1, reader.len, out) != static_cast<size_t>(reader.len)) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}

// Appends the keys of pSet the file did not hold, in the hash's slot order.
static int AppendKeys(FILE *out, VLIBSzHash *pSet, const char *szFormat, bool needNewline,
                      int *pCount)
{
    VLIBSzList *keys = VLIBCSzListAlloc(1024);
    if (!keys || VLIBCSzHashEnumKey(pSet, &keys) < 0) {
        VLIBC_LOG(LOG_ERR, "VLIBCSzHashEnumKey() failed!");
        VLIBCSzListFree(keys);
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < keys->nItem && ret == 0; ++i) {
        const char *key = VLIBCSzListGet(keys, i);
        if (key[0] == '\0') {
            continue;
        }
        if ((needNewline && fputc('\n', out) == EOF) ||
            fprintf(out, szFormat, key, VLIBCSzHashGetValue(pSet, key)) < 0) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            ret = -1;
        }
        needNewline = false;
        ++*pCount;
    }
    VLIBCSzListFree(keys);
    return ret;
}

int VLIBCFileSetKeys(const char *szFile, VLIBSzHash *pSet, VLIBSzHash *pDelete,
                     const char *szFormat)
{
    if (!szFile || !pSet) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (!szFormat) {
        szFormat = VLIBC_FILE_PAIR_FORMAT;
    }
    if (!VLIBCFileCheckFormat(szFormat)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fpOld = nullptr;
    struct stat st;
    if (VLIBCFileRewriteOpenOrNew(szFile, &fpOld, &st) < 0) {
        return -1;
    }
    VLIBILineReader reader(fpOld);
    VLIBCFileRewriteScope scope;
    if (VLIBCFileRewriteBegin(&scope.rw, szFile) < 0) {
        return -1;
    }
    VLIBILineCopy copy;
    int count = 0;
    bool lastLacksNewline = false;
    while (fpOld && reader.Next()) {
        lastLacksNewline = !reader.EndsWithNewline();
        char *test = copy.Set(reader.line, reader.len);
        if (!test) {
            VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        }
        if (!test ||
            MoveLine(scope.rw.fp, reader, LineKey(test), pSet, pDelete, szFormat, &count) < 0) {
            VLIBC_LOG(LOG_ERR, "VLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s",
                      reader.line, szFormat);
            return -1;
        }
    }
    if (fpOld && reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (pSet->nItem > 0 && AppendKeys(scope.rw.fp, pSet, szFormat, lastLacksNewline, &count) < 0) {
        return -1;
    }
    if (VLIBCFileRewriteCommit(&scope.rw, szFile, st.st_uid, st.st_gid, st.st_mode) < 0) {
        if (VLIBCErrGet() == VLIBC_ERR_RENAME) {
            VLIBC_LOG(LOG_ERR, "file set keys rename fail %d [%m]", errno);
        }
        return -1;
    }
    return count;
}
