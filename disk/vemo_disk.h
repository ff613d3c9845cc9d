// Disks of the appliance: where the system partition lives. The disk layer
// (identity, enumeration, SMART, the disk databases) adds its operations
// here.
#pragma once

// The device path of the system (root) partition, cut to cbDevPath: 0, or -1
// for a NULL buffer or a zero size.
int VEMODiskSysDevicePathGet(char *szDevPath, int cbDevPath);

// The container bit of a disk in an expansion unit.
#define VEMO_DISK_CONTAINER_EBOX 2

// The expansion unit holding the device path ("/dev/sdga"): its name
// ("EQ879-1") in szName and the disk's position in the unit's device list,
// or -1 (szName untouched). The plain form first asks the board whether it
// supports expansion units at all.
int VEMODiskEBoxNameGet(const char *szDevPath, char *szName, int cbName);
int VEMODiskEBoxNameGetAny(const char *szDevPath, char *szName, int cbName);

// Host location of a device ("sdga" or "/dev/sdga") whose container and
// slot are known: for an expansion-unit disk its unit's name, or
// "Enclosure-<slot>" when the unit cannot be found; any other container
// leaves szHost as it is. 0, or -1 for NULL arguments. `any` skips the
// board's answer as VEMODiskEBoxNameGetAny does.
int VEMODiskLocateHostByPlace(const char *szDevice, int container, int slot, char *szHost,
                              int cbHost, int any);
