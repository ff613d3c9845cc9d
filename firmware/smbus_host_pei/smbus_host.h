// smbus_host_pei: publishes an SMBus host PPI for each of the SoC's two SMBus
// controllers (PCI 0:19.0 and 0:19.1). Each operation becomes one descriptor
// of a two-entry ring in memory that the controller reads by bus mastering.
#pragma once

#include "pei/pei_types.h"

constexpr EFI_GUID kSmbusHostPpiGuid = {
    0x749BA030, 0x6702, 0x4C94, {0xA2, 0xD7, 0x54, 0x94, 0xC1, 0xB1, 0x20, 0xE9}};
constexpr EFI_GUID kSmbusPolicyPpiGuid = {
    0x63B6E435, 0x32BC, 0x49C6, {0x81, 0xBD, 0xB7, 0xA1, 0xA0, 0xFE, 0x1A, 0x6C}};
constexpr EFI_GUID kEfiEndOfPeiPhasePpiGuid = {
    0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};

// Ring address of 0 or not on a 64-byte boundary.
constexpr EFI_STATUS kSmbusRingAddressError = PeiError(0x20000002);

constexpr UINT32 kSmbusControllerCount = 2;
constexpr UINT32 kSmbusMmioBase = 0xD8100000;
constexpr UINT32 kSmbusMmioStride = 0x1000;
// PCI 0:19.0 in the memory-mapped configuration space; 0:19.1 follows.
constexpr UINT32 kSmbusPciBase = 0xE0098000;
constexpr UINT32 kSmbusSignature = 0x326D7370; // "psm2"

// Controller registers, offsets from the MMIO base.
constexpr UINT32 kSmbusRingLow = 0x100;
constexpr UINT32 kSmbusRingHigh = 0x104;
constexpr UINT32 kSmbusDoorbell = 0x108;
constexpr UINT32 kSmbusWriteIndex = 0x10A;
constexpr UINT32 kSmbusStatus = 0x10C;
constexpr UINT32 kSmbusReadIndex = 0x10E;
constexpr UINT32 kSmbusLastIndex = 0x110;
constexpr UINT32 kSmbusDirection = 0x300;

// The ring: two 16-byte descriptors, then one 16-byte data area for each.
constexpr UINT32 kSmbusRingPoolSize = 127;
constexpr UINT32 kSmbusDataOffset = 0x20;
constexpr UINT32 kSmbusDataSize = 16;
constexpr UINT32 kSmbusWaitIdleReads = 0x100000;
constexpr UINT32 kSmbusCompletionReads = 0x1000000;

enum EFI_SMBUS_OPERATION {
    EfiSmbusQuickRead,
    EfiSmbusQuickWrite,
    EfiSmbusReceiveByte,
    EfiSmbusSendByte,
    EfiSmbusReadByte,
    EfiSmbusWriteByte,
    EfiSmbusReadWord,
    EfiSmbusWriteWord,
    EfiSmbusReadBlock,
    EfiSmbusWriteBlock,
    EfiSmbusProcessCall,
    EfiSmbusBWBRProcessCall,
};

struct EFI_SMBUS_DEVICE_ADDRESS {
    UINTN SmbusDeviceAddress : 7;
    UINTN Reserved : sizeof(UINTN) * 8 - 7;
};

struct SMBUS_HOST_PPI;
typedef EFI_STATUS (*SMBUS_HOST_EXECUTE)(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This,
                                         EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Command,
                                         EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                         UINTN *Length, void *Buffer);
typedef EFI_STATUS (*SMBUS_HOST_ARP_DEVICE)(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This,
                                            BOOLEAN ArpAll, void *SmbusUdid,
                                            EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
typedef EFI_STATUS (*SMBUS_HOST_GET_ARP_MAP)(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This,
                                             UINTN *Length, void **SmbusDeviceMap);
typedef EFI_STATUS (*SMBUS_HOST_NOTIFY)(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This,
                                        EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                        void *NotifyFunction);

struct SMBUS_HOST_PPI {
    SMBUS_HOST_EXECUTE Execute;
    SMBUS_HOST_ARP_DEVICE ArpDevice;
    SMBUS_HOST_GET_ARP_MAP GetArpMap;
    SMBUS_HOST_NOTIFY Notify;
};

// One controller. Nothing outside this module reads the record, so its
// fields keep their natural alignment (the PPI descriptor handed to the PEI
// core must be aligned).
struct SMBUS_HOST_INSTANCE {
    UINT32 Signature;
    const EFI_PEI_SERVICES **PeiServices;
    void *Policy;
    UINT8 Index;
    UINT32 MmioBase;
    UINT32 RingPool;
    EFI_PEI_PPI_DESCRIPTOR PpiDescriptor;
    SMBUS_HOST_PPI Ppi;
    // The 64-byte aligned ring inside RingPool, once the controller took it.
    UINT32 RingBase;
};

extern "C" EFI_STATUS SmbusHostPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                         const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS SmbusHostInitControllers(const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS SmbusHostOnEndOfPei(EFI_PEI_SERVICES **PeiServices,
                               EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, void *Ppi);
EFI_STATUS SmbusHostExecute(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This,
                            EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Command,
                            EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length,
                            void *Buffer);
EFI_STATUS SmbusHostTransact(EFI_SMBUS_OPERATION Operation, UINT32 MmioBase, UINTN SlaveAddress,
                             UINTN Command, BOOLEAN PecCheck, UINTN *Length, void *Buffer);
EFI_STATUS SmbusHostRingSetup(UINT32 MmioBase, UINT64 Ring);
// The ring base in registers 100h and 104h; 0 when the controller has none.
UINT64 SmbusHostRingAddress(UINT32 MmioBase);
void SmbusHostWaitIdle(UINT32 MmioBase);
