// The one thing of a disk that the SMART command interfaces cannot reach
// without the appliance: the disk's requests. Every request that reaches a
// disk goes through this table, which tests replace with a fake disk; by
// default it holds ioctl(2).
#pragma once

struct VEMO_DISK_IO {
    int (*pfnIoctl)(int fd, unsigned long request, void *arg);
};

extern VEMO_DISK_IO g_vemoDiskIo;

// One request through the table.
int VEMODiskIoctl(int fd, unsigned long request, void *arg);
