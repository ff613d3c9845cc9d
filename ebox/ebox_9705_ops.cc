// Chip operations of the 9705 family. A change writes a pin's address with
// the pin's current value in which the operation's bits are replaced, under
// the chip's semaphore; the write goes out as the 9705 strobe.
#include <limits.h>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"
#include "external/vemo_board_io.h"

namespace {

enum {
    kPinLeds = 17,    // disk LEDs 0-4, buzzer 5, locate 6, deep sleep 7
    kPinStatus = 18,  // fan errors, power 5, supplies 6 and 7
    kPinSwitch = 19,  // switch mode 0
    kPinControl = 20, // fan 0-1, RAID LED 2-3, press 4, button disabled 5
};

const unsigned kPressBit = 0x10;
const unsigned long kPressOnUs = 5000;
const unsigned long kPressOffUs = 7000000;
const unsigned long kBuzzerPhaseUs = 10;

// Host check of a change: -1 to go on, else the answer. A failed check sets
// `checkError` (0 for none).
int ChangeGate(EBOX_HANDLE *pHandle, int inError, int checkError)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    // inError lets a change choose its answer: the disk light and deep sleep operations pass 0,
    // the other callers 1. Only -1 lets the caller go on.
    switch (VEMOIEBoxHostState(pHandle)) {
        case VEMO_EBOX_HOST_READY: return -1;
        case VEMO_EBOX_HOST_IN_ERROR: return inError;
        case VEMO_EBOX_HOST_UNKNOWN: break;
    }
    if (checkError != 0) {
        VLIBC_ERR_SET(checkError);
    }
    return 0;
}

// The pin's address; 0xFF (and the error state set) when it has none.
unsigned PinAddress(EBOX_HANDLE *pHandle, int pin)
{
    if (pHandle->GpioAddressGet == nullptr) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_NO_SLOT);
        return 0xFF;
    }
    const unsigned address = pHandle->GpioAddressGet(pHandle, pin);
    // 0xFF is reserved as no address. Callers test for it before taking the lock, so there is
    // nothing to undo.
    if (address == 0xFF) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
    }
    return address;
}

bool Lock(EBOX_HANDLE *pHandle)
{
    if (pHandle->Wait == nullptr || !pHandle->Wait(pHandle)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return false;
    }
    return true;
}

void Unlock(EBOX_HANDLE *pHandle)
{
    if (pHandle->Signal == nullptr || !pHandle->Signal(pHandle)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
    }
}

// The value to write: the address with the pin's value whose `mask` bits
// are replaced by `bits`; the press bit of pin 20 is always written 0.
unsigned PinCommand(int pin, unsigned address, unsigned current, unsigned mask, unsigned bits)
{
    // Example for pin 20: current 0x1A, mask 0x3 and bits 0x1 give 0x19, and clearing the press
    // bit leaves 0x09. The OR with the address works only while the address has zeros where the
    // value has its bits.
    unsigned value = (current & ~mask) | bits;
    // A press bit read back from the pin would otherwise be sent again by a mere LED or fan
    // change.
    if (pin == kPinControl) {
        value &= ~kPressBit;
    }
    return address | value;
}

// One read-modify-write of a pin under the lock: 1 when read and written.
int PinChange(EBOX_HANDLE *pHandle, int pin, unsigned address, unsigned mask, unsigned bits)
{
    if (!Lock(pHandle)) {
        return 0;
    }
    unsigned current = 0;
    // The read is done with the lock held, so no other change under the same lock can slip in
    // before the write and be undone by it.
    int result = VEMOEBoxGpioInfoGet(pin, pHandle, &current, 0);
    if (!result) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
    } else {
        result = VEMOEBoxGpioInfoSet(pHandle, PinCommand(pin, address, current, mask, bits), 0);
        if (!result) {
            VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        }
    }
    Unlock(pHandle);
    return result;
}

