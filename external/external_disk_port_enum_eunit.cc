// The device names of the expansion units: the "vemo_device_list" of every
// SCSI host that carries one, in host order.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "external/vemo_external.h"

namespace {

const char kScsiHostDir[] = "/sys/class/scsi_host/";

bool DeviceOpensReadWrite(const char *szName)
{
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/dev/%s", szName);
    int fd = open(szPath, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// Appends the names of one host's list as "name ". -1 with 0xBE00 when a
// name and its blank do not fit, else the number of names appended.
int HostDeviceListAppend(const char *szList, int checkOpen, char *szBuf, int cbBuf)
{
    int nAppended = 0;
    const char *p = szList;
    for (;;) {
        char szName[32];
        int consumed = 0;
        if (sscanf(p, "/dev/%31[a-zA-Z]%n", szName, &consumed) != 1 || consumed == 0) {
            break;
        }
        p += consumed;
        if (!checkOpen || DeviceOpensReadWrite(szName)) {
            const size_t used = strlen(szBuf);
            const size_t len = strlen(szName);
            // The name, its blank and the terminator.
            if (used + len + 2 > size_t(cbBuf)) {
                VLIBC_ERR_SET(VEMO_ERR_EUNIT_BUFFER);
                return -1;
            }
            memcpy(szBuf + used, szName, len);
            szBuf[used + len] = ' ';
            szBuf[used + len + 1] = '\0';
            nAppended++;
        }
        if (*p != ',') {
            break;
        }
        p++;
    }
    return nAppended;
}

} // namespace

int VEMOExternalDiskPortEnumEunit(int checkOpen, char *szBuf, int cbBuf)
{
    if (!szBuf || cbBuf <= 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    memset(szBuf, 0, cbBuf);
    struct dirent **ppEntries = nullptr;
    const int nEntries = scandir(kScsiHostDir, &ppEntries, nullptr, alphasort);
    if (nEntries < 0) {
        return -1;
    }
    int nNames = 0;
    int ret = 0;
    for (int i = 0; i < nEntries; i++) {
        const char *szHost = ppEntries[i]->d_name;
        if (ret == 0 && strncmp(szHost, "host", 4) == 0) {
            char szInfo[512];
            snprintf(szInfo, sizeof(szInfo), "%s%s/vemo_pm_info", kScsiHostDir, szHost);
            char szList[4096] = {};
            if (VLIBCFileGetKeyValue(szInfo, "vemo_device_list", szList, sizeof(szList), 0) > 0) {
                const int n = HostDeviceListAppend(szList, checkOpen, szBuf, cbBuf);
                if (n < 0) {
                    ret = -1;
                } else {
                    nNames += n;
                }
            }
        }
        free(ppEntries[i]);
    }
    free(ppEntries);
    return ret == 0 && nNames > 0 ? 0 : -1;
}
