// Reading a disk's SMART attribute values and thresholds.
#include <fcntl.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "smartctl/vemo_smart.h"

// The format needs at least one argument here; a plain message would leave a trailing comma, which
// is why the parameter check calls syslog directly.
#define SMART_LOG_FN(fmt, ...) syslog(LOG_ERR, "%s(%d) " fmt, __func__, __LINE__, __VA_ARGS__)

int SmartValuesRead(const char *szDevPath, int fd, unsigned char *pValues)
{
    const SMART_COMMAND_INTERFACE pfnIface = VEMOSmartCommandInterfaceGet(szDevPath);
    // The SAS interface has no code for reading ATA attribute values, so such disks fail without a
    // command being sent.
    if (pfnIface == sas_command_interface) {
        return -1;
    }
    return pfnIface(fd, SMART_CMD_READ_VALUES, pValues) == 0 ? 0 : -1;
}

int SmartDataRead(const char *szDevPath, unsigned char *pValues, unsigned char *pThresholds)
{
    if (!szDevPath || !pValues) {
        syslog(LOG_ERR, "%s(%d) Bad parameter", __func__, __LINE__);
        return -1;
    }
    const int fd = open(szDevPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SMART_LOG_FN("open device %s fail", szDevPath);
        return -1;
    }
    int ret = 0;
    // A failed read is repeated once; the second call runs only if the first one failed.
    if (SmartValuesRead(szDevPath, fd, pValues) != 0 &&
        SmartValuesRead(szDevPath, fd, pValues) != 0) {
        SMART_LOG_FN("read value %s fail", szDevPath);
        ret = -1;
    } else if (pThresholds) {
        const SMART_COMMAND_INTERFACE pfnIface = VEMOSmartCommandInterfaceGet(szDevPath);
        // Thresholds are read once and must sum to 0 modulo 256. If this step fails the result is
        // -1 although pValues is already filled.
        if (pfnIface == sas_command_interface ||
            pfnIface(fd, SMART_CMD_READ_THRESHOLDS, pThresholds) == -1 ||
            SmartChecksum(pThresholds) != 0) {
            SMART_LOG_FN("read threshhold %s fail", szDevPath);
            ret = -1;
        }
    }
    close(fd);
    return ret;
}
