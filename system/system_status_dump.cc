// The system status dump.
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "system/vemo_system.h"

// Runs the dump tool with "DState" as its argument; a negative result is logged and returned,
// others become 0.
int VEMOSysStatusDump(void)
{
    int ret = VLIBCExecl(VEMO_SYSTEM_DUMP, VLIBC_PROC_DEFAULT, "DState", nullptr);
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "VLIBCExecl(%s) failed", VEMO_SYSTEM_DUMP);
        return ret;
    }
    return 0;
}
