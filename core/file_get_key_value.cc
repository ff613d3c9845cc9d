/*
 * Looks up one key in a file of key=value lines. VLIBCFileGetKeyValue opens the file and the
 * stream variant scans it, holding the chosen value in a copy until the read is known to have
 * succeeded. The result is the value's size with its NUL, 0 when there is no value, or -1 on
 * failure.
 */
#include <stdlib.h>
#include <string.h>

#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"

// The value of a matching line: the rest after its first '=' up to the
// newline, trimmed; NULL when there is nothing after the '='.
static char *LineValue(char *line)
{
    char *cursor = line;
    if (!VLIBCStrSepNonEmpty(&cursor, "=")) {
        return nullptr;
    }
    char *value = VLIBCStrSepNonEmpty(&cursor, "\n");
    if (!value) {
        return nullptr;
    }
    VLIBCStrTrimSpace(value, nullptr);
    return value;
}

static bool ArgumentsOk(const char *szKey, const char *szValue, int cbValue, int flags)
{
    // A null szValue is allowed only with a cbValue of 0, which asks for the size alone.
    return flags >= 0 && szKey && szKey[0] != '\0' && (szValue || cbValue == 0) && cbValue >= 0;
}

int VLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                         int flags)
{
    if (!szFile || !ArgumentsOk(szKey, szValue, cbValue, flags)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    return VLIBCFileGetKeyValueStream(fp, szKey, szValue, cbValue, flags);
}

int VLIBCFileGetKeyValueStream(FILE *fp, const char *szKey, char *szValue, int cbValue, int flags)
{
    VLIBILineReader reader(fp);
    if (!fp || !ArgumentsOk(szKey, szValue, cbValue, flags)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    VLIBILineCopy copy;
    VLIBILineCopy taken; // the value taken so far
    bool haveValue = false;
    while (reader.Next()) {
        if (!VLIBILineMayHoldKey(reader.line, szKey)) {
            continue;
        }
        // The key test gets a copy, so LineValue still finds the line as it was read.
        char *test = copy.Set(reader.line, reader.len);
        if (!test) {
            VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
            return -1;
        }
        if (!VLIBILineKeyMatch(test, szKey)) {
            continue;
        }
        char *value = LineValue(reader.line);
        // A matching line without a value does not clear one taken earlier.
        if (value) {
            if (!taken.Set(value, strlen(value))) {
                VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
                return -1;
            }
            haveValue = true;
        }
        // Without VLIBC_FILE_GET_LAST the first matching line ends the search, even if it has no
        // value. With it, later values replace earlier ones.
        if (!(flags & VLIBC_FILE_GET_LAST)) {
            break;
        }
    }
    // A read error is no proof that the key is absent.
    if (reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    if (!haveValue) {
        VLIBC_ERR_SET(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    // "yes" gives 4, so a buffer of 4 bytes is just enough. Nothing is copied when the value does
    // not fit.
    int size = static_cast<int>(strlen(taken.buf)) + 1;
    if (szValue) {
        if (size > cbValue) {
            VLIBC_ERR_SET(VLIBC_ERR_BUFFER);
            return -1;
        }
        memcpy(szValue, taken.buf, size);
    }
    return size;
}
