// Which operation fills each slot of a handle, by chip family, leading or
// further host, and model word.
#include "ebox/ebox_internal.h"

namespace {

// The chip-level implementations of one family and the models that decide
// which of them a handle gets.
struct FamilyOps {
    // k3xxx and k9705 fill these fields by position, so a new field needs its value at the same
    // place in both. Several neighbours share a signature, such as PowerControl,
    // LedRaidReadyControl and FanControl; the compiler would accept them swapped.
    unsigned (*GpioAddressGet)(EBOX_HANDLE *, int);
    int (*ReadGpio)(EBOX_HANDLE *, int, unsigned *);
    int (*WriteGpio)(EBOX_HANDLE *, unsigned);
    int (*IsPowerOn)(EBOX_HANDLE *, unsigned *);
    const char *(*UniqueGet)(EBOX_HANDLE *);
    int (*LedDiskStatusControl)(EBOX_HANDLE *, int, int);
    int (*LedDiskStatusAllControl)(EBOX_HANDLE *, int);
    int (*LedDiskLight)(EBOX_HANDLE *, int);
    int (*FanSpeedGet)(EBOX_HANDLE *);
    int (*PowerControl)(EBOX_HANDLE *, int);
    int (*LedRaidReadyControl)(EBOX_HANDLE *, int);
    int (*FanControl)(EBOX_HANDLE *, int);
    int (*RedundantPowerStatGet)(EBOX_HANDLE *, int *);
    int (*PsuBuzzerMute)(EBOX_HANDLE *);
    const char *const *furtherModels;   // further hosts get slots only on these
    const char *const *redundantModels; // the two power-supply slots only on these
};

// These lists hold the bare model word, without "Vemora-", and are searched for an exact match, so
// an "rp" variant needs an entry of its own.
const char *const k3xxxFurtherModels[] = {"EK7377", "EK7377rp", "EQ7377", nullptr};
// A 3xxx leader with one of these words gets the sampling variant of WhichFanErr; with another
// word, or NULL, it gets the retry variant.
const char *const k3xxxFanSamplingModels[] = {"EK7377", "EK7377rp", "EQ7377",
                                              "EQ879",  "EK678",    nullptr};
const char *const k3xxxRedundantModels[] = {"EK7377rp", nullptr};
// Among 3xxx leaders only these get the power-button and switch-mode slots, while a 9705 leader
// gets them whatever its word.
const char *const k3826Models[] = {"EQ879", "EQ379", "EK678", nullptr};
const char *const k9705FurtherModels[] = {"EK7376", "EK7376rp", "EK7374",   "EK7374rp",
                                          "EQ7378", "EQ7337",   "EQ7378II", nullptr};
const char *const k9705RedundantModels[] = {"EK7376rp", "EK7374rp", nullptr};

// The nullptr sits in the LedDiskLight position: that slot stays NULL for this family, and the
// unit's LedDiskLight passes over such chips.
const FamilyOps k3xxx = {
    VEMOEBox3xxxGpioAddressGet,
    VEMOEBox3xxxReadGpio,
    VEMOEBox3xxxWriteGpio,
    VEMOEBox3xxxIsPowerOn,
    VEMOEBox3xxxUniqueGet,
    VEMOEBox3xxxLedDiskStatusControl,
    VEMOEBox3xxxLedDiskStatusAllControl,
    nullptr,
    VEMOEBox3xxxFanSpeedGet,
    VEMOEBox3xxxPowerControl,
    VEMOEBox3xxxLedRaidReadyControl,
    VEMOEBox3xxxFanControl,
    VEMOEBox3xxxRedundantPowerStatGet,
    VEMOEBox3xxxPsuBuzzerMute,
    k3xxxFurtherModels,
    k3xxxRedundantModels,
};

const FamilyOps k9705 = {
    VEMOEBox9705GpioAddressGet,
    VEMOEBox9705ReadGpio,
    VEMOEBox9705WriteGpio,
    VEMOEBox9705IsPowerOn,
    VEMOEBox9705UniqueGet,
    VEMOEBox9705LedDiskStatusControl,
    VEMOEBox9705LedDiskStatusAllControl,
    VEMOEBox9705LedDiskLight,
    VEMOEBox9705FanSpeedGet,
    VEMOEBox9705PowerControl,
    VEMOEBox9705LedRaidReadyControl,
    VEMOEBox9705FanControl,
    VEMOEBox9705RedundantPowerStatGet,
    VEMOEBox9705PsuBuzzerMute,
    k9705FurtherModels,
    k9705RedundantModels,
};

// The slots both families fill the same way; false when the handle gets
// none (a further host of a model without them).
bool SlotsChip(EBOX_HANDLE *pHandle, const FamilyOps &ops, int isLeader, const char *szUnique)
{
    // A leader gets through with any word. A further host with a NULL or unlisted word leaves with
    // no slot touched; on 3xxx that is the case for "EQ879".
    if (!isLeader && !VEMOIEBoxWordIn(szUnique, ops.furtherModels)) {
        return false;
    }
    // Slots are written here but never cleared, so the handle has to arrive with its slots NULL
    // for an unchosen one to read as a lacking feature.
    pHandle->VendorIdGet = VEMOEBoxVendorIdGet;
    pHandle->DeviceIdGet = VEMOEBoxDeviceIdGet;
    pHandle->DeviceListGet = VEMOEBoxDeviceListGet;
    pHandle->HostErrorGet = VEMOEBoxHostInfoErrorProcessGet;
    pHandle->DeviceListExists = VEMOEBoxDeviceListExists;
    // This function calls the HostErrorGet and UniqueGet slots of the same handle, so the three
    // have to be filled together.
    pHandle->MaxDiskGet = VEMOEBoxMaxDiskGet;
    pHandle->Wait = VEMOEBoxSemWait;
    pHandle->Signal = VEMOEBoxSemSignal;
    pHandle->GpioAddressGet = ops.GpioAddressGet;
    pHandle->ReadGpio = ops.ReadGpio;
    pHandle->WriteGpio = ops.WriteGpio;
    pHandle->IsPowerOn = ops.IsPowerOn;
    pHandle->UniqueGet = ops.UniqueGet;
    pHandle->LedDiskStatusControl = ops.LedDiskStatusControl;
    pHandle->LedDiskStatusAllControl = ops.LedDiskStatusAllControl;
    pHandle->LedDiskLight = ops.LedDiskLight;
    // A further host of a listed model ends here with the slots above filled, and false makes the
    // family function return too. The fan, power and RAID LED slots thus go to the leader's handle
    // alone.
    if (!isLeader) {
        return false;
    }
    pHandle->FanSpeedGet = ops.FanSpeedGet;
    pHandle->PowerControl = ops.PowerControl;
    pHandle->LedRaidReadyControl = ops.LedRaidReadyControl;
    pHandle->FanControl = ops.FanControl;
    pHandle->FanNumGet = VEMOEBoxFanNumGet;
    // "EK7377rp" gets both slots and "EK7377" neither, in which case the unit's forwarders give
    // their fallback answers.
    if (VEMOIEBoxWordIn(szUnique, ops.redundantModels)) {
        pHandle->RedundantPowerStatGet = ops.RedundantPowerStatGet;
        pHandle->PsuBuzzerMute = ops.PsuBuzzerMute;
    }
    return true;
}

} // namespace

