#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"

int VLIBCErrorLogSet(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fp = fopen(path, "a+e");
    if (fp == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    // A line counts as written only once it reached the disk: a failed
    // flush, sync or close fails like a failed write.
    if (fputs(text, fp) < 0 || fputc('\n', fp) == EOF) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        fclose(fp);
        return -1;
    }
    if (fflush(fp) != 0 || fsync(fileno(fp)) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        fclose(fp);
        return -1;
    }
    if (fclose(fp) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}