// A change of one pin's bits after the common checks.
int Change(EBOX_HANDLE *pHandle, int pin, int inError, int checkError, bool valid, unsigned mask,
           unsigned bits)
{
    // The argument check comes last: with the host in error an invalid request still gets inError,
    // and with no address it gets that error rather than VLIBC_ERR_PARAM.
    const int gate = ChangeGate(pHandle, inError, checkError);
    if (gate >= 0) {
        return gate;
    }
    const unsigned address = PinAddress(pHandle, pin);
    if (address == 0xFF) {
        return 0;
    }
    if (!valid) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    return PinChange(pHandle, pin, address, mask, bits);
}

// A query's host check: -2 to go on, else the answer.
const int kGo = INT_MIN;
int QueryGate(EBOX_HANDLE *pHandle, int failure, int inError, bool setsError)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return failure;
    }
    switch (VEMOIEBoxHostState(pHandle)) {
        case VEMO_EBOX_HOST_READY: return kGo;
        case VEMO_EBOX_HOST_IN_ERROR: return inError;
        case VEMO_EBOX_HOST_UNKNOWN: break;
    }
    if (setsError) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
    }
    return failure;
}

// One pin read under the lock: 1, or 0 with `setsError` recorded.
int PinRead(EBOX_HANDLE *pHandle, int pin, unsigned *pValue, bool setsError)
{
    if (!VEMOEBoxGpioInfoGet(pin, pHandle, pValue, 1)) {
        if (setsError) {
            VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        }
        return 0;
    }
    return 1;
}

int PinBit(EBOX_HANDLE *pHandle, int pin, int bit, int inError)
{
    const int gate = QueryGate(pHandle, -1, inError, true);
    if (gate != kGo) {
        return gate;
    }
    unsigned value = 0;
    if (!PinRead(pHandle, pin, &value, true)) {
        return -1;
    }
    return static_cast<int>((value >> bit) & 1U);
}

} // namespace

int VEMOEBox9705PowerControl(EBOX_HANDLE *pHandle, int on)
{
    const int gate = ChangeGate(pHandle, 1, VEMO_EBOX_ERR_ACCESS);
    if (gate >= 0) {
        return gate;
    }
    if (pHandle->IsPowerOn == nullptr) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_NO_SLOT);
        return 0;
    }
    const int state = pHandle->IsPowerOn(pHandle, nullptr);
    if (state == -1) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return 0;
    }
    if (state == (on != 0)) {
        return 0;
    }
    const unsigned address = PinAddress(pHandle, kPinControl);
    // The || skips Lock when there is no address, so this return never leaves the lock held.
    if (address == 0xFF || !Lock(pHandle)) {
        return 0;
    }
    int result = VEMOEBoxGpioInfoSet(pHandle, address | kPressBit, 0);
    // The release is sent only after a press that went out; both happen in one hold of the lock, 5
    // ms apart when switching on and 7 s when switching off.
    if (result) {
        VEMOBoardSleepUs(on ? kPressOnUs : kPressOffUs);
        result = VEMOEBoxGpioInfoSet(pHandle, address, 0);
    }
    if (!result) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
    }
    Unlock(pHandle);
    return result;
}

int VEMOEBox9705LedRaidReadyControl(EBOX_HANDLE *pHandle, int mode)
{
    const unsigned bits = mode == 1 ? 0x4 : mode == 2 ? 0x8 : mode == 5 ? 0xC : 0;
    // Mode 0 and an unsupported mode both yield bits 0, so valid is what separates clearing the
    // LED from refusing the call. Mode 5 sets both bits, 0xC.
    const bool valid = mode == 0 || mode == 1 || mode == 2 || mode == 5;
    return Change(pHandle, kPinControl, 1, VEMO_EBOX_ERR_ACCESS, valid, 0xC, bits);
}

