/*
 * Brings up both SMBus controllers and publishes one PPI for each, then shuts down at the end of
 * PEI those that were used. The entry point runs the controller setup first and then registers the
 * end-of-PEI callback. Each controller has its own pool record, which contains the published PPI,
 * so the execute function can get back from the PPI pointer to the record. No ring exists after
 * setup; the first execute call creates it, and the callback recognises a used controller by the
 * ring address in its registers.
 */
#include "pei/pei_hw.h"
#include "smbus_host_pei/smbus_host.h"

namespace {

// ARP, the ARP map and notifications are not offered, but their slots are filled so that a caller
// gets a status instead of jumping through a null pointer. The output arguments stay untouched.
EFI_STATUS SmbusHostArpDevice(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This, BOOLEAN ArpAll,
                              void *SmbusUdid, EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS SmbusHostGetArpMap(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This, UINTN *Length,
                              void **SmbusDeviceMap)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS SmbusHostNotify(EFI_PEI_SERVICES **PeiServices, SMBUS_HOST_PPI *This,
                           EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data, void *NotifyFunction)
{
    return EFI_UNSUPPORTED;
}

// Has static storage because the PEI core holds on to the descriptor until the event arrives, long
// after the entry point has returned.
constexpr EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &kEfiEndOfPeiPhasePpiGuid, SmbusHostOnEndOfPei};

// Each PCI function owns 4 KiB of configuration space, so index 1 gives 0xE0099000.
UINT32 PciBase(UINT32 index) { return kSmbusPciBase + index * 0x1000; }

} // namespace

EFI_STATUS SmbusHostInitControllers(const EFI_PEI_SERVICES **PeiServices)
{
    EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
    void *policy = nullptr;
    EFI_STATUS status =
        (*PeiServices)->LocatePpi(PeiServices, &kSmbusPolicyPpiGuid, 0, &descriptor, &policy);
    // The policy PPI is required: without it no controller is touched or published.
    if (PeiIsError(status)) {
        return status;
    }
    for (UINT32 index = 0; index < kSmbusControllerCount; index++) {
        void *memory = nullptr;
        status = (*PeiServices)->AllocatePool(PeiServices, sizeof(SMBUS_HOST_INSTANCE), &memory);
        // If this fails for the second controller, the first one stays installed and usable.
        if (PeiIsError(status)) {
            return EFI_OUT_OF_RESOURCES;
        }
        SMBUS_HOST_INSTANCE *instance = (SMBUS_HOST_INSTANCE *)memory;
        // Zeroed RingPool and RingBase are what tell SmbusHostExecute that neither the memory nor
        // the ring exists yet.
        memset(instance, 0, sizeof(*instance));
        instance->Signature = kSmbusSignature;
        instance->PeiServices = PeiServices;
        instance->Policy = policy;
        instance->Index = (UINT8)index;
        instance->MmioBase = kSmbusMmioBase + index * kSmbusMmioStride;
        instance->PpiDescriptor.Flags =
            EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
        instance->PpiDescriptor.Guid = &kSmbusHostPpiGuid;
        instance->PpiDescriptor.Ppi = &instance->Ppi;
        instance->Ppi.Execute = SmbusHostExecute;
        instance->Ppi.ArpDevice = SmbusHostArpDevice;
        instance->Ppi.GetArpMap = SmbusHostGetArpMap;
        instance->Ppi.Notify = SmbusHostNotify;

        // BAR0 keeps only its low attribute bits.
        const UINT32 pci = PciBase(index);
        HwMmioWrite32(pci + 0x10, (HwMmioRead32(pci + 0x10) & 0xFF) | instance->MmioBase);
        // Memory decoding (bit 1) is turned on only after BAR0 holds its address, and bus
        // mastering (bit 2) after that. The controller needs bus mastering to fetch its
        // descriptors.
        HwMmioWrite16(pci + 0x04, HwMmioRead16(pci + 0x04) | 0x0002);
        HwMmioWrite16(pci + 0x04, HwMmioRead16(pci + 0x04) | 0x0004);

        (*PeiServices)->InstallPpi(PeiServices, &instance->PpiDescriptor);
    }
    return EFI_SUCCESS;
}

EFI_STATUS SmbusHostOnEndOfPei(EFI_PEI_SERVICES **PeiServices,
                               EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, void *Ppi)
{
    for (UINT32 index = 0; index < kSmbusControllerCount; index++) {
        const UINT32 pci = PciBase(index);
        const UINT32 mmio = HwMmioRead32(pci + 0x10) & 0xFFFFFC00u;
        // A controller that never got a ring is skipped and keeps its PCI command bits.
        if (mmio == 0 || SmbusHostRingAddress(mmio) == 0) {
            continue;
        }
        // The ring registers must be cleared while memory decoding is still on; the command write
        // below ends both register access and DMA. The low six bits are not part of the address
        // and are kept.
        HwMmioWrite32(mmio + kSmbusRingLow, HwMmioRead32(mmio + kSmbusRingLow) & 0x3F);
        HwMmioWrite32(mmio + kSmbusRingHigh, 0);
        HwMmioWrite16(pci + 0x04, HwMmioRead16(pci + 0x04) & (UINT16)~0x0006);
    }
    return EFI_SUCCESS;
}

extern "C" EFI_STATUS SmbusHostPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                         const EFI_PEI_SERVICES **PeiServices)
{
    SmbusHostInitControllers(PeiServices);
    (*PeiServices)->NotifyPpi(PeiServices, &kEndOfPeiNotify);
    return EFI_SUCCESS;
}
