// Chip operations of the 3xxx family. A change reads the whole output word
// (VEMOEBox3xxxAllInputInfoGet), replaces the operation's bits and writes
// the word back, all under the chip's semaphore.
#include <limits.h>
#include <stdlib.h>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"
#include "external/vemo_board_io.h"

namespace {

// Each mask covers its own bits of the output word and none overlap, so a change through one
// leaves the others' bits alone.
const unsigned kWordDiskLeds = 0x1F;
const unsigned kWordFan = 0x420;
const unsigned kWordPowerPress = 0x40;
const unsigned kWordRaidLed = 0x1800;
const unsigned kWordBuzzer = 0x2000;
const unsigned kWordButtonDisabled = 0x8000;

const unsigned long kPressOnUs = 5000;
const unsigned long kPressOffUs = 7000000;
const unsigned long kBuzzerPhaseUs = 10;
const unsigned long kFanRoundUs = 100000;

bool Lock(EBOX_HANDLE *pHandle)
{
    if (pHandle->Wait == nullptr || !pHandle->Wait(pHandle)) {
        VLIBC_LOG(LOG_ERR, "Wait fail");
        return false;
    }
    return true;
}

void Unlock(EBOX_HANDLE *pHandle)
{
    if (pHandle->Signal == nullptr || !pHandle->Signal(pHandle)) {
        VLIBC_LOG(LOG_ERR, "Signal fail");
    }
}

// Replaces the bits of `mask` in the output word by `bits`: 1 when the word
// was read and written.
int WordChange(EBOX_HANDLE *pHandle, unsigned mask, unsigned bits)
{
    if (!Lock(pHandle)) {
        return 0;
    }
    unsigned word = 0;
    // Read and write share one hold of the semaphore; otherwise a change made between them would
    // be overwritten with old bits.
    int result = VEMOEBox3xxxAllInputInfoGet(pHandle, &word);
    if (result) {
        // bits has to lie within mask, because it is ORed in unfiltered. Word 0xC21 with mask
        // 0x420 and bits 0x400 becomes 0x801, then 0xC01.
        result = VEMOEBoxGpioInfoSet(pHandle, (word & ~mask) | bits, 0);
    }
    Unlock(pHandle);
    return result;
}

// The common frame's host check for a change: -1 to go on, else the answer.
int ChangeGate(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        return 0;
    }
    // A host in error answers 1, the same as a completed change, without touching the output word;
    // an unknown state answers 0. Callers go on only for a negative gate.
    switch (VEMOIEBoxHostState(pHandle)) {
        case VEMO_EBOX_HOST_READY: return -1;
        case VEMO_EBOX_HOST_IN_ERROR: return 1;
        case VEMO_EBOX_HOST_UNKNOWN: break;
    }
    return 0;
}

// A query's answer for a NULL handle, a host in error and a failed host
// check; kGo marks "go on".
const int kGo = INT_MIN;
int QueryGate(EBOX_HANDLE *pHandle, int failure, int inError)
{
    if (pHandle == nullptr) {
        return failure;
    }
    // kGo is INT_MIN because -1, 0, 1, 6 and 0xFF are all real answers of the queries that use
    // this gate.
    switch (VEMOIEBoxHostState(pHandle)) {
        case VEMO_EBOX_HOST_READY: return kGo;
        case VEMO_EBOX_HOST_IN_ERROR: return inError;
        case VEMO_EBOX_HOST_UNKNOWN: break;
    }
    return failure;
}

// A pin of the 3826 models read under the lock; the bit, or -1.
int Pin5Bit(EBOX_HANDLE *pHandle, int bit, int inError)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    switch (VEMOIEBoxHostState(pHandle)) {
        case VEMO_EBOX_HOST_READY: break;
        case VEMO_EBOX_HOST_IN_ERROR:
            // -2 comes from the switch mode query alone, so only that one records an access error;
            // the button query passes 0 and stays silent.
            if (inError == -2) {
                VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
            }
            return inError;
        case VEMO_EBOX_HOST_UNKNOWN: return -1;
    }
    unsigned value = 0;
    if (!VEMOEBoxGpioInfoGet(5, pHandle, &value, 1)) {
        return -1;
    }
    return static_cast<int>((value >> bit) & 1U);
}

