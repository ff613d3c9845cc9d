#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_file_rewrite.h"

// A missing file is created holding only the pair. The name is created
// exclusively and never through a symbolic link, so a link planted at a fixed
// name in a shared directory cannot redirect the write; a file left half
// written by a failure is removed again.
static int CreateWithPair(const char *szFile, const char *szKey, const char *szValue,
                          const char *szFormat)
{
    int fd = open(szFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    FILE *fp = fdopen(fd, "w");
    if (!fp) {
        close(fd);
        unlink(szFile);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    bool ok = fprintf(fp, szFormat, szKey, szValue) >= 0 && fflush(fp) == 0 && fsync(fd) == 0;
    if (fclose(fp) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(szFile);
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    return 1;
}

// Writes the new pair in place of a matching line, keeping the key as the
// line writes it: the text before its first '=', or the whole line without
// its newline when it holds no '='.
static bool WriteReplacement(FILE *out, char *line, const char *szValue, const char *szFormat)
{
    char *end = strchr(line, '=');
    if (!end) {
        end = line + strlen(line);
        if (end > line && end[-1] == '\n') {
            --end;
        }
    }
    *end = '\0';
    return fprintf(out, szFormat, line, szValue) >= 0;
}

int VLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                         const char *szFormat)
{
    if (!szFile || !szKey || szKey[0] == '\0' || !szValue) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (!szFormat) {
        szFormat = VLIBC_FILE_PAIR_FORMAT;
    }
    FILE *fpOld = nullptr;
    struct stat st;
    int opened = VLIBCFileRewriteOpenOld(szFile, &fpOld, &st);
    if (opened < 0) {
        return -1;
    }
    if (opened == 0) {
        return CreateWithPair(szFile, szKey, szValue, szFormat);
    }
    VLIBILineReader reader(opened == 1 ? fpOld : nullptr);
    VLIBCFileRewriteScope scope;
    if (VLIBCFileRewriteBegin(&scope.rw, szFile) < 0) {
        return -1;
    }
    FILE *out = scope.rw.fp;
    VLIBILineCopy copy;
    bool replaced = false;
    bool lastLacksNewline = false;
    while (reader.fp && reader.Next()) {
        lastLacksNewline = !reader.EndsWithNewline();
        bool match = false;
        if (VLIBILineMayHoldKey(reader.line, szKey)) {
            char *test = copy.Set(reader.line, reader.len);
            if (!test) {
                VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
                return -1;
            }
            match = VLIBILineKeyMatch(test, szKey);
        }
        bool ok = true;
        if (match) {
            if (!replaced) {
                ok = WriteReplacement(out, reader.line, szValue, szFormat);
                replaced = true;
            }
        } else {
            ok = fwrite(reader.line, 1, reader.len, out) == static_cast<size_t>(reader.len);
        }
        if (!ok) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (reader.fp && reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (!replaced) {
        if (lastLacksNewline && fputc('\n', out) == EOF) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
        if (fprintf(out, szFormat, szKey, szValue) < 0) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (VLIBCFileRewriteCommit(&scope.rw, szFile, st.st_uid, st.st_gid, st.st_mode) < 0) {
        return -1;
    }
    return 1;
}
