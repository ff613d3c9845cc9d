// usb_ehci_pei: enables the SoC's EHCI controller (PCI 0:22.0) in PEI and
// publishes it through the PEI USB controller PPI.
#pragma once

#include "pei/pei_types.h"

constexpr EFI_GUID kUsbPolicyPpiGuid = {
    0xC02B0573, 0x2B4E, 0x4A31, {0xA3, 0x1A, 0x94, 0x56, 0x7B, 0x50, 0x44, 0x2C}};
constexpr EFI_GUID kPeiUsbControllerPpiGuid = {
    0x3BC1F6DE, 0x693E, 0x4547, {0xA3, 0x00, 0x21, 0x82, 0x3C, 0xA4, 0x20, 0xB2}};

// Byte offsets in the policy PPI, fixed by its producer.
constexpr UINTN kUsbPolicyMode = 0x08;
constexpr UINTN kUsbPolicyMmioBase = 0x0C;
constexpr UINTN kUsbPolicyMmioSize = 0x10;

constexpr UINT32 kUsbEhciWindow = 0x400;
constexpr UINT32 kUsbEhciControllerCount = 1;
constexpr UINTN kUsbControllerTypeEhci = 3;
constexpr UINT32 kUsbEhciSignature = 0x31434845; // "EHC1"
// PCI 0:22.0 in the memory-mapped configuration space.
constexpr UINT32 kUsbEhciPciBase = 0xE00B0000;

struct PEI_USB_CONTROLLER_PPI;
typedef EFI_STATUS (*PEI_GET_USB_CONTROLLER)(EFI_PEI_SERVICES **PeiServices,
                                             PEI_USB_CONTROLLER_PPI *This, UINT8 UsbControllerId,
                                             UINTN *ControllerType, UINTN *BaseAddress);

struct PEI_USB_CONTROLLER_PPI {
    PEI_GET_USB_CONTROLLER GetUsbController;
};

struct USB_EHCI_INSTANCE {
    UINT32 Signature;
    PEI_USB_CONTROLLER_PPI Ppi;
    EFI_PEI_PPI_DESCRIPTOR PpiDescriptor;
    UINT32 ControllerCount;
    UINT32 ControllerBase[kUsbEhciControllerCount];
};

// The instance's layout in the 32-bit image.
static_assert(sizeof(void *) != 4 ||
              (__builtin_offsetof(USB_EHCI_INSTANCE, Ppi) == 4 &&
               __builtin_offsetof(USB_EHCI_INSTANCE, PpiDescriptor) == 8 &&
               __builtin_offsetof(USB_EHCI_INSTANCE, ControllerCount) == 20 &&
               __builtin_offsetof(USB_EHCI_INSTANCE, ControllerBase) == 24));

extern "C" EFI_STATUS UsbEhciPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                       const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS GetUsbController(EFI_PEI_SERVICES **PeiServices, PEI_USB_CONTROLLER_PPI *This,
                            UINT8 UsbControllerId, UINTN *ControllerType, UINTN *BaseAddress);
EFI_STATUS UsbEhciEnableController(const EFI_PEI_SERVICES **PeiServices,
                                   USB_EHCI_INSTANCE *Instance, UINT32 Index);
