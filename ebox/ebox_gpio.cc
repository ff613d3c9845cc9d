// The GPIO register file of a chip: a command is one write of "0x%x", and
// reading the file back gives "gpio=<hex>" for the pin the last command
// selected. The 3xxx chips take a command as it is; the 9705 chips take it
// as a strobe of three or four writes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "ebox/ebox_internal.h"

namespace {

// The status pin's share of the 3xxx output word: the disk LEDs alone.
const unsigned kStatusDiskLeds = 0x1F;

// A handle without a GpioAddressGet slot uses the pin number itself as the address.
unsigned AddressOf(EBOX_HANDLE *pHandle, int pin)
{
    return pHandle->GpioAddressGet != nullptr ? pHandle->GpioAddressGet(pHandle, pin)
                                              : static_cast<unsigned>(pin);
}

// Both bits are read before the mask clears them, so neither is lost: with bits 0 and 1, the value
// 0x5 becomes 0x6.
unsigned SwapBits(unsigned value, int a, int b)
{
    const unsigned bitA = (value >> a) & 1U;
    const unsigned bitB = (value >> b) & 1U;
    value &= ~((1U << a) | (1U << b));
    return value | (bitA << b) | (bitB << a);
}

// A handle that cannot name its model matches no list, so its values are passed on without a bit
// swap.
bool ModelIs(EBOX_HANDLE *pHandle, const char *const *rgszNames)
{
    if (pHandle->UniqueGet == nullptr) {
        return false;
    }
    return VEMOIEBoxWordIn(pHandle->UniqueGet(pHandle), rgszNames) != 0;
}

// The lists are passed without a count, so each must end with nullptr.
const char *const kPin20SwapModels[] = {"Vemora-EK7376", "Vemora-EK7376rp", "Vemora-EK671",
                                        nullptr};
const char *const kWriteSwapModels[] = {"Vemora-EK671", nullptr};
// These words are compared with the raw "Unique" text of the info file, while the two lists above
// are compared with what the UniqueGet slot returns.
const char *const kSplitStatusModels[] = {"EK7377rp", "EK7377", "EQ7377", nullptr};

} // namespace

// A missing HostErrorGet slot counts as ready. A failed query is kept apart from a reported error
// because VEMOIEBoxButtonGate answers the two differently.
VEMO_EBOX_HOST_STATE VEMOIEBoxHostState(EBOX_HANDLE *pHandle)
{
    if (pHandle->HostErrorGet == nullptr) {
        return VEMO_EBOX_HOST_READY;
    }
    int inError = 0;
    if (!pHandle->HostErrorGet(pHandle, &inError)) {
        return VEMO_EBOX_HOST_UNKNOWN;
    }
    return inError ? VEMO_EBOX_HOST_IN_ERROR : VEMO_EBOX_HOST_READY;
}

// Answer 0 comes with an error code set. A host in error gives answer 1 with no error code, and
// its button is neither queried nor changed.
VEMO_EBOX_BUTTON_GATE VEMOIEBoxButtonGate(EBOX_HANDLE *pHandle, int disable)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return {true, 0, 0};
    }
    switch (VEMOIEBoxHostState(pHandle)) {
        case VEMO_EBOX_HOST_READY: break;
        case VEMO_EBOX_HOST_IN_ERROR: return {true, 1, 0};
        case VEMO_EBOX_HOST_UNKNOWN: VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS); return {true, 0, 0};
    }
    if (pHandle->IsPowerBtnDisabled == nullptr) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_NO_SLOT);
        return {true, 0, 0};
    }
    const int disabled = pHandle->IsPowerBtnDisabled(pHandle);
    if (disabled < 0) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return {true, 0, 0};
    }
    // Any non-zero argument asks for the button disabled.
    const unsigned wanted = disable != 0 ? 1 : 0;
    // The button already has the wanted state, so the change counts as done without a write.
    if (disabled == static_cast<int>(wanted)) {
        return {true, 1, wanted};
    }
    return {false, 0, wanted};
}

int VEMOEBoxGpioCmdWrite(EBOX_HANDLE *pHandle, unsigned command)
{
    if (pHandle == nullptr) {
        return 0;
    }
    // The "e" flag closes the descriptor on exec, so a program started meanwhile does not inherit
    // it.
    FILE *fp = fopen(pHandle->szGpioPath, "we");
    if (fp == nullptr) {
        return 0;
    }
    const int written = fprintf(fp, "0x%x", command);
    // The text may sit in the stdio buffer until this flush, so an error from the register file
    // can show up here and not in fprintf.
    const int flushed = fflush(fp);
    fclose(fp);
    return written > 0 && flushed == 0 ? 1 : 0;
}

