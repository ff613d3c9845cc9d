// Which operation fills each slot of a handle, by chip family, leading or
// further host, and model word.
#include "ebox/ebox_internal.h"

namespace {

const char *const k3xxxFurtherModels[] = {"EK7377", "EK7377rp", "EQ7377", nullptr};
const char *const k3xxxFanSamplingModels[] = {"EK7377", "EK7377rp", "EQ7377",
                                              "EQ879",  "EK678",    nullptr};
const char *const k3xxxRedundantModels[] = {"EK7377rp", nullptr};
const char *const k3826Models[] = {"EQ879", "EQ379", "EK678", nullptr};
const char *const k9705FurtherModels[] = {"EK7376", "EK7376rp", "EK7374",   "EK7374rp",
                                          "EQ7378", "EQ7337",   "EQ7378II", nullptr};
const char *const k9705RedundantModels[] = {"EK7376rp", "EK7374rp", nullptr};

// The slots every chip handle of a unit has, leading or further host.
void SlotsCommon(EBOX_HANDLE *pHandle)
{
    pHandle->VendorIdGet = VEMOEBoxVendorIdGet;
    pHandle->DeviceIdGet = VEMOEBoxDeviceIdGet;
    pHandle->DeviceListGet = VEMOEBoxDeviceListGet;
    pHandle->HostErrorGet = VEMOEBoxHostInfoErrorProcessGet;
    pHandle->DeviceListExists = VEMOEBoxDeviceListExists;
    pHandle->MaxDiskGet = VEMOEBoxMaxDiskGet;
    pHandle->Wait = VEMOEBoxSemWait;
    pHandle->Signal = VEMOEBoxSemSignal;
}

} // namespace

void VEMOIEBoxSlots3xxx(EBOX_HANDLE *pHandle, int isLeader, const char *szUnique)
{
    if (!isLeader && !VEMOIEBoxWordIn(szUnique, k3xxxFurtherModels)) {
        return;
    }
    SlotsCommon(pHandle);
    pHandle->GpioAddressGet = VEMOEBox3xxxGpioAddressGet;
    pHandle->ReadGpio = VEMOEBox3xxxReadGpio;
    pHandle->WriteGpio = VEMOEBox3xxxWriteGpio;
    pHandle->IsPowerOn = VEMOEBox3xxxIsPowerOn;
    pHandle->UniqueGet = VEMOEBox3xxxUniqueGet;
    pHandle->LedDiskStatusControl = VEMOEBox3xxxLedDiskStatusControl;
    pHandle->LedDiskStatusAllControl = VEMOEBox3xxxLedDiskStatusAllControl;
    if (!isLeader) {
        return;
    }
    pHandle->WhichFanErr = VEMOIEBoxWordIn(szUnique, k3xxxFanSamplingModels)
                               ? VEMOEBox3xxxWhichFanErrSampling
                               : VEMOEBox3xxxWhichFanErrRetry;
    pHandle->FanSpeedGet = VEMOEBox3xxxFanSpeedGet;
    pHandle->PowerControl = VEMOEBox3xxxPowerControl;
    pHandle->LedRaidReadyControl = VEMOEBox3xxxLedRaidReadyControl;
    pHandle->FanControl = VEMOEBox3xxxFanControl;
    pHandle->FanNumGet = VEMOEBoxFanNumGet;
    if (VEMOIEBoxWordIn(szUnique, k3xxxRedundantModels)) {
        pHandle->RedundantPowerStatGet = VEMOEBox3xxxRedundantPowerStatGet;
        pHandle->PsuBuzzerMute = VEMOEBox3xxxPsuBuzzerMute;
    }
    if (VEMOIEBoxWordIn(szUnique, k3826Models)) {
        pHandle->PowerBtnDisableSet = VEMOEBox3826PowerBtnDisableSet;
        pHandle->IsPowerBtnDisabled = VEMOEBox3826IsPowerBtnDisabled;
        pHandle->SwitchModeGet = VEMOEBox3826SwitchModeGet;
    }
}

