// Internal: reading a settings file line by line with one growing buffer.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

// Reads a stream with getline; closes the stream and frees the line buffer
// at the end of its scope.
struct VLIBILineReader {
    FILE *fp;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len = 0;
    bool failed = false; // reading stopped before the end of the file

    explicit VLIBILineReader(FILE *stream) : fp(stream) {}
    VLIBILineReader(const VLIBILineReader &) = delete;
    VLIBILineReader &operator=(const VLIBILineReader &) = delete;
    ~VLIBILineReader()
    {
        free(line);
        if (fp) {
            fclose(fp);
        }
    }

    // The next line, with its newline when it has one; false at the end of
    // the file or when reading fails. A line that cannot be read whole (no
    // memory for it) is a failure too, never the end of the file.
    bool Next()
    {
        len = getline(&line, &cap, fp);
        if (len < 0) {
            failed = ferror(fp) != 0 || feof(fp) == 0;
            return false;
        }
        return true;
    }
    // Whether the last Next() stopped before the end of the file; a reader
    // that left the loop early has not failed.
    bool Failed() const { return failed; }
    bool EndsWithNewline() const { return len > 0 && line[len - 1] == '\n'; }
};

// A private, NUL-terminated copy of a line for tests that write into it.
struct VLIBILineCopy {
    char *buf = nullptr;
    size_t cap = 0;

    VLIBILineCopy() = default;
    VLIBILineCopy(const VLIBILineCopy &) = delete;
    VLIBILineCopy &operator=(const VLIBILineCopy &) = delete;
    ~VLIBILineCopy() { free(buf); }

    // The copy of len bytes, NULL when memory runs out.
    char *Set(const char *text, size_t len)
    {
        if (cap < len + 1) {
            char *grown = static_cast<char *>(realloc(buf, len + 1));
            if (!grown) {
                return nullptr;
            }
            buf = grown;
            cap = len + 1;
        }
        memcpy(buf, text, len);
        buf[len] = '\0';
        return buf;
    }
};

// A quick test that lets the readers pass over most lines without copying
// them. The trimmed key of a line begins at its first character that is no
// blank, or at the one after it when that is an opening double quote; so a
// line can hold szKey only when szKey's text stands at one of these places.
inline bool VLIBILineMayHoldKey(const char *line, const char *szKey)
{
    while (*line == ' ' || *line == '\t' || *line == '\n' || *line == '\r') {
        ++line;
    }
    size_t cbKey = strlen(szKey);
    return strncmp(line, szKey, cbKey) == 0 ||
           (*line == '"' && strncmp(line + 1, szKey, cbKey) == 0);
}

// Stores the pair of a key=value line (split with VLIBCStrSepPair into the
// emptied work list *ppPair) into *ppHash. A line that does not split is
// passed over (0); -1 when the store fails.
int VLIBILineStorePair(const char *szLine, VLIBSzList **ppPair, VLIBSzHash **ppHash);