// Both lists end in nullptr since the lookups get no length. The first picks the fan pin, the
// second the models whose fan bits 0 and 2 are exchanged.
const char *const kFanPin6Models[] = {"Vemora-EK7377", "Vemora-EK7377rp", "Vemora-EQ7377", nullptr};
const char *const kFanSwapModels[] = {"Vemora-EK7377", "Vemora-EK7377rp", nullptr};

} // namespace

// The power bit is active low: 0x0 gives 1 and 0x2 gives 0. A caller that has already read a pin
// passes its value, which spares a second read and judges power from the same sample.
int VEMOEBox3xxxIsPowerOn(EBOX_HANDLE *pHandle, unsigned *pPinValue)
{
    const int gate = QueryGate(pHandle, -1, 1);
    if (gate != kGo) {
        return gate;
    }
    unsigned value = 0;
    if (pPinValue != nullptr) {
        value = *pPinValue;
    } else if (!VEMOEBoxGpioInfoGet(4, pHandle, &value, 1)) {
        return -1;
    }
    return (value & 0x2) == 0 ? 1 : 0;
}

int VEMOEBox3xxxPowerControl(EBOX_HANDLE *pHandle, int on)
{
    const int gate = ChangeGate(pHandle);
    if (gate >= 0) {
        return gate;
    }
    if (pHandle->IsPowerOn == nullptr) {
        VLIBC_LOG(LOG_ERR, "IsPowerOn is not implemented");
        return 0;
    }
    const int state = pHandle->IsPowerOn(pHandle, nullptr);
    // An unknown state and one already as wanted both answer 0 without a press. on is reduced to 0
    // or 1 before comparing, so a non-zero value means on.
    if (state < 0 || state == (on != 0)) {
        return 0;
    }
    if (!Lock(pHandle)) {
        return 0;
    }
    // A press that did not reach the chip is not held.
    if (!VEMOEBoxGpioInfoSet(pHandle, kWordPowerPress, 0)) {
        Unlock(pHandle);
        return 0;
    }
    // The semaphore stays held for the whole press, so no other change made under it can fall
    // between press and release.
    VEMOBoardSleepUs(on ? kPressOnUs : kPressOffUs);
    const int released = VEMOEBoxGpioInfoSet(pHandle, 0, 0);
    Unlock(pHandle);
    return released;
}

int VEMOEBox3xxxLedDiskStatusControl(EBOX_HANDLE *pHandle, int status, int disk)
{
    const int gate = ChangeGate(pHandle);
    if (gate >= 0) {
        return gate;
    }
    if (pHandle->MaxDiskGet == nullptr) {
        VLIBC_LOG(LOG_ERR, "MaxDiskGet is not implemented");
        return 0;
    }
    const int maxDisk = pHandle->MaxDiskGet(pHandle);
    // The unsigned casts reject a negative disk with the same test: -1 becomes 4294967295, far
    // above any maxDisk.
    if (maxDisk <= 0 || static_cast<unsigned>(disk) >= static_cast<unsigned>(maxDisk)) {
        return 0;
    }
    if (status != 3 && status != 4) {
        VLIBC_LOG(LOG_ERR, "Unsupport disk status led control");
        return 0;
    }
    // Status 4 sets the disk's bit and 3 clears it; disk 2 uses 0x4.
    const unsigned bit = 1U << disk;
    return WordChange(pHandle, bit, status == 4 ? bit : 0);
}

int VEMOEBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *pHandle, int status)
{
    const int gate = ChangeGate(pHandle);
    if (gate >= 0) {
        return gate;
    }
    if (status != 3 && status != 4) {
        VLIBC_LOG(LOG_ERR, "Unsupport disk status led control");
        return 0;
    }
    return WordChange(pHandle, kWordDiskLeds, status == 4 ? kWordDiskLeds : 0);
}

int VEMOEBox3xxxLedRaidReadyControl(EBOX_HANDLE *pHandle, int mode)
{
    const int gate = ChangeGate(pHandle);
    if (gate >= 0) {
        return gate;
    }
    static const unsigned kModeBits[] = {0, 0x800, 0x1000};
    // The range check has to come before the table is indexed. Mode 1 selects 0x800 and mode 2
    // 0x1000; mode 0 clears both.
    if (mode < 0 || mode > 2) {
        VLIBC_LOG(LOG_ERR, "Unsupport raid ready led control");
        return 0;
    }
    return WordChange(pHandle, kWordRaidLed, kModeBits[mode]);
}

