// Operations of a unit handle: they forward to the unit's chip handles
// (the first one is the handle's pNext) or combine their answers.
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"

namespace {

// Answers calls on a whole unit by way of the chip handles chained behind its pNext. Operations on
// power, fans and the unit's model go to the first chip alone, with a fixed fallback when there is
// no chip or its slot is NULL. Disk operations, the error state and the disk count walk the chain
// and combine the answers. Slots given only to a leading host, such as PowerControl, are reached
// only if that host's chip stands first in the chain.
EBOX_HANDLE *FirstChip(EBOX_HANDLE *pHandle)
{
    return pHandle != nullptr ? pHandle->pNext : nullptr;
}

// Appends what fits of szPart behind the cbUsed characters of szBuf, the
// terminator always within cbBuf; the new length.
size_t TextAppend(char *szBuf, int cbBuf, size_t cbUsed, const char *szPart)
{
    // cbUsed must not exceed cbBuf - 1, or the unsigned subtraction wraps round. With cbBuf 512
    // and cbUsed 510 one more character fits; at 511 nothing is copied and the terminator is
    // rewritten in the last byte.
    const size_t cbPart = strnlen(szPart, static_cast<size_t>(cbBuf) - 1 - cbUsed);
    memcpy(szBuf + cbUsed, szPart, cbPart);
    szBuf[cbUsed + cbPart] = '\0';
    return cbUsed + cbPart;
}

} // namespace

// Forwards to the first chip's slot, or gives `missing`.
#define UNIT_FORWARD(slot, missing, ...)                                                           \
    EBOX_HANDLE *pChip = FirstChip(pHandle);                                                       \
    if (pChip == nullptr || pChip->slot == nullptr) {                                              \
        return missing;                                                                            \
    }                                                                                              \
    return pChip->slot(pChip __VA_OPT__(, ) __VA_ARGS__)

unsigned VEMOEBoxUnitGpioAddressGet(EBOX_HANDLE *pHandle, int pin)
{
    // Without a chip to translate it, the pin number comes back unchanged.
    UNIT_FORWARD(GpioAddressGet, static_cast<unsigned>(pin), pin);
}

int VEMOEBoxUnitReadGpio(EBOX_HANDLE *pHandle, int pin, unsigned *pValue)
{
    UNIT_FORWARD(ReadGpio, 0, pin, pValue);
}

int VEMOEBoxUnitWriteGpio(EBOX_HANDLE *pHandle, unsigned value)
{
    UNIT_FORWARD(WriteGpio, 0, value);
}

int VEMOEBoxUnitIsPowerOn(EBOX_HANDLE *pHandle, unsigned *pPinValue)
{
    UNIT_FORWARD(IsPowerOn, -1, pPinValue);
}

int VEMOEBoxUnitWhichFanErr(EBOX_HANDLE *pHandle, unsigned *pPinValue)
{
    UNIT_FORWARD(WhichFanErr, -1, pPinValue);
}

// The fallback is 1 here, unlike the 0 or -1 of the neighbouring operations.
int VEMOEBoxUnitFanSpeedGet(EBOX_HANDLE *pHandle) { UNIT_FORWARD(FanSpeedGet, 1); }

const char *VEMOEBoxUnitUniqueGet(EBOX_HANDLE *pHandle) { UNIT_FORWARD(UniqueGet, "Unknown"); }

int VEMOEBoxUnitPowerControl(EBOX_HANDLE *pHandle, int on) { UNIT_FORWARD(PowerControl, 0, on); }

int VEMOEBoxUnitLedRaidReadyControl(EBOX_HANDLE *pHandle, int mode)
{
    UNIT_FORWARD(LedRaidReadyControl, 0, mode);
}

int VEMOEBoxUnitFanControl(EBOX_HANDLE *pHandle, int speed) { UNIT_FORWARD(FanControl, 0, speed); }

int VEMOEBoxUnitFanNumGet(EBOX_HANDLE *pHandle) { UNIT_FORWARD(FanNumGet, -1); }

