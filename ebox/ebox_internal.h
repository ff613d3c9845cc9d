// Internal: the operations that fill the slots of a handle, by family.
#pragma once

#include "ebox/vemo_ebox.h"

// Shared by both families: the semaphore and the model tables.
int VEMOEBoxSemWait(EBOX_HANDLE *pHandle);
int VEMOEBoxSemSignal(EBOX_HANDLE *pHandle);
int VEMOEBoxMaxDiskGet(EBOX_HANDLE *pHandle);
int VEMOEBoxFanNumGet(EBOX_HANDLE *pHandle);
// The table row of a model name (a name matches an entry it is a leading
// part of): disk slots per chip and fans, -1 each for an unknown name.
int VEMOIEBoxModelMaxDisk(const char *szModel);
int VEMOIEBoxModelFanNum(const char *szModel);
// 1 when szWord equals one of the words or is a leading part of one.
int VEMOIEBoxWordIsPrefixOf(const char *szWord, const char *const *rgszWords);
// 1 when the model word (whole text) is one of the list.
int VEMOIEBoxWordIn(const char *szWord, const char *const *rgszWords);
// Reads "gpio" of the register file as hexadecimal: 1, or 0.
int VEMOIEBoxGpioValueRead(EBOX_HANDLE *pHandle, unsigned *pValue);
// Fills the slots of a chip handle by the family table.
void VEMOIEBoxSlots3xxx(EBOX_HANDLE *pHandle, int isLeader, const char *szUnique);
void VEMOIEBoxSlots9705(EBOX_HANDLE *pHandle, int isLeader, const char *szUnique);
void VEMOIEBoxSlotsUnit(EBOX_HANDLE *pHandle);

// 3xxx family.
unsigned VEMOEBox3xxxGpioAddressGet(EBOX_HANDLE *pHandle, int pin);
int VEMOEBox3xxxReadGpio(EBOX_HANDLE *pHandle, int pin, unsigned *pValue);
int VEMOEBox3xxxWriteGpio(EBOX_HANDLE *pHandle, unsigned value);
int VEMOEBox3xxxIsPowerOn(EBOX_HANDLE *pHandle, unsigned *pPinValue);
int VEMOEBox3xxxWhichFanErrSampling(EBOX_HANDLE *pHandle, unsigned *pPinValue);
int VEMOEBox3xxxWhichFanErrRetry(EBOX_HANDLE *pHandle, unsigned *pPinValue);
int VEMOEBox3xxxFanSpeedGet(EBOX_HANDLE *pHandle);
const char *VEMOEBox3xxxUniqueGet(EBOX_HANDLE *pHandle);
int VEMOEBox3xxxPowerControl(EBOX_HANDLE *pHandle, int on);
int VEMOEBox3xxxLedRaidReadyControl(EBOX_HANDLE *pHandle, int mode);
int VEMOEBox3xxxLedDiskStatusControl(EBOX_HANDLE *pHandle, int status, int disk);
int VEMOEBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *pHandle, int status);
int VEMOEBox3xxxFanControl(EBOX_HANDLE *pHandle, int speed);
int VEMOEBox3xxxRedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits);
int VEMOEBox3xxxPsuBuzzerMute(EBOX_HANDLE *pHandle);
int VEMOEBox3826PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable);
int VEMOEBox3826IsPowerBtnDisabled(EBOX_HANDLE *pHandle);
int VEMOEBox3826SwitchModeGet(EBOX_HANDLE *pHandle);