int VEMOEBox3xxxFanControl(EBOX_HANDLE *pHandle, int speed)
{
    const int gate = ChangeGate(pHandle);
    if (gate >= 0) {
        return gate;
    }
    unsigned bits = 0;
    // Speed 1 sets both fan bits, 2 to 4 only 0x400, 5 only 0x20. Speeds 6 to 9 match no branch
    // and keep bits at 0, which clears both; anything else is refused.
    if (speed == 1) {
        bits = 0x420;
    } else if (speed >= 2 && speed <= 4) {
        bits = 0x400;
    } else if (speed == 5) {
        bits = 0x20;
    } else if (speed < 6 || speed > 9) {
        VLIBC_LOG(LOG_ERR, "Unsupport fan control");
        return 0;
    }
    return WordChange(pHandle, kWordFan, bits);
}

int VEMOEBox3xxxPsuBuzzerMute(EBOX_HANDLE *pHandle)
{
    const int gate = ChangeGate(pHandle);
    if (gate >= 0) {
        return gate;
    }
    if (!Lock(pHandle)) {
        return 0;
    }
    unsigned word = 0;
    int result = VEMOEBox3xxxAllInputInfoGet(pHandle, &word);
    if (result) {
        // The buzzer bit is pulsed low, high, low from a single reading of the word, so the other
        // bits keep their values. Each &= keeps an earlier failure in the result, yet the last
        // write is still tried so that the bit ends low.
        result = VEMOEBoxGpioInfoSet(pHandle, word & ~kWordBuzzer, 0);
        VEMOBoardSleepUs(kBuzzerPhaseUs);
        result &= VEMOEBoxGpioInfoSet(pHandle, word | kWordBuzzer, 0);
        VEMOBoardSleepUs(kBuzzerPhaseUs);
        result &= VEMOEBoxGpioInfoSet(pHandle, word & ~kWordBuzzer, 0);
    }
    Unlock(pHandle);
    return result;
}

int VEMOEBox3826PowerBtnDisableSet(EBOX_HANDLE *pHandle, int disable)
{
    const VEMO_EBOX_BUTTON_GATE gate = VEMOIEBoxButtonGate(pHandle, disable);
    if (gate.done) {
        return gate.answer;
    }
    const unsigned wanted = gate.wanted;
    // Written out instead of calling Lock so that a failed wait records VEMO_EBOX_ERR_ACCESS,
    // where Lock only logs.
    if (pHandle->Wait == nullptr || !pHandle->Wait(pHandle)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return 0;
    }
    unsigned word = 0;
    int result = VEMOEBox3xxxAllInputInfoGet(pHandle, &word);
    if (result) {
        word = (word & ~kWordButtonDisabled) | (wanted ? kWordButtonDisabled : 0);
        result = VEMOEBoxGpioInfoSet(pHandle, word, 0);
    }
    Unlock(pHandle);
    return result;
}

int VEMOEBox3826IsPowerBtnDisabled(EBOX_HANDLE *pHandle) { return Pin5Bit(pHandle, 4, 0); }

int VEMOEBox3826SwitchModeGet(EBOX_HANDLE *pHandle) { return Pin5Bit(pHandle, 5, -2); }

int VEMOEBox3xxxRedundantPowerStatGet(EBOX_HANDLE *pHandle, int *pBits)
{
    if (pHandle == nullptr || pBits == nullptr) {
        return -1;
    }
    *pBits = 0;
    const int gate = QueryGate(pHandle, -1, 0xFF);
    if (gate != kGo) {
        return gate;
    }
    unsigned value = 0;
    if (!VEMOEBoxGpioInfoGet(4, pHandle, &value, 1)) {
        return -1;
    }
    if (pHandle->IsPowerOn == nullptr) {
        VLIBC_LOG(LOG_ERR, "IsPowerOn is not implemented");
        return -1;
    }
    if (pHandle->IsPowerOn(pHandle, &value) == -1) {
        return -1;
    }
    // Pin bits 5 and 6 move down to bits 0 and 1, and the return value counts them: 0x40 gives
    // *pBits 2 and returns 1, 0x60 gives 3 and returns 2.
    const int bits = static_cast<int>(((value >> 5) & 1U) | (((value >> 6) & 1U) << 1));
    *pBits = bits;
    return (bits & 1) + (bits >> 1);
}

