// The two things of the board that this library cannot reach without the
// appliance: the board device's requests and the fixed pauses of the
// hardware protocols. Both go through one table, which tests replace with a
// recorder; by default it holds ioctl(2) and nanosleep(2).
#pragma once

struct VEMO_BOARD_IO {
    int (*pfnIoctl)(int fd, unsigned long request, void *arg);
    void (*pfnSleepUs)(unsigned long microseconds);
};

extern VEMO_BOARD_IO g_vemoBoardIo;

// One board-device request through the table.
int VEMOBoardIoctl(int fd, unsigned long request, void *arg);
// One fixed pause through the table.
void VEMOBoardSleepUs(unsigned long microseconds);
