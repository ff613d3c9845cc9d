/*
 * Runs SMBus operations through a two-entry descriptor ring in memory shared with the controller.
 * The execute function finds the controller's record, creates the ring on first use and passes the
 * request on. The transaction then fills a descriptor and its data area, advances the write index,
 * rings the doorbell and polls the descriptor until it reports an end. The ring address and both
 * indices are read back from the controller's registers, so ring setup must have succeeded before
 * a transaction runs. Nothing here locks, and one transaction finishes or times out before the
 * function returns.
 */
#include "pei/pei_hw.h"
#include "smbus_host_pei/smbus_host.h"

namespace {

// How each operation fills descriptor word 0 (L: the caller's length).
struct SmbusOperationKind {
    // Sets bit 0 of word 0 and decides whether data is copied back to the caller.
    bool Read;
    // Goes into bits 8 to 15 of word 0. A non-zero value also makes the transaction copy the
    // caller's buffer into the data area.
    UINT8 WriteCount;
    UINT8 ReadCount;
    bool Bit24;
    // Besides its bit in word 0, this changes the copy back: the first byte received is then the
    // block's length and the payload starts after it.
    bool Bit26;
    // Takes one byte of the data area, which lowers the largest accepted length from 16 to 15.
    bool CommandByte;
};

// A count is a fixed number, or L or L + 1.
enum : UINT8 {
    kNone = 0,
    // The two markers lie far above the fixed counts in the table, so they cannot be mistaken for
    // one.
    kLength = 0xFE,
    kLengthPlusOne = 0xFF,
    kProcessCallWrite = 3
};

// Indexed by EFI_SMBUS_OPERATION, so the rows must keep the enum's order. The eleven rows cover
// values 0 to 10; EfiSmbusBWBRProcessCall is 11 and is rejected as unsupported.
constexpr SmbusOperationKind kOperations[] = {
    {true, kNone, kNone, true, false, false},                     // quick read
    {false, kNone, kNone, false, false, false},                   // quick write
    {true, kNone, kLength, true, false, false},                   // receive byte
    {false, kLength, kNone, false, false, false},                 // send byte
    {true, kNone, kLengthPlusOne, true, false, true},             // read byte
    {false, kLengthPlusOne, kNone, false, false, true},           // write byte
    {true, kNone, kLengthPlusOne, true, false, true},             // read word
    {false, kLengthPlusOne, kNone, false, false, true},           // write word
    {true, kNone, kLengthPlusOne, true, true, true},              // read block
    {false, kLengthPlusOne, kNone, false, true, true},            // write block
    {true, kProcessCallWrite, kLengthPlusOne, false, true, true}, // process call
};
constexpr UINT32 kOperationCount = sizeof(kOperations) / sizeof(kOperations[0]);

// A write byte with a length of 1 yields 2: the command byte and the data byte.
UINT32 Count(UINT8 count, UINTN length)
{
    if (count == kLength) {
        return (UINT32)length;
    }
    if (count == kLengthPlusOne) {
        return (UINT32)length + 1;
    }
    return count;
}

// Replaces bits 30 and 31 only: state 1 gives 0x40000000 and state 2 gives 0x80000000 on top of
// the other bits.
void SetDirection(UINT32 mmio, UINT32 state)
{
    const UINT32 value = HwMmioRead32(mmio + kSmbusDirection);
    HwMmioWrite32(mmio + kSmbusDirection, (value & 0x3FFFFFFFu) | (state << 30));
}

} // namespace

UINT64 SmbusHostRingAddress(UINT32 MmioBase)
{
    return (HwMmioRead32(MmioBase + kSmbusRingLow) & 0xFFFFFFC0u) |
           ((UINT64)HwMmioRead32(MmioBase + kSmbusRingHigh) << 32);
}

