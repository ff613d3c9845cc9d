// The system status dump.
#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VEMOSysStatusDump(void)
{
    int ret = VLIBCExecl(VEMO_BOOT_SYSTEM_DUMP, VLIBC_PROC_DEFAULT, "DState", nullptr);
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "VLIBCExecl(%s) failed", VEMO_BOOT_SYSTEM_DUMP);
        return ret;
    }
    return 0;
}
