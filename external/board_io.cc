/*
 * Forwards board requests and pauses through a replaceable table whose defaults are ioctl and an
 * uninterrupted sleep.
 */
#include <errno.h>
#include <sys/ioctl.h>
#include <time.h>

#include "external/vemo_board_io.h"

namespace {

int RealIoctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

void RealSleepUs(unsigned long microseconds)
{
    // 1200000 microseconds become 1 s and 200000000 ns.
    timespec left = {static_cast<time_t>(microseconds / 1000000),
                     static_cast<long>(microseconds % 1000000) * 1000};
    // An interrupting signal leaves the unslept remainder in left, so the loop resumes with it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

VEMO_BOARD_IO g_vemoBoardIo = {RealIoctl, RealSleepUs};

int VEMOBoardIoctl(int fd, unsigned long request, void *arg)
{
    return g_vemoBoardIo.pfnIoctl(fd, request, arg);
}

void VEMOBoardSleepUs(unsigned long microseconds) { g_vemoBoardIo.pfnSleepUs(microseconds); }
