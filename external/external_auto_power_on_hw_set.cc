// The board's power-on schedule, turned from local time into UTC.
#include <time.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "external/vemo_board_io.h"
#include "external/vemo_external.h"

namespace {

// The remainder of a division brought into 0 .. divisor - 1.
int Modulo(int value, int divisor) { return ((value % divisor) + divisor) % divisor; }

// Seconds west of UTC of the local time now, daylight saving included.
long LocalOffsetWest()
{
    // The timezone global read at the end is set by tzset.
    tzset();
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    long dstShift = 0;
    if (local.tm_isdst > 0) {
        // Reading the same wall clock as standard time gives a later instant while daylight saving
        // is on. With a one-hour shift dstShift is 3600, so a zone one hour east has timezone
        // -3600 and the result is -7200.
        struct tm standard = local;
        standard.tm_isdst = 0;
        dstShift = static_cast<long>(mktime(&standard) - now);
    }
    return timezone - dstShift;
}

// Adds the westward offset to a local time. For 02:15 with hours -5 and minutes -30, the minute is
// -15, so the hour drops to 1; x is 1 - 5 + 24 = 20, dayShift is -1, and the result is 20:45 on
// the previous day.
VEMO_POWER_ON_ENTRY EntryToUtc(VEMO_POWER_ON_ENTRY entry, int hours, int minutes)
{
    int minute = entry.minute + minutes;
    int hour = entry.hour;
    if (minute >= 60) {
        hour += 1;
    } else if (minute < 0) {
        hour -= 1;
    }
    // The added 24 keeps x from going negative, since integer division would round a negative
    // value towards zero and lose the day change.
    const int x = hour + hours + 24;
    const int dayShift = x / 24 - 1;
    VEMO_POWER_ON_ENTRY utc = {};
    utc.minute = static_cast<uint8_t>(Modulo(minute, 60));
    utc.hour = static_cast<uint8_t>(Modulo(x, 24));
    for (int d = 0; d < 7; ++d) {
        if ((entry.weekdays & (1 << d)) != 0) {
            // The weekday wraps: Saturday (6) shifted by 1 becomes 7 and then Sunday (0).
            utc.weekdays |= static_cast<uint8_t>(1 << Modulo(d + dayShift, 7));
        }
    }
    return utc;
}

} // namespace

int VEMOExternalAutoPowerOnHWSet(const VEMO_AUTO_POWER_ON *pSchedule)
{
    if (pSchedule == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // The record holds no more entries than this.
    if (pSchedule->enabled && pSchedule->num > VEMO_POWER_ON_MAX) {
        VLIBC_LOG(LOG_ERR, "too many power on schedules: %d", pSchedule->num);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int fd = VEMOBiosOpen();
    if (fd < 0) {
        return -1;
    }
    // A disabled schedule goes as the caller passed it.
    VEMO_AUTO_POWER_ON record = *pSchedule;
    if (pSchedule->enabled) {
        const long offset = LocalOffsetWest();
        // Division and remainder both truncate towards zero, so hours and minutes carry the same
        // sign: -19800 gives -5 and -30.
        const int hours = static_cast<int>(offset / 3600);
        const int minutes = static_cast<int>((offset % 3600) / 60);
        // Clearing the copy first sends the entries past num as zeros.
        record = {};
        record.num = pSchedule->num;
        record.enabled = pSchedule->enabled;
        for (int i = 0; i < pSchedule->num; ++i) {
            record.entries[i] = EntryToUtc(pSchedule->entries[i], hours, minutes);
        }
    }
    const int result = VEMOBoardIoctl(fd, VEMO_BIOS_IOCTL_AUTO_POWER_ON, &record);
    close(fd);
    if (result < 0) {
        return -1;
    }
    // Sent after the board has accepted the record. Length 0 is what allows the null data pointer.
    VEMOExternalHWControl(pSchedule->enabled ? VEMO_HW_CODE_SCHEDULE_ON : VEMO_HW_CODE_SCHEDULE_OFF,
                          0, nullptr, 3);
    return 0;
}
