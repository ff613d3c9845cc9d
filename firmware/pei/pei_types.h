// The few PI PEI types the firmware modules use, written from their published
// layouts. The same header serves the 32-bit images and the host simulation
// (64-bit and 32-bit), so every layout is pinned by static_asserts below.
#pragma once

// The fixed-width names keep their size in all builds; UINTN and whatever is built on it follow
// the pointer width.
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
// Four bytes in a 32-bit image and eight on a 64-bit host, so EFI_STATUS, descriptor flags and
// lengths change size with the build.
typedef __UINTPTR_TYPE__ UINTN;
typedef UINT8 BOOLEAN;
typedef UINTN EFI_STATUS;
// Stays 64 bits wide even in 32-bit images, so code narrows it through UINTN before using it as a
// pointer.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef void *EFI_PEI_FILE_HANDLE;

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4);
static_assert(sizeof(UINT64) == 8 && sizeof(UINTN) == sizeof(void *));

// Error statuses carry the top bit of UINTN in every build.
constexpr UINTN kPeiErrorBit = (UINTN)1 << (sizeof(UINTN) * 8 - 1);
// PeiError(2) gives 0x80000002 with a 32-bit UINTN and 0x8000000000000002 with a 64-bit one.
// Compare against the named constants, because a literal from one build does not match in the
// other.
constexpr EFI_STATUS PeiError(UINTN code) { return kPeiErrorBit | code; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = PeiError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = PeiError(3);
constexpr EFI_STATUS EFI_NOT_READY = PeiError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = PeiError(7);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = PeiError(9);
constexpr EFI_STATUS EFI_NOT_FOUND = PeiError(14);
constexpr EFI_STATUS EFI_TIMEOUT = PeiError(18);
constexpr EFI_STATUS EFI_ALREADY_STARTED = PeiError(20);

// Tests the top bit alone, so a non-zero status without it, which is how EFI encodes warnings,
// counts as success.
constexpr bool PeiIsError(EFI_STATUS status) { return (status & kPeiErrorBit) != 0; }

struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};

// The 24 bytes are a multiple of eight, so the first service pointer follows directly, without
// padding, at either pointer width.
struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
};

constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
// Marks the last descriptor of a list. The PEI core walks the array until it meets this flag, so a
// list of one entry needs it as well.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// The PEI core keeps a pointer to an installed descriptor instead of a copy, so the descriptor,
// its GUID and the interface must outlive the install call. Both modules therefore keep it inside
// their allocated instance record.
struct EFI_PEI_PPI_DESCRIPTOR {
    UINTN Flags;
    const EFI_GUID *Guid;
    void *Ppi;
};

// Declared ahead because the function types below take pointers to these structs, while the
// structs themselves hold those function types.
struct EFI_PEI_SERVICES;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

typedef EFI_STATUS (*EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                  EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                  void *Ppi);

// Has the same shape as the PPI descriptor, with the callback in the third slot. Flags tells the
// core which of the two kinds it is looking at.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
    UINTN Flags;
    const EFI_GUID *Guid;
    EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

// Memory type of AllocatePages: boot-services data.
constexpr UINT32 EfiBootServicesData = 4;