// 9705 family.
unsigned VEMOEBox9705GpioAddressGet(EBOX_HANDLE *pHandle, int pin);
int VEMOEBox9705ReadGpio(EBOX_HANDLE *pHandle, int pin, unsigned *pValue);
int VEMOEBox9705WriteGpio(EBOX_HANDLE *pHandle, unsigned value);
int VEMOEBox9705IsPowerOn(EBOX_HANDLE *pHandle, unsigned *pPinValue);
int VEMOEBox9705WhichFanErr(EBOX_HANDLE *pHandle, unsigned *pPinValue);
int VEMOEBox9705FanSpeedGet(EBOX_HANDLE *pHandle);
const char *VEMOEBox9705UniqueGet(EBOX_HANDLE *pHandle);
int VEMOEBox9705PowerControl(EBOX_HANDLE *pHandle, int on);
int VEMOEBox9705LedRaidReadyControl(EBOX_HANDLE *pHandle, int mode);
int VEMOEBox9705LedDiskStatusControl(EBOX_HANDLE *pHandle, int status, int disk);
int VEMOEBox9705LedDiskStatusAllControl(EBOX_HANDLE *pHandle, int status);
int VEMOEBox9705FanControl(EBOX_HANDLE *pHandle, int speed);
int VEMOEBox9705RedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits);
int VEMOEBox9705PsuBuzzerMute(EBOX_HANDLE *pHandle);
int VEMOEBox9705PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable);
int VEMOEBox9705IsPowerBtnDisabled(EBOX_HANDLE *pHandle);
int VEMOEBox9705SwitchModeGet(EBOX_HANDLE *pHandle);
int VEMOEBox9705DeepSleepLedCtl(EBOX_HANDLE *pHandle, int on);
int VEMOEBox9705LedDiskLight(EBOX_HANDLE *pHandle, int on);

// Unit handle.
unsigned VEMOEBoxUnitGpioAddressGet(EBOX_HANDLE *pHandle, int pin);
int VEMOEBoxUnitReadGpio(EBOX_HANDLE *pHandle, int pin, unsigned *pValue);
int VEMOEBoxUnitWriteGpio(EBOX_HANDLE *pHandle, unsigned value);
int VEMOEBoxUnitIsPowerOn(EBOX_HANDLE *pHandle, unsigned *pPinValue);
int VEMOEBoxUnitWhichFanErr(EBOX_HANDLE *pHandle, unsigned *pPinValue);
int VEMOEBoxUnitFanSpeedGet(EBOX_HANDLE *pHandle);
const char *VEMOEBoxUnitUniqueGet(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitPowerControl(EBOX_HANDLE *pHandle, int on);
int VEMOEBoxUnitLedRaidReadyControl(EBOX_HANDLE *pHandle, int mode);
int VEMOEBoxUnitLedDiskStatusControl(EBOX_HANDLE *pHandle, int status, int disk);
int VEMOEBoxUnitLedDiskStatusAllControl(EBOX_HANDLE *pHandle, int status);
int VEMOEBoxUnitFanControl(EBOX_HANDLE *pHandle, int speed);
int VEMOEBoxUnitRedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits);
int VEMOEBoxUnitDeviceListGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf);
int VEMOEBoxUnitHostErrorGet(EBOX_HANDLE *pHandle, int *pInError);
int VEMOEBoxUnitMaxDiskGet(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitFanNumGet(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitWait(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitSignal(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitPsuBuzzerMute(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitPowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable);
int VEMOEBoxUnitIsPowerBtnDisabled(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitIsSupportPowerBtnDisable(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitSwitchModeGet(EBOX_HANDLE *pHandle);
int VEMOEBoxUnitDeepSleepLedCtl(EBOX_HANDLE *pHandle, int on);
int VEMOEBoxUnitLedDiskLight(EBOX_HANDLE *pHandle, int on);

// Frame step 2 of a chip operation: whether the host can be driven.
enum VEMO_EBOX_HOST_STATE {
    VEMO_EBOX_HOST_READY,
    VEMO_EBOX_HOST_IN_ERROR,
    VEMO_EBOX_HOST_UNKNOWN, // HostErrorGet failed
};
VEMO_EBOX_HOST_STATE VEMOIEBoxHostState(EBOX_HANDLE *pHandle);

// Frame steps 1 to 3 of a power-button change (both families): `done` with
// its answer when nothing is to be written, else the 0/1 state wanted.
struct VEMO_EBOX_BUTTON_GATE {
    bool done;
    int answer;
    unsigned wanted;
};
VEMO_EBOX_BUTTON_GATE VEMOIEBoxButtonGate(EBOX_HANDLE *pHandle, int disable);
