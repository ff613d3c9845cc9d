// Choosing the command interface of a disk.
#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "smartctl/vemo_smart.h"

SMART_COMMAND_INTERFACE VEMOSmartCommandInterfaceGet(const char *szDevice)
{
    const int protocol = VEMODiskScsiProtocolGet(szDevice);
    int container = 0;
    // The container is needed for the choice below, so a failed lookup falls back to ATA whatever
    // the protocol was.
    if (VEMODiskContainerGet(szDevice, &container) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get container of %s, return ata_command_interface instead",
                  szDevice);
        return ata_command_interface;
    }
    // This test comes before the SAS one: a USB disk gets SAT even when its protocol is 2.
    if (protocol == 1 || container == DISK_CONTAINER_USB) {
        return sat_command_interface;
    }
    if (protocol == 2) {
        return sas_command_interface;
    }
    // The driver is asked only when neither protocol nor container has settled the choice.
    if (VEMODiskIsMvSocDriver(szDevice) == 1) {
        return marvell_command_interface;
    }
    if (VEMODiskIsMv1475Driver(szDevice) == 1) {
        return sat_command_interface;
    }
    return ata_command_interface;
}