typedef EFI_STATUS (*EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                          const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS (*EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                            const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                            const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance counts from 0 among the PPIs installed under the same GUID; the modules here ask for 0,
// the first one.
typedef EFI_STATUS (*EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                         UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                         void **Ppi);
typedef EFI_STATUS (*EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
// Pages counts 4 KiB units, and the address comes back through Memory as a 64-bit value, not as a
// pointer.
typedef EFI_STATUS (*EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES **PeiServices,
                                             UINT32 MemoryType, UINTN Pages,
                                             EFI_PHYSICAL_ADDRESS *Memory);
// The table below has no service that gives pool memory back, so a module should allocate once and
// keep the result, as the SMBus code does with its ring pool.
typedef EFI_STATUS (*EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                            void **Buffer);

// The PEI services table in PI order. Services the modules never call are
// kept as plain pointers so the offsets of the later ones stay right.
struct EFI_PEI_SERVICES {
    EFI_TABLE_HEADER Hdr;
    EFI_PEI_INSTALL_PPI InstallPpi;
    EFI_PEI_REINSTALL_PPI ReInstallPpi;
    EFI_PEI_LOCATE_PPI LocatePpi;
    EFI_PEI_NOTIFY_PPI NotifyPpi;
    // An untyped slot still takes one pointer. Removing it would shift the later services, and a
    // call would then go through the wrong entry. To use such a service, change the field's type
    // and leave its position alone.
    void *GetBootMode;
    void *SetBootMode;
    void *GetHobList;
    void *CreateHob;
    void *FfsFindNextVolume;
    void *FfsFindNextFile;
    void *FfsFindSectionData;
    void *InstallPeiMemory;
    EFI_PEI_ALLOCATE_PAGES AllocatePages;
    EFI_PEI_ALLOCATE_POOL AllocatePool;
    void *CopyMem;
    void *SetMem;
    void *ReportStatusCode;
    void *ResetSystem;
    void *CpuIo;
    void *PciCfg;
    void *FfsFindFileByName;
    void *FfsGetFileInfo;
    void *FfsGetVolumeInfo;
    void *RegisterForShadow;
    void *FindSectionData3;
    void *FfsGetFileInfo2;
    void *ResetSystem2;
    void *FreePages;
};

// Declared first so that the stall function type can take a pointer to the PPI that contains it.
struct EFI_PEI_STALL_PPI;
typedef EFI_STATUS (*EFI_PEI_STALL)(const EFI_PEI_SERVICES **PeiServices,
                                    const EFI_PEI_STALL_PPI *This, UINTN Microseconds);

struct EFI_PEI_STALL_PPI {
    UINTN Resolution;
    EFI_PEI_STALL Stall;
};

constexpr EFI_GUID kEfiPeiStallPpiGuid = {
    0x1F4C6F90, 0xB06B, 0x48D8, {0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}};

// Checks that a service sits in slot n after the header. AllocatePages in slot 12 must be at 24 +
// 12 * 4 = 72 in a 32-bit build and at 24 + 12 * 8 = 120 in a 64-bit one.
#define PEI_SLOT(field, n)                                                                         \
    static_assert(__builtin_offsetof(EFI_PEI_SERVICES, field) ==                                   \
                  sizeof(EFI_TABLE_HEADER) + (n) * sizeof(void *))
static_assert(sizeof(EFI_GUID) == 16);
static_assert(__builtin_offsetof(EFI_GUID, Data2) == 4);
static_assert(__builtin_offsetof(EFI_GUID, Data3) == 6);
static_assert(__builtin_offsetof(EFI_GUID, Data4) == 8);
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(__builtin_offsetof(EFI_TABLE_HEADER, Revision) == 8);
static_assert(__builtin_offsetof(EFI_TABLE_HEADER, HeaderSize) == 12);
static_assert(__builtin_offsetof(EFI_TABLE_HEADER, CRC32) == 16);
static_assert(__builtin_offsetof(EFI_TABLE_HEADER, Reserved) == 20);
PEI_SLOT(InstallPpi, 0);
PEI_SLOT(ReInstallPpi, 1);
PEI_SLOT(LocatePpi, 2);
PEI_SLOT(NotifyPpi, 3);
PEI_SLOT(GetBootMode, 4);
PEI_SLOT(SetBootMode, 5);
PEI_SLOT(GetHobList, 6);
PEI_SLOT(CreateHob, 7);
PEI_SLOT(FfsFindNextVolume, 8);
PEI_SLOT(FfsFindNextFile, 9);
PEI_SLOT(FfsFindSectionData, 10);
PEI_SLOT(InstallPeiMemory, 11);
PEI_SLOT(AllocatePages, 12);
PEI_SLOT(AllocatePool, 13);
PEI_SLOT(CopyMem, 14);
PEI_SLOT(SetMem, 15);
PEI_SLOT(ReportStatusCode, 16);
PEI_SLOT(ResetSystem, 17);
PEI_SLOT(CpuIo, 18);
PEI_SLOT(PciCfg, 19);
PEI_SLOT(FfsFindFileByName, 20);
PEI_SLOT(FfsGetFileInfo, 21);
PEI_SLOT(FfsGetVolumeInfo, 22);
PEI_SLOT(RegisterForShadow, 23);
PEI_SLOT(FindSectionData3, 24);
PEI_SLOT(FfsGetFileInfo2, 25);
PEI_SLOT(ResetSystem2, 26);
PEI_SLOT(FreePages, 27);
// The slot checks cannot notice a field appended after FreePages; this total does. It comes to 136
// bytes with 4-byte pointers and 248 with 8-byte ones.
static_assert(sizeof(EFI_PEI_SERVICES) == sizeof(EFI_TABLE_HEADER) + 28 * sizeof(void *));
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 3 * sizeof(void *));
static_assert(__builtin_offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == sizeof(UINTN));
static_assert(__builtin_offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 2 * sizeof(UINTN));
// Also proves that a function pointer is as wide as a data pointer here, which the shared
// descriptor shape relies on.
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 3 * sizeof(void *));
static_assert(__builtin_offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Guid) == sizeof(UINTN));
static_assert(__builtin_offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 2 * sizeof(UINTN));
static_assert(sizeof(EFI_PEI_STALL_PPI) == 2 * sizeof(void *));
static_assert(__builtin_offsetof(EFI_PEI_STALL_PPI, Stall) == sizeof(UINTN));
#undef PEI_SLOT

// Finds the record that holds a member from the member's address.
#define PEI_CONTAINER(ptr, type, member)                                                           \
    ((type *)((UINT8 *)(ptr) - __builtin_offsetof(type, member)))

// The PEIM entry point of every module.
typedef EFI_STATUS (*EFI_PEIM_ENTRY_POINT)(EFI_PEI_FILE_HANDLE FileHandle,
                                           const EFI_PEI_SERVICES **PeiServices);

// Provided by pei_mem.cc in the images and by the C library on the host.
#if defined(PEI_HOST_SIM)
#include <string.h>
#else
// C linkage gives these the same symbol names as the C library's, so module code calls them the
// same way in both builds.
extern "C" void *memset(void *dest, int value, __SIZE_TYPE__ count);
extern "C" void *memcpy(void *dest, const void *src, __SIZE_TYPE__ count);
#endif