// disk counts from 0 across all chips of the unit. With 3 slots per chip, disk 4 is not on the
// first chip, becomes 4 - 3 = 1, and is passed to the second chip as its disk 1.
int VEMOEBoxUnitLedDiskStatusControl(EBOX_HANDLE *pHandle, int status, int disk)
{
    for (EBOX_HANDLE *pChip = FirstChip(pHandle); pChip != nullptr; pChip = pChip->pNext) {
        // A chip of an unknown model holds no disk of the count.
        const int count = VEMOEBoxMaxDiskGet(pChip) > 0 ? VEMOEBoxMaxDiskGet(pChip) : 0;
        if (count > disk && pChip->LedDiskStatusControl != nullptr) {
            return pChip->LedDiskStatusControl(pChip, status, disk);
        }
        disk -= count;
    }
    return 0;
}

int VEMOEBoxUnitLedDiskStatusAllControl(EBOX_HANDLE *pHandle, int status)
{
    int result = 0;
    for (EBOX_HANDLE *pChip = FirstChip(pHandle); pChip != nullptr; pChip = pChip->pNext) {
        if (pChip->LedDiskStatusAllControl != nullptr) {
            // Each chip with the slot is told, and the answer of the last one is returned; 0 if
            // there was none.
            result = pChip->LedDiskStatusAllControl(pChip, status);
        }
    }
    return result;
}

int VEMOEBoxUnitRedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits)
{
    if (pHandle == nullptr || pBits == nullptr) {
        VLIBC_LOG(LOG_ERR, "Wrong parameter");
        return -1;
    }
    // The macro declares pChip before it evaluates the fallback, so the fallback may test it: -1
    // when the unit has no chip, 0 when its chip lacks the slot. In both cases *pBits is left as
    // it was.
    UNIT_FORWARD(RedundantPowerStatGet, pChip == nullptr ? -1 : 0, pBits);
}

int VEMOEBoxUnitDeviceListGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    // Text already in szBuf is kept and extended, so the caller has to pass a terminated string,
    // empty for a fresh list.
    if (szBuf == nullptr || cbBuf < 512) {
        return 0;
    }
    // Each chip's list is joined to the ones before with ",", and the text
    // always keeps room for its terminator.
    size_t cbUsed = strnlen(szBuf, static_cast<size_t>(cbBuf) - 1);
    for (EBOX_HANDLE *pChip = FirstChip(pHandle); pChip != nullptr; pChip = pChip->pNext) {
        if (pChip->DeviceListGet == nullptr) {
            continue;
        }
        const int maxDisk = pChip->MaxDiskGet != nullptr ? pChip->MaxDiskGet(pChip) : 0;
        // Allows 32 bytes per disk with a floor of 512, which covers up to 16 disks. The floor
        // also absorbs a count of -1 from a chip whose model is not known.
        const int cbWork = maxDisk * 32 > 512 ? maxDisk * 32 : 512;
        char *szWork = static_cast<char *>(calloc(1, static_cast<size_t>(cbWork)));
        if (szWork == nullptr) {
            VLIBC_LOG(LOG_ERR, "Failed to alloc Buf");
            return 0;
        }
        if (!pChip->DeviceListGet(pChip, szWork, cbWork)) {
            VLIBC_LOG(LOG_ERR, "Failed to get disk path of Host %u", pChip->hostIndex);
            free(szWork);
            // One failing chip ends the call; the lists of the chips before it remain in szBuf.
            return 0;
        }
        // The comma goes in only between two non-empty texts, so lists "A", "" and "B" give "A,B".
        // The zeroed work buffer reads as empty if the chip wrote nothing.
        if (cbUsed > 0 && szWork[0] != '\0') {
            cbUsed = TextAppend(szBuf, cbBuf, cbUsed, ",");
        }
        cbUsed = TextAppend(szBuf, cbBuf, cbUsed, szWork);
        free(szWork);
    }
    return 1;
}

int VEMOEBoxUnitHostErrorGet(EBOX_HANDLE *pHandle, int *pInError)
{
    if (pHandle == nullptr || pInError == nullptr) {
        return 1;
    }
    for (EBOX_HANDLE *pChip = FirstChip(pHandle); pChip != nullptr; pChip = pChip->pNext) {
        if (pChip->HostErrorGet == nullptr) {
            continue;
        }
        int inError = 0;
        if (!pChip->HostErrorGet(pChip, &inError)) {
            // 0 means the state could not be read, and *pInError is not written then. A chip in
            // error is a successful answer: 1, with the flag set.
            return 0;
        }
        // One chip in error puts the whole unit in error, so the rest need not be asked.
        if (inError) {
            *pInError = 1;
            return 1;
        }
    }
    *pInError = 0;
    return 1;
}