EFI_STATUS SmbusHostRingSetup(UINT32 MmioBase, UINT64 Ring)
{
    // The low six bits of the ring register are not address bits, so an unaligned ring could not
    // be represented. Zero is refused because it reads back as "no ring".
    if (Ring == 0 || (Ring & 0x3F) != 0) {
        return kSmbusRingAddressError;
    }
    if (SmbusHostRingAddress(MmioBase) != 0) {
        return EFI_ALREADY_STARTED;
    }
    const UINT32 low = HwMmioRead32(MmioBase + kSmbusRingLow);
    HwMmioWrite32(MmioBase + kSmbusRingLow, (low & 0x3F) | ((UINT32)Ring & 0xFFFFFFC0u));
    HwMmioWrite32(MmioBase + kSmbusRingHigh, (UINT32)(Ring >> 32));
    // Holds the last valid index, not the number of entries; the transaction adds 1 to get two
    // slots.
    HwMmioWrite8(MmioBase + kSmbusLastIndex, 1);
    for (UINT32 k = 0; k < 2; k++) {
        // For a ring at 0x1000 the descriptors are at 0x1000 and 0x1010 and their data areas at
        // 0x1020 and 0x1030. The data pointers are written once here and reused by every
        // transaction.
        volatile UINT32 *descriptor = (volatile UINT32 *)(UINTN)(Ring + 16 * k);
        const UINT64 data = Ring + kSmbusDataOffset + kSmbusDataSize * k;
        HwDmaWrite32(&descriptor[2], (UINT32)data);
        HwDmaWrite32(&descriptor[3], (UINT32)(data >> 32));
    }
    // Equal indices mean an empty ring.
    HwMmioWrite8(MmioBase + kSmbusWriteIndex, 0);
    HwMmioWrite8(MmioBase + kSmbusReadIndex, 0);
    return EFI_SUCCESS;
}

// Gives up after a bounded number of reads and does not report it, so a return does not prove that
// the controller is idle.
void SmbusHostWaitIdle(UINT32 MmioBase)
{
    for (UINT32 n = 0; n < kSmbusWaitIdleReads; n++) {
        if ((HwMmioRead8(MmioBase + kSmbusStatus) & 0x01) == 0) {
            return;
        }
    }
}

EFI_STATUS SmbusHostTransact(EFI_SMBUS_OPERATION Operation, UINT32 MmioBase, UINTN SlaveAddress,
                             UINTN Command, BOOLEAN PecCheck, UINTN *Length, void *Buffer)
{
    // The unsigned cast also turns a negative value into one that is out of range.
    if ((UINT32)Operation >= kOperationCount) {
        return EFI_UNSUPPORTED;
    }
    const SmbusOperationKind &kind = kOperations[Operation];
    const bool usesBuffer = kind.WriteCount != kNone || kind.ReadCount != kNone;
    UINTN length = 0;
    // Quick read and quick write carry no data, so they accept null pointers here.
    if (usesBuffer) {
        if (Length == nullptr || Buffer == nullptr) {
            return EFI_INVALID_PARAMETER;
        }
        length = *Length;
        // The command byte and the data share one 16-byte data area.
        if (length > kSmbusDataSize - (kind.CommandByte ? 1 : 0)) {
            return EFI_INVALID_PARAMETER;
        }
    }

    SmbusHostWaitIdle(MmioBase);
    const UINT32 writeIndex = HwMmioRead8(MmioBase + kSmbusWriteIndex);
    const UINT32 slots = (UINT32)HwMmioRead8(MmioBase + kSmbusLastIndex) + 1;
    // One slot stays empty to tell a full ring from an empty one. With two slots, a write index of
    // 0 and a read index of 1 give (0 + 1) % 2 == 1, which means full.
    if ((writeIndex + 1) % slots == HwMmioRead8(MmioBase + kSmbusReadIndex)) {
        return EFI_NOT_READY;
    }

    const UINT64 ring = SmbusHostRingAddress(MmioBase);
    volatile UINT32 *descriptor = (volatile UINT32 *)(UINTN)(ring + 16 * writeIndex);
    volatile UINT8 *data =
        (volatile UINT8 *)(UINTN)(ring + kSmbusDataOffset + kSmbusDataSize * writeIndex);
    // Clears the completion and error bits left by the slot's previous use; otherwise the polling
    // below would stop at once on an old result.
    HwDmaWrite32(&descriptor[1], HwDmaRead32(&descriptor[1]) & 0x8002);

    const UINT32 writeCount = Count(kind.WriteCount, length);
    const UINT32 readCount = Count(kind.ReadCount, length);
    // A write byte of length 1 to address 0x50 without PEC gives 0x800002A0: the address shifted
    // to 0xA0, a write count of 2 in bits 8 to 15, and bit 31. The matching read byte gives
    // 0x810200A1.
    UINT32 word0 = ((UINT32)(SlaveAddress & 0x7F) << 1) | 0x80000000u;
    if (PecCheck) {
        word0 |= 1u << 28;
    }
    if (kind.Read) {
        word0 |= 1;
    }
    word0 |= (writeCount & 0xFF) << 8 | (readCount & 0xFF) << 16;
    if (kind.Bit24) {
        word0 |= 1u << 24;
    }
    if (kind.Bit26) {
        word0 |= 1u << 26;
    }
    HwDmaWrite32(&descriptor[0], word0);
    SetDirection(MmioBase, 1);

    // The command byte goes first in the data area, for reads too; what is
    // written follows it.
    UINT32 at = 0;
    if (kind.CommandByte) {
        data[at++] = (UINT8)Command;
    }
    if (writeCount != 0) {
        const UINT8 *source = (const UINT8 *)Buffer;
        for (UINTN i = 0; i < length; i++) {
            data[at++] = source[i];
        }
    }

    // The index and doorbell come last because the controller may fetch the descriptor from then
    // on, so the descriptor and data must already be complete.
    HwMmioWrite8(MmioBase + kSmbusWriteIndex, (UINT8)((writeIndex + 1) % slots));
    HwMmioWrite8(MmioBase + kSmbusDoorbell, HwMmioRead8(MmioBase + kSmbusDoorbell) | 0x01);
    UINT32 status = 0;
    UINT32 reads = 0;
    for (; reads < kSmbusCompletionReads; reads++) {
        status = HwDmaRead32(&descriptor[1]);
        // Either bit ends the wait: bit 0 for completion, bit 5 for an error. If both are set, the
        // error wins below.
        if ((status & 0x21) != 0) {
            break;
        }
    }
    // Leaving the loop early keeps the count below the limit, so equality can only mean that
    // neither bit appeared.
    if (reads == kSmbusCompletionReads) {
        HwMmioWrite8(MmioBase + kSmbusDoorbell, HwMmioRead8(MmioBase + kSmbusDoorbell) | 0x01);
        return EFI_TIMEOUT;
    }
    HwMmioWrite8(MmioBase + kSmbusDoorbell, HwMmioRead8(MmioBase + kSmbusDoorbell) & 0xFE);
    if ((status & 0x20) != 0) {
        return EFI_DEVICE_ERROR;
    }

    if (!kind.Read) {
        SetDirection(MmioBase, 2);
        return EFI_SUCCESS;
    }
    if (Length == nullptr) {
        return EFI_SUCCESS;
    }
    // Never more than the caller's length, nor past the data area.
    UINT32 first = 0;
    // A read byte of length 1 has a read count of 2, so one byte is copied. It comes from offset
    // 0, where the command byte was placed before the transfer.
    UINTN count = readCount < length ? readCount : length;
    if (kind.Bit26) {
        first = 1;
        // The device chooses this length, so it is limited before use: a reported 32 with a
        // caller's length of 8 copies 8 bytes.
        count = data[0];
        if (count > length) {
            count = length;
        }
        if (count > kSmbusDataSize - 1) {
            count = kSmbusDataSize - 1;
        }
    }
    UINT8 *target = (UINT8 *)Buffer;
    for (UINTN i = 0; i < count; i++) {
        target[i] = data[first + i];
    }
    *Length = count;
    return EFI_SUCCESS;
}