int VEMOEBox9705FanControl(EBOX_HANDLE *pHandle, int speed)
{
    // The two fan bits are 3 for speed 1, 2 for 2 to 4, 1 for 5 and 0 for 6 to 9.
    // VEMOEBox9705FanSpeedGet maps them back to one speed per value, so a speed of 2 reads back as
    // 4.
    unsigned bits = 0;
    if (speed == 1) {
        bits = 3;
    } else if (speed >= 2 && speed <= 4) {
        bits = 2;
    } else if (speed == 5) {
        bits = 1;
    }
    const bool valid = speed >= 1 && speed <= 9;
    return Change(pHandle, kPinControl, 1, VEMO_EBOX_ERR_ACCESS, valid, 0x3, bits);
}

int VEMOEBox9705PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable)
{
    const VEMO_EBOX_BUTTON_GATE gate = VEMOIEBoxButtonGate(pHandle, disable);
    if (gate.done) {
        return gate.answer;
    }
    const unsigned address = PinAddress(pHandle, kPinControl);
    if (address == 0xFF) {
        return 0;
    }
    // The shift puts wanted on bit 5, the one bit of the mask, so wanted has to be 0 or 1.
    return PinChange(pHandle, kPinControl, address, 0x20, gate.wanted << 5);
}

int VEMOEBox9705LedDiskStatusControl(EBOX_HANDLE *pHandle, int status, int disk)
{
    // Tested before the shift below, which a negative or large disk would make undefined; the cast
    // turns -1 into a huge value. A bad disk therefore fails even when the host is in error.
    if (static_cast<unsigned>(disk) > 4) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    const unsigned bit = 1U << disk;
    return Change(pHandle, kPinLeds, 1, VEMO_EBOX_ERR_NO_SLOT, status == 3 || status == 4, bit,
                  status == 4 ? bit : 0);
}

int VEMOEBox9705LedDiskStatusAllControl(EBOX_HANDLE *pHandle, int status)
{
    return Change(pHandle, kPinLeds, 1, 0, status == 3 || status == 4, 0x1F,
                  status == 4 ? 0x1F : 0);
}

int VEMOEBox9705LedDiskLight(EBOX_HANDLE *pHandle, int on)
{
    // This bit works the other way round from the deep sleep one: on clears 0x40 and off sets it.
    return Change(pHandle, kPinLeds, 0, VEMO_EBOX_ERR_ACCESS, true, 0x40, on != 0 ? 0 : 0x40);
}

int VEMOEBox9705DeepSleepLedCtl(EBOX_HANDLE *pHandle, int on)
{
    return Change(pHandle, kPinLeds, 0, VEMO_EBOX_ERR_ACCESS, true, 0x80, on != 0 ? 0x80 : 0);
}

int VEMOEBox9705PsuBuzzerMute(EBOX_HANDLE *pHandle)
{
    const int gate = ChangeGate(pHandle, 1, VEMO_EBOX_ERR_ACCESS);
    if (gate >= 0) {
        return gate;
    }
    const unsigned address = PinAddress(pHandle, kPinLeds);
    if (address == 0xFF || !Lock(pHandle)) {
        return 0;
    }
    unsigned current = 0;
    int result = VEMOEBoxGpioInfoGet(kPinLeds, pHandle, &current, 0);
    if (result) {
        // One reading serves all three writes, so the LED bits stay as they were: 0x2F goes out as
        // 0x0F, 0x2F, 0x0F. A failed write makes the result 0 but does not stop the later ones.
        result = VEMOEBoxGpioInfoSet(pHandle, address | (current & ~0x20U), 0);
        VEMOBoardSleepUs(kBuzzerPhaseUs);
        result &= VEMOEBoxGpioInfoSet(pHandle, address | current | 0x20U, 0);
        VEMOBoardSleepUs(kBuzzerPhaseUs);
        result &= VEMOEBoxGpioInfoSet(pHandle, address | (current & ~0x20U), 0);
    }
    if (!result) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
    }
    Unlock(pHandle);
    return result;
}

