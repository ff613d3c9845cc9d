#include "disk/vemo_disk.h"
#include "smartctl/vemo_smart.h"

int VEMODiskIsMvSocDriver(const char *szDevPath)
{
    return VEMODiskHostDriverIs(szDevPath, "mvSata\n");
}
