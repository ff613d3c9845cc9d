// Utilities shared by the high-availability part: bounded formatting, the
// local host name, environment variables, interface names, the wait.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "ha/ha_lock.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"

namespace {

// Provides small services that are mostly independent of each other. Bounded formatting reports
// cut text as an error, and waiting goes through a replaceable function pointer that starts as the
// real sleep. The local host name comes from a saved file if one can be read, else from
// HANetLnxGetHostname.
void RealSleep(unsigned seconds) { sleep(seconds); }

// The first line of a host-name file as read, or "" when it cannot be opened.
bool ReadNameFile(FILE *fp, char *szName)
{
    if (fp == nullptr) {
        return false;
    }
    bool read = fgets(szName, 64, fp) != nullptr;
    fclose(fp);
    return read && szName[0] != '\0';
}

} // namespace

// Must point to a function at all times, because HASleep calls straight through it.
void (*HASleepHook)(unsigned seconds) = RealSleep;

void HASleep(unsigned seconds) { HASleepHook(seconds); }

void HALog(int priority, const char *szFormat, ...)
{
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list ap;
    va_start(ap, szFormat);
    vsyslog(priority, szFormat, ap);
    va_end(ap);
}

// vsnprintf returns the length that the whole text needs. With cbBuf 8, seven characters fit and
// return 7, while eight return -1 and leave a cut text. A cbBuf of 0 or less writes nothing and
// returns -1.
int HASnprintf(char *szBuf, int cbBuf, const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    int len = vsnprintf(szBuf, cbBuf > 0 ? (size_t)cbBuf : 0, szFormat, ap);
    va_end(ap);
    return len < 0 || len >= cbBuf ? -1 : len;
}

// Text beyond 4095 bytes is cut without notice.
std::string HAStringPrintf(const char *szFormat, ...)
{
    char szText[4096] = {0};
    va_list ap;
    va_start(ap, szFormat);
    vsnprintf(szText, sizeof(szText), szFormat, ap);
    va_end(ap);
    return szText;
}

// Returns 0 when set, 1 when unset (value cleared), and -1 for an empty name or a value of 4096
// bytes or more, leaving value unchanged.
int HAGetEnv(const std::string &name, std::string &value)
{
    if (name.empty()) {
        HA_LOG_ERR("Bad parameter");
        return -1;
    }
    const char *szValue = getenv(name.c_str());
    if (szValue == nullptr) {
        value.clear();
        return 1;
    }
    char szCopy[4096];
    if (HASnprintf(szCopy, sizeof(szCopy), "%s", szValue) < 0) {
        HA_LOG_ERR("Failed to do HASnprintf");
        return -1;
    }
    value = szCopy;
    return 0;
}

int HAIfTypeGet(const char *szName)
{
    if (szName == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return HA_IF_OTHER;
    }
    const struct {
        const char *szPrefix;
        int type;
    } kPrefixes[] = {{"eth", HA_IF_ETH},
                     {"ntb_eth", HA_IF_ETH},
                     {"bond", HA_IF_BOND},
                     {"ovs_eth", HA_IF_OVS_ETH},
                     {"ovs_bond", HA_IF_OVS_BOND}};
    // No prefix in the table begins another, so its order is free. "ntb_eth0" needs its own entry
    // because it does not start with "eth".
    for (const auto &p : kPrefixes) {
        if (strncmp(szName, p.szPrefix, strlen(p.szPrefix)) == 0) {
            return p.type;
        }
    }
    return HA_IF_OTHER;
}

int HAIfIdGet(const char *szName, HA_IF_ID *pId)
{
    if (szName == nullptr || pId == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    pId->type = HAIfTypeGet(szName);
    if (pId->type == HA_IF_OTHER) {
        VLIBC_ERR_SET(HA_ERR_IF_TYPE);
        return -1;
    }
    // Skips up to eight lowercase letters or underscores, just enough for "ovs_bond", then reads a
    // number at most two characters wide: "ovs_eth12" gives 12.
    if (sscanf(szName, "%*8[a-z_]%2d", &pId->index) != 1) {
        HA_LOG_ERR("Failed to get index from %s", szName);
        return -1;
    }
    return 0;
}

// szBuf must hold at least 64 bytes; 1 means success.
int HAGetLocalHostname(char *szBuf)
{
    if (szBuf == nullptr) {
        HA_LOG_ERR("Bad parameter.");
        return -1;
    }
    char szName[64] = {0};
    const char *szTmpName = "/tmp/.ha.hostname.original";
    FILE *fp = VLIBCFileTmpTrustedAt(szTmpName) == 1 ? fopen(szTmpName, "re") : nullptr;
    // The second file is tried only when the first is not opened. A first file that opens but is
    // empty leads straight to HANetLnxGetHostname.
    if (fp == nullptr) {
        fp = fopen("/var/lib/ha/ha.hostname.original", "re");
    }
    if (ReadNameFile(fp, szName)) {
        snprintf(szBuf, 64, "%s", szName);
        return 1;
    }
    int ret = HANetLnxGetHostname(szBuf);
    if (ret != 1) {
        HA_LOG_ERR("Failed to get hostname.[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                   VLIBCErrGetLine());
    }
    return ret;
}

std::string HALocalHostnameString()
{
    char szName[64] = {0};
    if (HAGetLocalHostname(szName) != 1) {
        HA_LOG_ERR("Failed to get hostname.");
    }
    return szName;
}

// A leading '-' is refused because an argument vector would take it for an option. The explicit
// ranges do not depend on the locale: "node-1" passes, "node.1" and "node_1" fail.
int HAHostnameIsWord(const char *szName)
{
    if (szName == nullptr || szName[0] == '\0' || szName[0] == '-') {
        return 0;
    }
    for (const char *p = szName; *p != '\0'; ++p) {
        bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        if (!letter && !(*p >= '0' && *p <= '9') && *p != '-') {
            return 0;
        }
    }
    return 1;
}
