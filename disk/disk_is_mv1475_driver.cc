/*
 * Answers from VEMODiskHostDriverIs, comparing the driver text including its trailing newline.
 */
#include "disk/vemo_disk.h"

int VEMODiskIsMv1475Driver(const char *szDevPath)
{
    return VEMODiskHostDriverIs(szDevPath, "mv14xx\n");
}