void VEMOIEBoxSlots9705(EBOX_HANDLE *pHandle, int isLeader, const char *szUnique)
{
    if (!isLeader && !VEMOIEBoxWordIn(szUnique, k9705FurtherModels)) {
        return;
    }
    SlotsCommon(pHandle);
    pHandle->GpioAddressGet = VEMOEBox9705GpioAddressGet;
    pHandle->ReadGpio = VEMOEBox9705ReadGpio;
    pHandle->WriteGpio = VEMOEBox9705WriteGpio;
    pHandle->IsPowerOn = VEMOEBox9705IsPowerOn;
    pHandle->UniqueGet = VEMOEBox9705UniqueGet;
    pHandle->LedDiskStatusControl = VEMOEBox9705LedDiskStatusControl;
    pHandle->LedDiskStatusAllControl = VEMOEBox9705LedDiskStatusAllControl;
    pHandle->LedDiskLight = VEMOEBox9705LedDiskLight;
    if (!isLeader) {
        return;
    }
    pHandle->WhichFanErr = VEMOEBox9705WhichFanErr;
    pHandle->FanSpeedGet = VEMOEBox9705FanSpeedGet;
    pHandle->PowerControl = VEMOEBox9705PowerControl;
    pHandle->LedRaidReadyControl = VEMOEBox9705LedRaidReadyControl;
    pHandle->FanControl = VEMOEBox9705FanControl;
    pHandle->FanNumGet = VEMOEBoxFanNumGet;
    if (VEMOIEBoxWordIn(szUnique, k9705RedundantModels)) {
        pHandle->RedundantPowerStatGet = VEMOEBox9705RedundantPowerStatGet;
        pHandle->PsuBuzzerMute = VEMOEBox9705PsuBuzzerMute;
    }
    pHandle->PowerBtnDisableSet = VEMOEBox9705PowerBtnDisableSet;
    pHandle->IsPowerBtnDisabled = VEMOEBox9705IsPowerBtnDisabled;
    pHandle->SwitchModeGet = VEMOEBox9705SwitchModeGet;
    pHandle->DeepSleepLedCtl = VEMOEBox9705DeepSleepLedCtl;
}

void VEMOIEBoxSlotsUnit(EBOX_HANDLE *pHandle)
{
    pHandle->GpioAddressGet = VEMOEBoxUnitGpioAddressGet;
    pHandle->ReadGpio = VEMOEBoxUnitReadGpio;
    pHandle->WriteGpio = VEMOEBoxUnitWriteGpio;
    pHandle->IsPowerOn = VEMOEBoxUnitIsPowerOn;
    pHandle->WhichFanErr = VEMOEBoxUnitWhichFanErr;
    pHandle->FanSpeedGet = VEMOEBoxUnitFanSpeedGet;
    pHandle->UniqueGet = VEMOEBoxUnitUniqueGet;
    pHandle->PowerControl = VEMOEBoxUnitPowerControl;
    pHandle->LedRaidReadyControl = VEMOEBoxUnitLedRaidReadyControl;
    pHandle->LedDiskStatusControl = VEMOEBoxUnitLedDiskStatusControl;
    pHandle->LedDiskStatusAllControl = VEMOEBoxUnitLedDiskStatusAllControl;
    pHandle->FanControl = VEMOEBoxUnitFanControl;
    pHandle->VendorIdGet = VEMOEBoxVendorIdGet;
    pHandle->DeviceIdGet = VEMOEBoxDeviceIdGet;
    pHandle->RedundantPowerStatGet = VEMOEBoxUnitRedundantPowerStatGet;
    pHandle->DeviceListGet = VEMOEBoxUnitDeviceListGet;
    pHandle->HostErrorGet = VEMOEBoxUnitHostErrorGet;
    pHandle->DeviceListExists = VEMOEBoxDeviceListExists;
    pHandle->MaxDiskGet = VEMOEBoxUnitMaxDiskGet;
    pHandle->FanNumGet = VEMOEBoxUnitFanNumGet;
    pHandle->Wait = VEMOEBoxUnitWait;
    pHandle->Signal = VEMOEBoxUnitSignal;
    pHandle->PsuBuzzerMute = VEMOEBoxUnitPsuBuzzerMute;
    pHandle->PowerBtnDisableSet = VEMOEBoxUnitPowerBtnDisableSet;
    pHandle->IsPowerBtnDisabled = VEMOEBoxUnitIsPowerBtnDisabled;
    pHandle->IsSupportPowerBtnDisable = VEMOEBoxUnitIsSupportPowerBtnDisable;
    pHandle->SwitchModeGet = VEMOEBoxUnitSwitchModeGet;
    pHandle->DeepSleepLedCtl = VEMOEBoxUnitDeepSleepLedCtl;
    pHandle->LedDiskLight = VEMOEBoxUnitLedDiskLight;
}
