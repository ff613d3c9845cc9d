#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "ha/ha_log.h"
#include "ha/vemo_ha.h"

namespace {

// Whether getline's -1 came from the end of the file, not from a failed
// read (an I/O error, or no memory for a long line).
bool AtEnd(FILE *in) { return feof(in) != 0 && ferror(in) == 0; }

// Copies the rest of the input to the temporary stream; the first line goes
// to the caller's buffer. A read that fails before the end of the file fails
// the call, so the rest of the file is never dropped.
int CopyAfterFirstLine(FILE *in, FILE *out, char *szBuf, int cbBuf)
{
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len = getline(&line, &cap, in);
    int ret = 0;
    if (len >= 0) {
        snprintf(szBuf, cbBuf, "%s", line);
        while ((len = getline(&line, &cap, in)) >= 0) {
            if (fwrite(line, 1, (size_t)len, out) != (size_t)len) {
                VLIBC_ERR_SET(VLIBC_ERR_WRITE);
                ret = -1;
                break;
            }
        }
    }
    if (ret == 0 && !AtEnd(in)) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        ret = -1;
    }
    free(line);
    return ret;
}

} // namespace

int HAFileLinePop(const char *szPath, char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf <= 0 || szPath == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    FILE *in = fopen(szPath, "re");
    if (in == nullptr) {
        return -1;
    }
    char szTemp[4096];
    snprintf(szTemp, sizeof(szTemp), "%s.XXXXXX", szPath);
    int fd = mkstemp(szTemp);
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        fclose(in);
        return -1;
    }
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        close(fd);
        unlink(szTemp);
        fclose(in);
        return -1;
    }
    int ret = CopyAfterFirstLine(in, out, szBuf, cbBuf);
    fclose(in);
    bool synced = fflush(out) == 0 && fsync(fileno(out)) == 0;
    if ((fclose(out) != 0 || !synced) && ret == 0) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        ret = -1;
    }
    if (ret == 0 && rename(szTemp, szPath) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_RENAME);
        ret = -1;
    }
    if (ret != 0) {
        unlink(szTemp);
    }
    return ret;
}
