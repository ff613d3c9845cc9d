// Disks of the appliance: where the system partition lives. The disk layer
// (identity, enumeration, SMART, the disk databases) adds its operations
// here.
#pragma once

// The device path of the system (root) partition, cut to cbDevPath: 0, or -1
// for a NULL buffer or a zero size.
int VEMODiskSysDevicePathGet(char *szDevPath, int cbDevPath);