void VEMOIEBoxSlots3xxx(EBOX_HANDLE *pHandle, int isLeader, const char *szUnique)
{
    if (!SlotsChip(pHandle, k3xxx, isLeader, szUnique)) {
        return;
    }
    pHandle->WhichFanErr = VEMOIEBoxWordIn(szUnique, k3xxxFanSamplingModels)
                               ? VEMOEBox3xxxWhichFanErrSampling
                               : VEMOEBox3xxxWhichFanErrRetry;
    if (VEMOIEBoxWordIn(szUnique, k3826Models)) {
        pHandle->PowerBtnDisableSet = VEMOEBox3826PowerBtnDisableSet;
        pHandle->IsPowerBtnDisabled = VEMOEBox3826IsPowerBtnDisabled;
        pHandle->SwitchModeGet = VEMOEBox3826SwitchModeGet;
    }
}

// No model word is tested after SlotsChip(), so each 9705 leader gets all five slots below.
void VEMOIEBoxSlots9705(EBOX_HANDLE *pHandle, int isLeader, const char *szUnique)
{
    if (!SlotsChip(pHandle, k9705, isLeader, szUnique)) {
        return;
    }
    pHandle->WhichFanErr = VEMOEBox9705WhichFanErr;
    pHandle->PowerBtnDisableSet = VEMOEBox9705PowerBtnDisableSet;
    pHandle->IsPowerBtnDisabled = VEMOEBox9705IsPowerBtnDisabled;
    pHandle->SwitchModeGet = VEMOEBox9705SwitchModeGet;
    pHandle->DeepSleepLedCtl = VEMOEBox9705DeepSleepLedCtl;
}

// Fills the unit handle without looking at family or model, so a non-NULL slot here does not show
// that the unit has the feature. That is settled at each call, from the slots of the chip handles
// behind pNext.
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
    // The two identity readers, like DeviceListExists below, are the chip functions themselves:
    // they run on the unit handle and are not passed along the chip chain.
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
    // The family functions above leave this slot alone in chip handles. The unit derives its
    // answer from the first chip's IsPowerBtnDisabled slot.
    pHandle->IsSupportPowerBtnDisable = VEMOEBoxUnitIsSupportPowerBtnDisable;
    pHandle->SwitchModeGet = VEMOEBoxUnitSwitchModeGet;
    pHandle->DeepSleepLedCtl = VEMOEBoxUnitDeepSleepLedCtl;
    pHandle->LedDiskLight = VEMOEBoxUnitLedDiskLight;
}