int VEMOEBox3xxxFanSpeedGet(EBOX_HANDLE *pHandle)
{
    const int gate = QueryGate(pHandle, 1, 6);
    if (gate != kGo) {
        return gate;
    }
    unsigned value = 0;
    if (!VEMOEBoxGpioInfoGet(4, pHandle, &value, 1)) {
        return 1;
    }
    if (pHandle->IsPowerOn == nullptr) {
        VLIBC_LOG(LOG_ERR, "IsPowerOn is not implemented");
        return 1;
    }
    // 1 stands for a failed read, a unit not known to be on and a set bit 0 alike, so callers
    // cannot tell them apart.
    if (pHandle->IsPowerOn(pHandle, &value) != 1) {
        return 1;
    }
    if ((value & 0x1) != 0) {
        return 1;
    }
    return (value & 0x8) == 0 ? 6 : 4;
}

int VEMOEBox3xxxWhichFanErrSampling(EBOX_HANDLE *pHandle, unsigned *pPinValue)
{
    const int gate = QueryGate(pHandle, -1, 0);
    if (gate != kGo) {
        return gate;
    }
    if (pHandle->FanNumGet == nullptr) {
        return -1;
    }
    const int fanNum = pHandle->FanNumGet(pHandle);
    if (fanNum < 1) {
        return fanNum;
    }
    // One counter per fan, starting at 0; a fan is reported when it was flagged in at least one of
    // the three samples.
    int *pOnes = static_cast<int *>(calloc(static_cast<size_t>(fanNum), sizeof(int)));
    if (pOnes == nullptr) {
        return -1;
    }
    int result = -1;
    if (pHandle->UniqueGet != nullptr) {
        const char *szModel = pHandle->UniqueGet(pHandle);
        const int pin = VEMOIEBoxWordIn(szModel, kFanPin6Models) ? 6 : 1;
        result = 0;
        for (int sample = 0; sample < 3 && result == 0; ++sample) {
            unsigned value = 0;
            if (!VEMOEBoxGpioInfoGet(pin, pHandle, &value, 1)) {
                result = -1;
            } else if (pHandle->IsPowerOn == nullptr) {
                VLIBC_LOG(LOG_ERR, "IsPowerOn is not implemented");
                result = -1;
            } else if (pHandle->IsPowerOn(pHandle, &value) != 1) {
                result = 1; // ends the sampling; answered 0 below
            } else {
                for (int fan = 0; fan < fanNum; ++fan) {
                    // Fan 0 sits at bit 2, so 0x0C counts for fans 0 and 1.
                    pOnes[fan] += static_cast<int>(((value >> 2) >> fan) & 1U);
                }
            }
            VEMOBoardSleepUs(kFanRoundUs);
        }
        // The marker 1 has to become 0 here, or a unit that is off would be taken for an error of
        // fan 0.
        if (result == 1) {
            result = 0;
        } else if (result == 0) {
            for (int fan = 0; fan < fanNum; ++fan) {
                if (pOnes[fan] > 0) {
                    result |= 1 << fan;
                }
            }
            // Bits 0 and 2 trade places for these models: 0x3 keeps bit 1 and moves bit 0, giving
            // 0x6.
            if (VEMOIEBoxWordIsPrefixOf(szModel, kFanSwapModels)) {
                const int bit0 = result & 1;
                const int bit2 = (result >> 2) & 1;
                result = (result & ~5) | (bit0 << 2) | bit2;
            }
        }
    }
    free(pOnes);
    return result;
}

int VEMOEBox3xxxWhichFanErrRetry(EBOX_HANDLE *pHandle, unsigned *pPinValue)
{
    const int gate = QueryGate(pHandle, -1, 0);
    if (gate != kGo) {
        return gate;
    }
    for (int round = 0; round < 3; ++round) {
        unsigned value = 0;
        if (pPinValue != nullptr) {
            value = *pPinValue;
        } else if (!VEMOEBoxGpioInfoGet(4, pHandle, &value, 1)) {
            // A failed read counts as an error only in the first round; later ones answer 0, since
            // an earlier round had already read no fault.
            return round == 0 ? -1 : 0;
        }
        // 0x1 alone is a fault: with 0x2 also set the unit reads as off to VEMOEBox3xxxIsPowerOn,
        // so 0x3 is not reported.
        if ((value & 0x3) == 0x1) {
            return 1;
        }
        VEMOBoardSleepUs(kFanRoundUs);
    }
    return 0;
}