int VEMOEBoxUnitMaxDiskGet(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        return -1;
    }
    int total = 0;
    for (EBOX_HANDLE *pChip = FirstChip(pHandle); pChip != nullptr; pChip = pChip->pNext) {
        if (pChip->MaxDiskGet == nullptr) {
            continue;
        }
        const int count = pChip->MaxDiskGet(pChip);
        // A partial sum would pass for a smaller unit, so one unknown count makes the total -1.
        // Two chips of 3 slots give 6, and a chip without the slot adds nothing.
        if (count < 0) {
            VLIBC_LOG(LOG_ERR, "failed to get disk number of host %u", pChip->hostIndex);
            return -1;
        }
        total += count;
    }
    return total;
}

int VEMOEBoxUnitWait(EBOX_HANDLE *pHandle)
{
    // Takes no lock although it returns 1: semaphores belong to single hosts, so locking goes
    // through a chip handle.
    VLIBC_LOG(LOG_ERR, "This function should not be called!!!");
    return 1;
}

int VEMOEBoxUnitSignal(EBOX_HANDLE *pHandle)
{
    VLIBC_LOG(LOG_ERR, "This function should not be called!!!.");
    return 1;
}

int VEMOEBoxUnitPsuBuzzerMute(EBOX_HANDLE *pHandle)
{
    // The forwarder would also give -1 for NULL; this test adds the log entry.
    if (pHandle == nullptr) {
        VLIBC_LOG(LOG_ERR, "Wrong parameter");
        return -1;
    }
    UNIT_FORWARD(PsuBuzzerMute, -1);
}

// Forwarding with the error state set for a NULL unit handle.
#define UNIT_FORWARD_CHECKED(slot, nullAnswer, missing, ...)                                       \
    if (pHandle == nullptr) {                                                                      \
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);                                                            \
        return nullAnswer;                                                                         \
    }                                                                                              \
    UNIT_FORWARD(slot, missing __VA_OPT__(, ) __VA_ARGS__)

int VEMOEBoxUnitPowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable)
{
    UNIT_FORWARD_CHECKED(PowerBtnDisableSet, 0, 0, disable);
}

int VEMOEBoxUnitIsPowerBtnDisabled(EBOX_HANDLE *pHandle)
{
    // 0 is also the answer when the chip lacks the slot. IsSupportPowerBtnDisable tells the two
    // cases apart.
    UNIT_FORWARD_CHECKED(IsPowerBtnDisabled, 0, 0);
}

int VEMOEBoxUnitSwitchModeGet(EBOX_HANDLE *pHandle) { UNIT_FORWARD_CHECKED(SwitchModeGet, -1, -1); }

int VEMOEBoxUnitDeepSleepLedCtl(EBOX_HANDLE *pHandle, int on)
{
    // A NULL unit handle gives 0, but a chip without the slot gives 1, as on 3xxx units, whose
    // family function does not fill it.
    UNIT_FORWARD_CHECKED(DeepSleepLedCtl, 0, 1, on);
}

int VEMOEBoxUnitIsSupportPowerBtnDisable(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    EBOX_HANDLE *pChip = FirstChip(pHandle);
    if (pChip == nullptr) {
        return -1;
    }
    // Judged by the slot alone, without touching the hardware. The family functions fill it
    // together with PowerBtnDisableSet, so one test speaks for both.
    return pChip->IsPowerBtnDisabled != nullptr ? 1 : 0;
}

int VEMOEBoxUnitLedDiskLight(EBOX_HANDLE *pHandle, int on)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    for (EBOX_HANDLE *pChip = FirstChip(pHandle); pChip != nullptr; pChip = pChip->pNext) {
        // Chips without the slot are skipped, so a unit with none of them still gives 1. The first
        // chip to answer 0 ends the walk, and those before it keep their new state.
        if (pChip->LedDiskLight != nullptr && pChip->LedDiskLight(pChip, on) == 0) {
            return 0;
        }
    }
    return 1;
}
