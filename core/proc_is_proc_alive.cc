/*
 * Asks VLIBCProcPs for a bare match, with no pid array; its -1 on error becomes 0 here.
 */
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VLIBCProcIsProcAlive(const char *name)
{
    if (name == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    return VLIBCProcPs(name, nullptr, 0) > 0 ? 1 : 0;
}
