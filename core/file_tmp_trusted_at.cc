#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

// A yes-or-no test: a name that holds no trusted file is no failure, so the
// error state stays as the caller left it.
int VLIBCFileTmpTrustedAt(const char *szPath)
{
    const int code = VLIBCErrGet();
    const char *szFile = VLIBCErrGetFile();
    const int line = VLIBCErrGetLine();
    int fd = szPath != nullptr ? VLIBCFileTmpTrustedOpen(szPath) : -1;
    VLIBCErrSet(code, szFile, line);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    return 1;
}