int VEMOIEBoxGpioValueRead(EBOX_HANDLE *pHandle, unsigned *pValue)
{
    char szValue[32];
    if (VLIBCFileGetKeyValue(pHandle->szGpioPath, "gpio", szValue, sizeof(szValue), 0) <= 0) {
        return 0;
    }
    // A value without a hexadecimal digit is no pin value.
    char *end = nullptr;
    // Base 16 takes the digits with or without a leading "0x".
    const unsigned long value = strtoul(szValue, &end, 16);
    if (end == szValue) {
        return 0;
    }
    *pValue = static_cast<unsigned>(value);
    return 1;
}

// The pin number starts at bit 7, so pin 3 gives 0x180 and pin 0 gives 0.
unsigned VEMOEBox3xxxGpioAddressGet(EBOX_HANDLE *pHandle, int pin)
{
    return static_cast<unsigned>(pin) << 7;
}

// Pins 16 to 30 become 0 to 14, starting at bit 10: pin 20 gives 0x1000. A pin outside that range
// gives 0xFF.
unsigned VEMOEBox9705GpioAddressGet(EBOX_HANDLE *pHandle, int pin)
{
    if (pin < 16 || pin > 30) {
        return 0xFF;
    }
    return static_cast<unsigned>(pin - 16) << 10;
}

// Selecting the pin and reading it back are two separate accesses to one file, so another user's
// command in between would change the pin being read. VEMOEBoxGpioInfoGet with lock set puts Wait
// and Signal around the pair.
int VEMOEBox3xxxReadGpio(EBOX_HANDLE *pHandle, int pin, unsigned *pValue)
{
    if (pHandle == nullptr || pin == 0 || pValue == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    unsigned value = 0;
    if (!VEMOEBoxGpioCmdWrite(pHandle, AddressOf(pHandle, pin)) ||
        !VEMOIEBoxGpioValueRead(pHandle, &value)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return 0;
    }
    *pValue = value;
    return 1;
}

int VEMOEBox3xxxWriteGpio(EBOX_HANDLE *pHandle, unsigned value)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    // The encoding comes before the address is added, so the encoder sees only the caller's value.
    if (pHandle->GpioValueEncode != nullptr) {
        value = pHandle->GpioValueEncode(pHandle, value);
    }
    const unsigned pin0 =
        pHandle->GpioAddressGet != nullptr ? pHandle->GpioAddressGet(pHandle, 0) : 0;
    if (!VEMOEBoxGpioCmdWrite(pHandle, value | pin0)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return 0;
    }
    return 1;
}

