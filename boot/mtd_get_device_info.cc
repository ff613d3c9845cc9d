// Geometry of a flash (MTD) device, asked through the board I/O layer.
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "external/vemo_board_io.h"

// Asks a flash device for its geometry with one request on a descriptor held only for that call;
// the build stops if the system header's record size or request number differs.
static_assert(sizeof(mtd_info_user) == VEMO_MTD_INFO_SIZE);
// The request number encodes the record size (0x20 = 32 bytes), so a changed structure would
// change it too.
static_assert(MEMGETINFO == 0x80204d01);

int VEMOMTDGetDeviceInfo(const char *szDevPath, void *pInfo, int cbInfo)
{
    // The request is not given cbInfo, so a buffer under 32 bytes must be refused here.
    if (!pInfo || !szDevPath || cbInfo < VEMO_MTD_INFO_SIZE) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    memset(pInfo, 0, cbInfo);
    int fd = open(szDevPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (VEMOBoardIoctl(fd, MEMGETINFO, pInfo) != 0) {
        // errno is logged before close, which could overwrite it.
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}
