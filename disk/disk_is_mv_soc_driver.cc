/*
 * Answers from VEMODiskHostDriverIs, whose expected driver text includes the trailing newline.
 */
#include "disk/vemo_disk.h"

int VEMODiskIsMvSocDriver(const char *szDevPath)
{
    return VEMODiskHostDriverIs(szDevPath, "mvSata\n");
}