EFI_STATUS SmbusHostExecute(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This,
                            EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Command,
                            EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length,
                            void *Buffer)
{
    // This must point at the PPI inside the instance record; a copy of the PPI elsewhere would
    // lead to unrelated memory.
    SMBUS_HOST_INSTANCE *instance = PEI_CONTAINER(This, SMBUS_HOST_INSTANCE, Ppi);
    if (instance->RingBase == 0) {
        // The pool is remembered apart from the ring, so a later call after a failed ring setup
        // reuses it instead of allocating again.
        if (instance->RingPool == 0) {
            void *pool = nullptr;
            const EFI_PEI_SERVICES **services = instance->PeiServices;
            if (PeiIsError((*services)->AllocatePool(services, kSmbusRingPoolSize, &pool)) ||
                pool == nullptr) {
                return EFI_OUT_OF_RESOURCES;
            }
            // Stored in 32 bits, so the pool must lie below 4 GiB, on a 64-bit host too.
            instance->RingPool = (UINT32)(UINTN)pool;
        }
        // 127 bytes are 64 for the ring plus up to 63 lost to rounding. A pool at 0x1001 gives a
        // ring at 0x1040 that ends at 0x1080, exactly the end of the pool.
        const UINT32 ring = (instance->RingPool + 0x3F) & ~0x3Fu;
        const EFI_STATUS status = SmbusHostRingSetup(instance->MmioBase, ring);
        if (PeiIsError(status)) {
            return status;
        }
        instance->RingBase = ring;
    }
    const EFI_STATUS status =
        SmbusHostTransact(Operation, instance->MmioBase, SlaveAddress.SmbusDeviceAddress, Command,
                          PecCheck, Length, Buffer);
    // This and the status write run whatever the transaction returned, and its result is what the
    // caller gets.
    SmbusHostWaitIdle(instance->MmioBase);
    HwMmioWrite8(instance->MmioBase + kSmbusStatus, 0x30);
    return status;
}