int VEMOEBox9705IsPowerOn(EBOX_HANDLE *pHandle, unsigned *pPinValue)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int answer = -1;
    for (int round = 0; round < 3; ++round) {
        // The host is checked again before each read. If the check fails after the first round,
        // the previous round's answer is returned, with the access error set.
        switch (VEMOIEBoxHostState(pHandle)) {
            case VEMO_EBOX_HOST_READY: break;
            case VEMO_EBOX_HOST_IN_ERROR: return 1;
            case VEMO_EBOX_HOST_UNKNOWN: VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS); return answer;
        }
        unsigned value = 0;
        answer =
            PinRead(pHandle, kPinStatus, &value, true) ? static_cast<int>((value >> 5) & 1U) : -1;
    }
    return answer;
}

int VEMOEBox9705IsPowerBtnDisabled(EBOX_HANDLE *pHandle)
{
    return PinBit(pHandle, kPinControl, 5, 0);
}

int VEMOEBox9705SwitchModeGet(EBOX_HANDLE *pHandle) { return PinBit(pHandle, kPinSwitch, 0, -2); }

int VEMOEBox9705RedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits)
{
    if (pBits == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // *pBits is left untouched when the gate gives -1 and is zeroed on every path after it,
    // including the 0xFF of a host in error.
    const int gate = QueryGate(pHandle, -1, 0xFF, true);
    if (gate == -1) {
        return -1;
    }
    *pBits = 0;
    if (gate != kGo) {
        return gate;
    }
    if (pHandle->IsPowerOn == nullptr) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_NO_SLOT);
        return -1;
    }
    const int power = pHandle->IsPowerOn(pHandle, nullptr);
    if (power == 0 || power == -1) {
        return power;
    }
    unsigned value = 0;
    if (!PinRead(pHandle, kPinStatus, &value, false)) {
        return -1;
    }
    // Bits 6 and 7 become bits 0 and 1: 0x80 gives *pBits 2 and returns 1, 0xC0 gives 3 and
    // returns 2.
    const int bits = static_cast<int>(((value >> 6) & 1U) | (((value >> 7) & 1U) << 1));
    *pBits = bits;
    return (bits & 1) + (bits >> 1);
}

int VEMOEBox9705WhichFanErr(EBOX_HANDLE *pHandle, unsigned *pPinValue)
{
    const int gate = QueryGate(pHandle, -1, 0, true);
    if (gate != kGo) {
        return gate;
    }
    if (pHandle->IsPowerOn == nullptr || pHandle->FanNumGet == nullptr) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_NO_SLOT);
        return -1;
    }
    // Any state other than 1, an unknown one included, answers 0, so fan errors are reported only
    // for a unit known to be on.
    if (pHandle->IsPowerOn(pHandle, nullptr) != 1) {
        return 0;
    }
    const int fanNum = pHandle->FanNumGet(pHandle);
    if (fanNum <= 0) {
        return fanNum;
    }
    unsigned value = 0;
    if (!PinRead(pHandle, kPinStatus, &value, true)) {
        return -1;
    }
    // Only the low fanNum bits are fan errors: with 2 fans 0x22 gives 0x2, as bit 5 is the power
    // bit and drops out.
    return static_cast<int>(value & ((1U << fanNum) - 1U));
}

int VEMOEBox9705FanSpeedGet(EBOX_HANDLE *pHandle)
{
    const int gate = QueryGate(pHandle, 1, 6, false);
    if (gate != kGo) {
        return gate;
    }
    if (pHandle->IsPowerOn == nullptr || pHandle->WhichFanErr == nullptr) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_NO_SLOT);
        return 1;
    }
    // WhichFanErr has to be exactly 0; a -1 from it gives 1 just like a fan fault.
    if (pHandle->IsPowerOn(pHandle, nullptr) != 1 || pHandle->WhichFanErr(pHandle, nullptr) != 0) {
        return 1;
    }
    unsigned value = 0;
    if (!PinRead(pHandle, kPinControl, &value, false)) {
        return 1;
    }
    static const int kSpeeds[] = {6, 5, 4, 1};
    return kSpeeds[value & 0x3];
}
