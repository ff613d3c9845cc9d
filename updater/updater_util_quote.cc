// Command lines for the shell that outside words cannot change: every word
// inserted goes in single quotes.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "updater/updater_util.h"

namespace {

// Appends to a bounded output; remembers when something did not fit.
struct LineBuilder {
    char *out;
    size_t cbOut;
    // Bytes written so far, without the terminator.
    size_t len = 0;
    bool overflow = false;

    void Append(const char *text, size_t cb)
    {
        // A piece goes in whole or not at all, with a byte left for the terminator: at len 5 of 8,
        // two bytes fit and three do not. Once set, overflow refuses later pieces too, so a
        // shorter one cannot follow a gap.
        if (overflow || len + cb >= cbOut) {
            overflow = true;
            return;
        }
        memcpy(out + len, text, cb);
        len += cb;
        out[len] = '\0';
    }
    void Append(const char *text) { Append(text, strlen(text)); }
};

void AppendQuoted(LineBuilder &line, const char *word)
{
    line.Append("'", 1);
    for (const char *p = word; *p != '\0'; p++) {
        if (*p == '\'') {
            // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped
            // quote added and the quoting reopened: it's becomes 'it'\''s'.
            line.Append("'\\''", 4);
        } else {
            line.Append(p, 1);
        }
    }
    line.Append("'", 1);
}

} // namespace

// Returns the quoted length without the terminator; an empty word gives two quotes and 2, so it
// still reaches the shell as an argument.
int UPDTShellQuote(const char *szWord, char *szOut, int cbOut)
{
    if (szWord == nullptr || szOut == nullptr || cbOut < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    LineBuilder line{szOut, static_cast<size_t>(cbOut)};
    szOut[0] = '\0';
    AppendQuoted(line, szWord);
    if (line.overflow) {
        szOut[0] = '\0';
        VLIBC_ERR_SET(VLIBC_ERR_BUFFER);
        return -1;
    }
    return static_cast<int>(line.len);
}

// Knows %s, %d and %% only. Since %s brings its own quotes, the format must not put any around it.
int UPDTCmdFormat(char *szOut, int cbOut, const char *szFormat, ...)
{
    if (szOut == nullptr || cbOut < 1 || szFormat == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    LineBuilder line{szOut, static_cast<size_t>(cbOut)};
    // An empty format appends nothing, so this line is what terminates its result.
    szOut[0] = '\0';
    va_list args;
    va_start(args, szFormat);
    bool badFormat = false;
    for (const char *p = szFormat; *p != '\0' && !badFormat; p++) {
        if (*p != '%') {
            line.Append(p, 1);
            continue;
        }
        p++;
        if (*p == 's') {
            const char *word = va_arg(args, const char *);
            if (word == nullptr) {
                badFormat = true;
            } else {
                AppendQuoted(line, word);
            }
        } else if (*p == 'd') {
            // Room for the longest 32-bit value, -2147483648: 11 characters and the terminator.
            char number[16];
            snprintf(number, sizeof number, "%d", va_arg(args, int));
            line.Append(number);
        } else if (*p == '%') {
            line.Append("%", 1);
        } else {
            badFormat = true;
        }
    }
    va_end(args);
    if (badFormat) {
        // Emptied so that a half-built command is not left for the caller to run.
        szOut[0] = '\0';
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (line.overflow) {
        szOut[0] = '\0';
        VLIBC_ERR_SET(VLIBC_ERR_BUFFER);
        return -1;
    }
    return static_cast<int>(line.len);
}
