// Expansion units: disk enclosures cabled to the appliance. Each SATA
// port-multiplier chip of a unit is one SCSI host under
// "/sys/class/scsi_host/" with two attribute files, "vemo_pm_info" (its
// identity, key=value) and "vemo_pm_gpio" (its GPIO command register).
//
// The hosts are enumerated and merged into one EBOX_HOST_INFO record per
// unit; every host gets an EBOX_HANDLE whose operation slots are chosen by
// the chip family ("deviceid") and the unit's model word ("Unique"). A NULL
// slot means the model lacks the feature.
#pragma once

#include "core/vlibc_szlist.h"

#define VEMO_EBOX_SCSI_HOST_DIR "/sys/class/scsi_host/"
#define VEMO_EBOX_INFO_FILE "vemo_pm_info"
#define VEMO_EBOX_GPIO_FILE "vemo_pm_gpio"
#define VEMO_EBOX_SEQ_FILE "/tmp/eunitseq"
// The System V semaphore of a host has this key plus the host number.
#define VEMO_EBOX_SEM_KEY_BASE 0x10953726

// Error codes set by the chip operations.
enum {
    VEMO_EBOX_ERR_ACCESS = 0x2A00,  // a GPIO or attribute access failed
    VEMO_EBOX_ERR_NO_SLOT = 0x2D00, // a needed operation is missing
};

struct EBOX_HANDLE {
    char szGpioPath[4096];
    char szInfoPath[4096];
    int hostIndex;
    int Semid;          // -1 while none was obtained
    EBOX_HANDLE *pNext; // unit handle: first chip; chip handle: next chip of the unit

    unsigned (*GpioAddressGet)(EBOX_HANDLE *pHandle, int pin);
    unsigned (*GpioValueEncode)(EBOX_HANDLE *pHandle, unsigned value);
    int (*ReadGpio)(EBOX_HANDLE *pHandle, int pin, unsigned *pValue);
    int (*WriteGpio)(EBOX_HANDLE *pHandle, unsigned value);
    int (*IsPowerOn)(EBOX_HANDLE *pHandle, unsigned *pPinValue);
    int (*WhichFanErr)(EBOX_HANDLE *pHandle, unsigned *pPinValue);
    int (*FanSpeedGet)(EBOX_HANDLE *pHandle);
    const char *(*UniqueGet)(EBOX_HANDLE *pHandle);
    int (*PowerControl)(EBOX_HANDLE *pHandle, int on);
    int (*LedRaidReadyControl)(EBOX_HANDLE *pHandle, int mode);
    int (*LedDiskStatusControl)(EBOX_HANDLE *pHandle, int status, int disk);
    int (*LedDiskStatusAllControl)(EBOX_HANDLE *pHandle, int status);
    int (*FanControl)(EBOX_HANDLE *pHandle, int speed);
    int (*VendorIdGet)(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
    int (*DeviceIdGet)(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
    int (*RedundantPowerStatGet)(EBOX_HANDLE *pHandle, int *pBits);
    int (*DeviceListGet)(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
    int (*HostErrorGet)(EBOX_HANDLE *pHandle, int *pInError);
    int (*DeviceListExists)(EBOX_HANDLE *pHandle);
    int (*MaxDiskGet)(EBOX_HANDLE *pHandle);
    int (*FanNumGet)(EBOX_HANDLE *pHandle);
    int (*Wait)(EBOX_HANDLE *pHandle);
    int (*Signal)(EBOX_HANDLE *pHandle);
    int (*PsuBuzzerMute)(EBOX_HANDLE *pHandle);
    int (*PowerBtnDisableSet)(EBOX_HANDLE *pHandle, int disable);
    int (*IsPowerBtnDisabled)(EBOX_HANDLE *pHandle);
    int (*IsSupportPowerBtnDisable)(EBOX_HANDLE *pHandle);
    int (*SwitchModeGet)(EBOX_HANDLE *pHandle);
    int (*DeepSleepLedCtl)(EBOX_HANDLE *pHandle, int on);
    int (*LedDiskLight)(EBOX_HANDLE *pHandle, int on);
};

struct EBOX_HOST_INFO {
    char szVendorId[32];
    char szDeviceId[32];
    char szSysPath[4096]; // "/sys/class/scsi_host/hostN/"
    int hostNo;
    int unitSeq;
    int deepSleepSupport;
    VLIBSzList *pDevList; // device paths behind the host (unit record: the whole unit)
    EBOX_HANDLE handle;   // per-host record: chip handle; unit record: unit handle
    EBOX_HOST_INFO *pNext;
};

// ---- Hosts and units ----

// Appends the unit records to *ppList; their number, 0 when nothing merged
// (*ppList keeps the per-host records), -1 for NULL or an unreadable
// directory. The caller frees *ppList in every case.
int VEMOEBoxHostInfoEnum(EBOX_HOST_INFO **ppList);
void VEMOEBoxHostInfoFree(EBOX_HOST_INFO *pList);
// The position of szDevPath in its unit's device list, the unit name (model
// word, '-', sequence number) in szName; -1 when no unit lists it.
int VEMOEBoxDevUnitNameGet(const char *szDevPath, char *szName, int cbName, EBOX_HOST_INFO *pList);
// 1 when the board supports expansion units (a yes is kept), else 0.
int VEMOEBoxIsSupported();

int VEMOEBoxHostInfoInit(const char *szHostName, EBOX_HOST_INFO *pInfo);
int VEMOEBoxHostInfoIdentitySet(EBOX_HOST_INFO *pInfo);
EBOX_HOST_INFO *VEMOEBoxHostInfoMerge(EBOX_HOST_INFO *pHostList);
int VEMOEBoxHostInfoListAdd(EBOX_HOST_INFO **ppList, const EBOX_HOST_INFO *pHost,
                            const VLIBSzList *pSeqList);
int VEMOEBoxHostInfoChipAppend(EBOX_HOST_INFO *pUnit, EBOX_HANDLE *pChip);
int VEMOEBoxHostInfoIsLeader(EBOX_HOST_INFO *pInfo);
void VEMOEBoxHandleListFree(EBOX_HANDLE *pChip);

// ---- "vemo_pm_info" readers: 1, or 0 ----

int VEMOEBoxInfoValueGet(const char *szKey, const char *szFile, char *szBuf, int cbBuf);
int VEMOEBoxVendorIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxDeviceIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxHostInfoDeviceEMIDGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxDeviceListGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxSataHostGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxPortNoGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxDeviceListExists(EBOX_HANDLE *pHandle);
int VEMOEBoxHostInfoErrorProcessGet(EBOX_HANDLE *pHandle, int *pInError);
int VEMOEBoxHostInfoDeepSleepSet(EBOX_HOST_INFO *pInfo);

// ---- Handles ----

int VEMOEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo);
int VEMOEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo);
int VEMOEBox3xxxSemGet(EBOX_HANDLE *pHandle, int *pSemid);
int VEMOEBoxHostCheck(const char *szHostDir);
int VEMOEBoxIs3xxx(const char *szDeviceId);
int VEMOEBoxIs9705(const char *szDeviceId);

// ---- GPIO access ----

int VEMOEBoxGpioCmdWrite(EBOX_HANDLE *pHandle, unsigned command);
int VEMOEBoxGpioInfoGet(int pin, EBOX_HANDLE *pHandle, unsigned *pValue, int lock);
int VEMOEBoxGpioInfoSet(EBOX_HANDLE *pHandle, unsigned value, int lock);
int VEMOEBox3xxxAllInputInfoGet(EBOX_HANDLE *pHandle, unsigned *pWord);
