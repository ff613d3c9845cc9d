// A disk's temperature, read the cheapest way the disk supports.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"
#include "smartctl/vemo_smart.h"

namespace {

// Highest reading VEMODiskTemperatureGet passes on: 200 is returned as it is, 201 becomes 0.
// Values from the cache file are not held to it.
const int kMaxTemperature = 200;
const unsigned char kTemperaturePage = 0x0D;

// SCSI disks: byte 9 of the temperature log page.
int ScsiTemperatureGet(const char *szDevPath)
{
    const int fd = open(szDevPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "open %s failed.", szDevPath);
        return -1;
    }
    unsigned char page[SMART_BLOCK_SIZE] = {};
    int temperature = -1;
    if (sas_command_interface(fd, SMART_CMD_LOG_TEMPERATURE, page) != 0) {
        VLIBC_LOG(LOG_ERR, "sas_command_interface get temp failed.");
    } else if (page[9] != 0) {
        temperature = page[9];
    } else if ((page[0] & 0x3F) == kTemperaturePage) {
        // A zero in byte 9 is a real reading only if the page code, the low six bits of byte 0,
        // names the temperature page: 0x4D masks to 0x0D and gives 0 degrees. A non-zero byte 9 is
        // taken without this test.
        temperature = 0;
    } else {
        VLIBC_LOG(LOG_ERR, "Invaild SMART log page: %x", page[0] & 0x3F);
    }
    close(fd);
    return temperature;
}

// ATA disks: attribute 194, else 190, of the values block. Its byte sum is
// not checked: drives that get it wrong still report their temperature.
int SmartTemperatureGet(const char *szDevPath)
{
    unsigned char values[SMART_BLOCK_SIZE] = {};
    if (SmartDataRead(szDevPath, values, nullptr) != 0) {
        VLIBC_LOG(LOG_ERR, "read value %s fail", szDevPath);
        return -1;
    }
    const int temperature = SmartTemperatureAttribGet(values);
    return temperature != -1 ? temperature : SmartAirflowTemperatureAttribGet(values);
}

// Tries the sources in a fixed order and stops at the first that answers: the debug value, then
// SCT, then the log page or SMART attributes, chosen by protocol. A -1 from SCT means try the next
// source; a -1 from the last one goes to the caller.
int TemperatureRead(const char *szDevPath)
{
    int temperature = -1;
    if (VEMODiskStatusDebugTempGet(szDevPath, &temperature) == 1) {
        return temperature;
    }
    temperature = VEMODiskSctTemperatureGet(szDevPath);
    if (temperature != -1) {
        return temperature;
    }
    if (VEMODiskScsiProtocolGet(szDevPath) == 2) {
        return ScsiTemperatureGet(szDevPath);
    }
    return SmartTemperatureGet(szDevPath);
}

} // namespace

int VEMODiskTemperatureGet(const char *szDevPath)
{
    // Tested before any read, so a disk that is not running or is being erased gets no temperature
    // command from here. Any answer but 1 from VEMODiskIsRunning, an error included, counts as not
    // running.
    if (!szDevPath || VEMODiskIsRunning(szDevPath) != 1 ||
        VEMODiskIsSecureErasing(szDevPath) == 1) {
        return -1;
    }
    const int temperature = TemperatureRead(szDevPath);
    return temperature > kMaxTemperature ? 0 : temperature;
}

int VEMODiskTemperatureCacheGet(const char *szName)
{
    if (!szName) {
        VLIBC_LOG(LOG_ERR, "Device Path shouldn't be NULL");
        return -1;
    }
    char szPath[512];
    snprintf(szPath, sizeof(szPath), VEMO_DISK_CACHE_DIR "/%s/temperature", szName);
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        return -1;
    }
    char szLine[64];
    int temperature = -1;
    // A first line of "41" gives 41; an empty file or a line that does not start with a number
    // gives -1, as a missing file does.
    if (!VLIBCProcFgets(szLine, sizeof(szLine), fp) || sscanf(szLine, "%d", &temperature) != 1) {
        temperature = -1;
    }
    fclose(fp);
    return temperature;
}
