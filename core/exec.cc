/*
 * Runs a program with up to four arguments through VLIBCExecl; the final nullptr ends the list
 * even when all four are given.
 */
#include "core/vlibc_proc.h"

int VLIBCExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4)
{
    return VLIBCExecl(path, VLIBC_PROC_DEFAULT, a1, a2, a3, a4, nullptr);
}
