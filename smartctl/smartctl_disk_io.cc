/*
 * Sends the interfaces' ioctl requests through a replaceable function pointer, which initially
 * leads to the system's ioctl.
 */
#include <sys/ioctl.h>

#include "smartctl/vemo_disk_io.h"

namespace {

int RealIoctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

} // namespace

VEMO_DISK_IO g_vemoDiskIo = {RealIoctl};

int VEMODiskIoctl(int fd, unsigned long request, void *arg)
{
    return g_vemoDiskIo.pfnIoctl(fd, request, arg);
}
