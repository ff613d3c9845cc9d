/*
 * Gathers variable arguments into an argv array and runs the program through VLIBCProcExecReport.
 */
#include <stdlib.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VLIBCExecl(const char *path, int options, const char *argument, ...)
{
    va_list ap;
    va_start(ap, argument);
    // Built before the fork: the child only executes.
    char **argv = VLIBIProcArgvBuild(path, argument, ap);
    // Ends the list before the null test, so both outcomes close it.
    va_end(ap);
    if (argv == nullptr) {
        return -1;
    }
    int code = VLIBCProcExecReport(path, options, argv, nullptr);
    // One free releases the array; the argument strings are not freed separately.
    free(argv);
    return code;
}
