#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/vlibc_err.h"
#include "ha/ha_conf.h"
#include "ha/ha_log.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"

namespace {

// The kernel's serial, at most 35 characters, one trailing line feed removed.
bool KernelSerialRead(int mode, char *szSerial)
{
    FILE *fp = fopen(
        mode == 0 ? "/proc/sys/kernel/vemo_serial" : "/proc/sys/kernel/vemo_custom_serial", "re");
    if (fp == nullptr) {
        return false;
    }
    size_t n = fread(szSerial, 1, 35, fp);
    bool ok = ferror(fp) == 0;
    fclose(fp);
    szSerial[n] = '\0';
    if (n > 0 && szSerial[n - 1] == '\n') {
        szSerial[n - 1] = '\0';
    }
    return ok;
}

} // namespace

int HAGetSN(int mode, char *szBuf, int cbBuf)
{
    HAPriorityGuard guard;
    if (szBuf == nullptr || cbBuf <= 0) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (HAConfGet(mode == 0 ? HA_CONF_HA_SN : HA_CONF_HA_SN_CUSTOM, 0, szBuf, cbBuf) == 0) {
        return 0;
    }
    HA_LOG_ERR("Failed to get HA serial number from conf.");
    char szSerial[36] = {0};
    if (!KernelSerialRead(mode, szSerial)) {
        HA_LOG_ERR("Failed to get serial number");
        return -1;
    }
    if ((int)strlen(szSerial) >= cbBuf) {
        memset(szBuf, 0, (size_t)cbBuf);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    snprintf(szBuf, (size_t)cbBuf, "%s", szSerial);
    return 0;
}
