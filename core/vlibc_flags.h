// Capability flags: yes/no questions asked of the platform's capability file
// "/etc.defaults/vemoinfo.conf" (and, for the disaster-recovery state,
// "/etc/vemoinfo.conf"). The named accessors read the file once and keep the
// answer for the life of the process; the dual-head and disaster-recovery
// answers are also kept as marker files in /tmp for later processes. Every
// failure to read answers 0.
#pragma once

// The platform's default capability file and the run-time one.
#define VLIBC_CONF_DEFAULTS_FILE "/etc.defaults/vemoinfo.conf"
#define VLIBC_CONF_RUNTIME_FILE "/etc/vemoinfo.conf"

// The generic test, not cached: 1 when the key's value is "yes" ignoring case.
int VLIBCConfKeyIsYes(const char *key);

// Cached accessors, 0 or 1.
int VLIBCConfAliVxr();
int VLIBCConfUsbmolde();
int VLIBCConfSupportRaid();
int VLIBCConfSupportDiskCompatibility();
int VLIBCConfSupportVemodriveAbility();
int VLIBCConfIsVirtualPlatform();
int VLIBCConfSupportUart2();
int VLIBCConfBlockM2Sata();
int VLIBCConfRootOnIsolatedDisk();
int VLIBCConfSupportDiskStatusDebug();
int VLIBCConfSupportMultipath();
int VLIBCConfSupportSas();
// Marker files "/tmp/.dualhead" / "/tmp/.not.dualhead" first, then the key;
// leaves the marker behind.
int VLIBCConfSupportDualHead();
// Not cached: marker files "/tmp/.systemdr.running" /
// "/tmp/.systemdr.not.running" on every call, then "runsystemdr" of
// "/etc/vemoinfo.conf".
int VLIBCConfSystemdrRunning();

// 0 when a regular file of that name exists or has been created empty; -1 for
// a NULL path (0x0D00) or when it cannot be created (0x0900).
int VLIBCFileTouch(const char *path);

// Sets a serial line raw, 8N1, 9600 baud; -1 for a negative descriptor, else 0.
int VLIBCTtySetRaw9600(int fd);
