/*
 * Enables the EHCI controller at the address given by a policy PPI and publishes that address to
 * other PEI modules. The entry point checks the policy, builds one instance record in its own
 * page, programs the PCI function and installs the PPI last. Callers then reach the record through
 * the PPI pointer they were given.
 */
#include "usb_ehci_pei/usb_ehci.h"

#include "pei/pei_hw.h"

EFI_STATUS GetUsbController(EFI_PEI_SERVICES **PeiServices, PEI_USB_CONTROLLER_PPI *This,
                            UINT8 UsbControllerId, UINTN *ControllerType, UINTN *BaseAddress)
{
    if (This == nullptr || ControllerType == nullptr || BaseAddress == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Works only for the PPI embedded in the instance record, since the address is computed back
    // from it.
    USB_EHCI_INSTANCE *instance = PEI_CONTAINER(This, USB_EHCI_INSTANCE, Ppi);
    // Valid ids run from 0 to the count minus 1, so with one controller only id 0 is accepted.
    if (UsbControllerId >= instance->ControllerCount) {
        return EFI_INVALID_PARAMETER;
    }
    *ControllerType = kUsbControllerTypeEhci;
    *BaseAddress = instance->ControllerBase[UsbControllerId];
    return EFI_SUCCESS;
}

EFI_STATUS UsbEhciEnableController(const EFI_PEI_SERVICES **PeiServices,
                                   USB_EHCI_INSTANCE *Instance, UINT32 Index)
{
    if (Index >= Instance->ControllerCount) {
        return EFI_INVALID_PARAMETER;
    }
    // The base address goes in before the command write turns on memory decoding and bus mastering
    // (0x0006).
    HwMmioWrite32(kUsbEhciPciBase + 0x10, Instance->ControllerBase[Index]);
    HwMmioWrite16(kUsbEhciPciBase + 0x04, HwMmioRead16(kUsbEhciPciBase + 0x04) | 0x0006);
    return EFI_SUCCESS;
}

extern "C" EFI_STATUS UsbEhciPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                       const EFI_PEI_SERVICES **PeiServices)
{
    EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
    const UINT8 *policy = nullptr;
    EFI_STATUS status =
        (*PeiServices)
            ->LocatePpi(PeiServices, &kUsbPolicyPpiGuid, 0, &descriptor, (void **)&policy);
    if (PeiIsError(status)) {
        return status;
    }
    // Any other mode leaves the hardware untouched and publishes nothing.
    if (policy[kUsbPolicyMode] != 1) {
        return EFI_UNSUPPORTED;
    }

    EFI_PHYSICAL_ADDRESS page = 0;
    status = (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, 1, &page);
    if (PeiIsError(status)) {
        return status;
    }
    USB_EHCI_INSTANCE *instance = (USB_EHCI_INSTANCE *)(UINTN)page;
    // The code does not rely on the page arriving cleared.
    memset(instance, 0, sizeof(*instance));
    instance->Signature = kUsbEhciSignature;
    instance->Ppi.GetUsbController = GetUsbController;
    instance->PpiDescriptor.Flags =
        EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    instance->PpiDescriptor.Guid = &kPeiUsbControllerPpiGuid;
    instance->PpiDescriptor.Ppi = &instance->Ppi;
    instance->ControllerCount = kUsbEhciControllerCount;

    const UINT32 base = *(const UINT32 *)(policy + kUsbPolicyMmioBase);
    const UINT32 size = *(const UINT32 *)(policy + kUsbPolicyMmioSize);
    // Checked before any PCI write: one controller needs a window of at least 0x400 bytes.
    if (size < instance->ControllerCount * kUsbEhciWindow) {
        return EFI_INVALID_PARAMETER;
    }
    for (UINT32 i = 0; i < instance->ControllerCount; i++) {
        instance->ControllerBase[i] = base + i * kUsbEhciWindow;
        UsbEhciEnableController(PeiServices, instance, i);
    }
    // Installing can run callbacks waiting for this PPI, so the base addresses and the hardware
    // must be ready by now.
    return (*PeiServices)->InstallPpi(PeiServices, &instance->PpiDescriptor);
}
