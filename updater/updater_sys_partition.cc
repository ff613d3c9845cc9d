// Room on the system partition: the RAID device's size, or the partition
// listing of "/sbin/sfdisk" with the resizeable-layout rule.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "updater/updater_space.h"

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// The next field of a listing line: skips blanks, then returns the field's
// start and moves *pszCursor to the character after it (blank, newline or
// NUL). NULL when the line has no further field.
const char *FieldNext(const char **pszCursor, size_t *pcbField)
{
    const char *sz = *pszCursor;
    while (IsBlank(*sz)) {
        sz++;
    }
    const char *szEnd = sz;
    while (*szEnd && !IsBlank(*szEnd) && *szEnd != '\n') {
        szEnd++;
    }
    if (szEnd == sz) {
        return nullptr;
    }
    *pszCursor = szEnd;
    *pcbField = static_cast<size_t>(szEnd - sz);
    return sz;
}

// A field that is a number in `base` from its first to its last character.
bool FieldNumber(const char *szField, size_t cbField, int base, int64_t *pll)
{
    char szNum[32];
    if (cbField >= sizeof(szNum)) {
        return false;
    }
    memcpy(szNum, szField, cbField);
    szNum[cbField] = '\0';
    char *szEnd = nullptr;
    errno = 0;
    long long ll = strtoll(szNum, &szEnd, base);
    if (szEnd == szNum || *szEnd != '\0' || errno == ERANGE) {
        return false;
    }
    *pll = ll;
    return true;
}

int PartitionNumber(int iBase) { return VLIBCConfAliVxr() ? iBase + 4 : iBase; }

// The RAID device's size in KiB, -1 when it cannot be had.
int64_t RaidRoomKB()
{
    int fd = open(UPDT_RAID_SYS_DEVICE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to open [%s]", UPDT_RAID_SYS_DEVICE);
        return -1;
    }
    uint64_t ullBytes = 0;
    int ret = ioctl(fd, BLKGETSIZE64, &ullBytes);
    close(fd);
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
        return -1;
    }
    return static_cast<int64_t>(ullBytes / 1024);
}

// The system partition of "/dev/sda" in KiB, -1 when it cannot be had.
int64_t SdaRoomKB()
{
    int iPart = PartitionNumber(1);
    int64_t llStart = 0, llTypeId = 0;
    int64_t llSectors = RCPartitionConfigs(iPart, "/dev/sda", &llStart, &llTypeId);
    if (llSectors < 0) {
        VLIBC_LOG(LOG_ERR, "RCPartitionConfigs(/dev/sda%d) failed", iPart);
        return -1;
    }
    if (UPDTSysPartitionIsResizeable(llSectors) == 1) {
        return UPDT_SYS_PART_RESIZEABLE_KB;
    }
    return llSectors / 2;
}

} // namespace

int UPDTIPartitionLineParse(const char *szLine, int64_t *pllStart, int64_t *pllSectors,
                            int64_t *pllTypeId)
{
    const char *szCursor = szLine;
    const char *rgszField[5];
    size_t rgcbField[5];
    for (int i = 0; i < 5; i++) {
        rgszField[i] = FieldNext(&szCursor, &rgcbField[i]);
        if (!rgszField[i]) {
            return -1;
        }
    }
    // The type id must be followed by a blank (the system name comes next).
    if (!IsBlank(*szCursor)) {
        return -1;
    }
    int64_t llStart = 0, llSectors = 0, llTypeId = 0;
    if (!FieldNumber(rgszField[1], rgcbField[1], 10, &llStart) ||
        !FieldNumber(rgszField[3], rgcbField[3], 10, &llSectors) ||
        !FieldNumber(rgszField[4], rgcbField[4], 16, &llTypeId)) {
        return -1;
    }
    *pllStart = llStart;
    *pllSectors = llSectors;
    *pllTypeId = llTypeId;
    return 0;
}

int64_t RCPartitionConfigs(int iPart, const char *szDev, int64_t *pllStart, int64_t *pllTypeId)
{
    if (iPart <= 0 || !szDev || !pllStart || !pllTypeId) {
        return -1;
    }
    if (strncmp(szDev, "/dev/", 5) == 0) {
        szDev += 5;
    }
    char szPartArg[64], szDevArg[64];
    int cbPart = snprintf(szPartArg, sizeof(szPartArg), "-N%d", iPart);
    int cbDev = snprintf(szDevArg, sizeof(szDevArg), "/dev/%s", szDev);
    if (cbPart < 0 || cbDev < 0 || static_cast<size_t>(cbDev) >= sizeof(szDevArg)) {
        return -1;
    }
    FILE *pStream = VLIBCPopen(UPDT_SFDISK_PATH, "r", "-l", "-uS", szPartArg, szDevArg, nullptr);
    if (!pStream) {
        return -1;
    }
    char szLine[256];
    int64_t llStart = 0, llSectors = -1, llTypeId = 0;
    if (VLIBCProcFgets(szLine, sizeof(szLine), pStream) &&
        UPDTIPartitionLineParse(szLine, &llStart, &llSectors, &llTypeId) == 0) {
        *pllStart = llStart;
        *pllTypeId = llTypeId;
    } else {
        llSectors = -1;
    }
    VLIBCPclose(pStream);
    return llSectors;
}

int UPDTSysPartitionIsResizeable(int64_t llSectors)
{
    int iPart = PartitionNumber(3);
    int64_t llStart = 0, llTypeId = 0;
    if (RCPartitionConfigs(iPart, "/dev/sda", &llStart, &llTypeId) < 0) {
        VLIBC_LOG(LOG_ERR, "RCPartitionConfigs(/dev/sda%d) failed", iPart);
        return 0;
    }
    if (llStart <= UPDT_DATA_PART_MIN_START) {
        VLIBC_LOG(LOG_ERR, "System Partition is not resizeable. (%llu)",
                  static_cast<unsigned long long>(llStart));
        return 0;
    }
    return (llSectors == UPDT_SYS_PART_RESIZE_SECTORS_A ||
            llSectors == UPDT_SYS_PART_RESIZE_SECTORS_B)
               ? 1
               : 0;
}

int UPDTSysPartitionCheckSize(int64_t llNeedKB)
{
    int64_t llRoomKB = VLIBCConfSupportRaid() ? RaidRoomKB() : SdaRoomKB();
    if (llRoomKB < 0) {
        return 0;
    }
    long long llWant = 0;
    if (__builtin_add_overflow(static_cast<long long>(llNeedKB), UPDT_SYS_PART_HEADROOM_KB,
                               &llWant)) {
        llWant = INT64_MAX;
    }
    if (llRoomKB < llWant) {
        VLIBC_LOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)",
                  static_cast<unsigned long>(llRoomKB), llWant);
        return 0;
    }
    return 1;
}