// Bits 8 and 9 form the strobe. For pin 20 (address 0x1000) the writes are 0x1300, then 0x1100,
// after which the value is read, then 0x1300 again.
int VEMOEBox9705ReadGpio(EBOX_HANDLE *pHandle, int pin, unsigned *pValue)
{
    if (pHandle == nullptr || pValue == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    const unsigned address = AddressOf(pHandle, pin);
    unsigned value = 0;
    if (!VEMOEBoxGpioCmdWrite(pHandle, address | 0x300) ||
        !VEMOEBoxGpioCmdWrite(pHandle, (address & ~0x200U) | 0x100) ||
        !VEMOIEBoxGpioValueRead(pHandle, &value)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return 0;
    }
    // On the listed models bits 0 and 1 of pin 20 are exchanged before the caller sees them: 0x1
    // becomes 0x2.
    if (pin == 20 && ModelIs(pHandle, kPin20SwapModels)) {
        value = SwapBits(value, 0, 1);
    }
    *pValue = value;
    // The closing write belongs to the strobe, so its failure fails the whole read, although
    // *pValue is already set by then.
    if (!VEMOEBoxGpioCmdWrite(pHandle, address | 0x300)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return 0;
    }
    return 1;
}

// Bit 8 drops and rises again while the other bits stay the same: the value 0x1004 is sent as
// 0x1304, 0x1204, 0x1304.
int VEMOEBox9705WriteGpio(EBOX_HANDLE *pHandle, unsigned value)
{
    if (pHandle == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    unsigned command = value | 0x300;
    // The address of pin 20 is the single bit 0x1000. On the listed model a value with that bit
    // has bits 2 and 3 exchanged, so 0x1004 goes out as 0x1308 in the first write.
    if ((value & VEMOEBox9705GpioAddressGet(pHandle, 20)) != 0 &&
        ModelIs(pHandle, kWriteSwapModels)) {
        command = SwapBits(command, 2, 3);
    }
    if (!VEMOEBoxGpioCmdWrite(pHandle, command) ||
        !VEMOEBoxGpioCmdWrite(pHandle, command & ~0x100U) ||
        !VEMOEBoxGpioCmdWrite(pHandle, command)) {
        VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        return 0;
    }
    return 1;
}

int VEMOEBoxGpioInfoGet(int pin, EBOX_HANDLE *pHandle, unsigned *pValue, int lock)
{
    if (pin == 0 || pHandle == nullptr || pValue == nullptr) {
        return 0;
    }
    // A handle without the slot answers 1 and leaves *pValue as it was, so callers should give it
    // a value beforehand.
    if (pHandle->ReadGpio == nullptr) {
        return 1;
    }
    if (!lock) {
        return pHandle->ReadGpio(pHandle, pin, pValue);
    }
    // With lock set, a missing Wait slot counts as a failed wait, and the pin is not read.
    if (pHandle->Wait == nullptr || !pHandle->Wait(pHandle)) {
        VLIBC_LOG(LOG_ERR, "Wait fail");
        return 0;
    }
    const int result = pHandle->ReadGpio(pHandle, pin, pValue);
    // A failed Signal is only logged, because the result of the read is already settled.
    if (pHandle->Signal == nullptr || !pHandle->Signal(pHandle)) {
        VLIBC_LOG(LOG_ERR, "Signal fail");
    }
    return result;
}

int VEMOEBoxGpioInfoSet(EBOX_HANDLE *pHandle, unsigned value, int lock)
{
    if (pHandle == nullptr) {
        return 0;
    }
    if (pHandle->WriteGpio == nullptr) {
        return 1;
    }
    if (lock && (pHandle->Wait == nullptr || !pHandle->Wait(pHandle))) {
        VLIBC_LOG(LOG_ERR, "Wait fail");
        return 0;
    }
    int result = pHandle->WriteGpio(pHandle, value);
    if (!result) {
        VLIBC_LOG(LOG_ERR, "Write GPIO fail");
    }
    // Signal follows a failed write too, otherwise the lock taken above would stay held.
    if (lock && (pHandle->Signal == nullptr || !pHandle->Signal(pHandle))) {
        VLIBC_LOG(LOG_ERR, "Signal fail");
    }
    return result;
}

// Packs three pins into one word: status bits 2 to 6 go to bits 0 to 4, pin 4 fills bits 5 and 10,
// and pin 5 fills bits 11, 12 and 15. Pins are read with lock 0, so a caller that needs exclusion
// must hold the lock itself. After the argument check, *pWord is 0 on failure.
int VEMOEBox3xxxAllInputInfoGet(EBOX_HANDLE *pHandle, unsigned *pWord)
{
    if (pHandle == nullptr || pWord == nullptr) {
        return 0;
    }
    *pWord = 0;
    char szUnique[32];
    char szEmid[32];
    if (!VEMOEBoxHostInfoDeviceUniqueGet(pHandle, szUnique, sizeof(szUnique)) ||
        !VEMOEBoxHostInfoDeviceEMIDGet(pHandle, szEmid, sizeof(szEmid))) {
        return 0;
    }
    int statusPin = 3;
    // Only a host whose EMID is not "0" has its status on pin 6, and only for these models; the
    // rest use pin 3.
    if (VEMOIEBoxWordIsPrefixOf(szUnique, kSplitStatusModels) && strcmp(szEmid, "0") != 0) {
        statusPin = 6;
    }
    unsigned status = 0;
    if (!VEMOEBoxGpioInfoGet(statusPin, pHandle, &status, 0)) {
        return 0;
    }
    if (pHandle->IsPowerOn == nullptr) {
        VLIBC_LOG(LOG_ERR, "IsPowerOn is not implemented");
        return 0;
    }
    // Any answer other than 1 ends the call before a bit of the word is built.
    if (pHandle->IsPowerOn(pHandle, &status) != 1) {
        return 0;
    }
    // A status of 0x7C gives 0x1F here, all five disk bits.
    unsigned word = (status >> 2) & kStatusDiskLeds;
    unsigned pin4 = 0;
    unsigned pin5 = 0;
    if (!VEMOEBoxGpioInfoGet(4, pHandle, &pin4, 0)) {
        return 0;
    }
    // Bits 4 and 3 of pin 4 land apart: 0x18 adds 0x400 and 0x20.
    word |= ((pin4 >> 4) & 1U) << 10;
    word |= ((pin4 >> 3) & 1U) << 5;
    if (!VEMOEBoxGpioInfoGet(5, pHandle, &pin5, 0)) {
        return 0;
    }
    // A pin 5 value of 0x1C adds 0x8000 for bit 4 and 0x1800 for bits 2 and 3.
    word |= ((pin5 >> 4) & 1U) << 15;
    word |= ((pin5 >> 2) & 3U) << 11;
    *pWord = word;
    return 1;
}
