/*
 * Turns a NULL-terminated argument list into an argv array and hands it to VLIBCPopenArgv.
 */
#include <stdarg.h>
#include <stdlib.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

FILE *VLIBCPopen(const char *path, const char *mode, const char *argument, ...)
{
    va_list ap;
    va_start(ap, argument);
    char **argv = VLIBIProcArgvBuild(path, argument, ap);
    va_end(ap);
    if (argv == nullptr) {
        return nullptr;
    }
    FILE *stream = VLIBCPopenArgv(path, mode, argv);
    // The forked child has its own copy of the array, so the parent can free it at once.
    free(argv);
    return stream;
}
