/*
 * Checks the entry of an EHCI driver for the PEI phase against the simulated board. Each case
 * plants a policy and two service results, runs the entry, and expects either a programmed PCI
 * device with one installed PPI, or an error with neither. The installed descriptor then leads
 * back to the driver's instance page and forward to its GetUsbController method. A last test calls
 * the enable routine directly with an index that is out of range.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pei_sim.h"
#include "usb_ehci_pei/usb_ehci.h"

namespace {

using peisim::board;

constexpr uint32_t kBar0 = 0xE00B0010;
constexpr uint32_t kCommand = 0xE00B0004;

// Mode and window go into the policy. The accepted combination is mode 1 with a window of at least
// 0x400; 0x3FF is one byte short and refused.
struct EhciCase {
    const char *name;
    uint8_t mode;
    uint32_t window;
    EFI_STATUS locate; // what LocatePpi answers, EFI_SUCCESS: the policy is there
    EFI_STATUS pages;  // what AllocatePages answers
    EFI_STATUS expected;
};

// A case prints as its name, so that its ctest name stays the same from build
// to build (by default its bytes are printed, a pointer among them).
void PrintTo(const EhciCase &c, std::ostream *os) { *os << c.name; }

class UsbEhciTest : public ::testing::TestWithParam<EhciCase> {
  protected:
    void SetUp() override { peisim::ResetBoard(); }
};

TEST_P(UsbEhciTest, Entry)
{
    const EhciCase &c = GetParam();
    peisim::Board &b = board();
    // Lives on the stack of the test body, which also makes the calls through the PPI, so it
    // outlasts them.
    alignas(8) uint8_t policy[0x20] = {};
    policy[kUsbPolicyMode] = c.mode;
    const uint32_t base = 0xFED00000;
    memcpy(policy + kUsbPolicyMmioBase, &base, 4);
    memcpy(policy + kUsbPolicyMmioSize, &c.window, 4);
    b.AddPpi(kUsbPolicyPpiGuid, policy);
    b.locateStatus = c.locate;
    b.pagesStatus = c.pages;
    // Starting from 0x01 makes the later 0x0007 prove that the driver adds bits 1 and 2 to the
    // command register instead of overwriting it.
    b.AddPciDevice(22)[4] = 0x01; // I/O decoding already on

    ASSERT_EQ(UsbEhciPeimEntry(nullptr, b.Services()), c.expected);

    const auto installed = b.Installed(kPeiUsbControllerPpiGuid);
    if (c.expected != EFI_SUCCESS) {
        EXPECT_TRUE(b.installed.empty());
        EXPECT_TRUE(b.Writes(kBar0).empty());
        EXPECT_TRUE(b.Writes(kCommand).empty());
        // Tells how far the entry got. A wrong mode or a missing policy stops it before the
        // allocation, while Window3FF still counts 1, as the window is judged after the page was
        // requested. NoPage counts the failed attempt too.
        EXPECT_EQ(b.pageAllocations, c.mode == 1 && !PeiIsError(c.locate) ? 1u : 0u);
        return;
    }
    EXPECT_EQ(b.PciRead(22, 0, 0x10, 4), base);
    EXPECT_EQ(b.PciRead(22, 0, 0x04, 2), 0x0007);
    ASSERT_EQ(b.installed.size(), 1u);
    ASSERT_EQ(installed.size(), 1u);
    const EFI_PEI_PPI_DESCRIPTOR *descriptor = installed[0];
    EXPECT_EQ(descriptor->Flags, 0x80000010u);

    // The instance page: signature, PPI, descriptor, count and base.
    const uint8_t *page = reinterpret_cast<const uint8_t *>(descriptor) -
                          __builtin_offsetof(USB_EHCI_INSTANCE, PpiDescriptor);
    EXPECT_EQ(memcmp(page, "EHC1", 4), 0);
    const auto *instance = reinterpret_cast<const USB_EHCI_INSTANCE *>(page);
    EXPECT_EQ(descriptor->Ppi, &instance->Ppi);
    EXPECT_EQ(instance->ControllerCount, 1u);
    EXPECT_EQ(instance->ControllerBase[0], base);

    auto *ppi = static_cast<PEI_USB_CONTROLLER_PPI *>(descriptor->Ppi);
    UINTN type = 0;
    UINTN address = 0;
    EXPECT_EQ(ppi->GetUsbController(nullptr, ppi, 0, &type, &address), EFI_SUCCESS);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(address, base);
    // A marker value: refused calls must leave both outputs alone, even when just one pointer is
    // null.
    type = address = 0x55;
    // Index 1 equals the controller count, the first index past the end.
    EXPECT_EQ(ppi->GetUsbController(nullptr, ppi, 1, &type, &address), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ppi->GetUsbController(nullptr, ppi, 0, nullptr, &address), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ppi->GetUsbController(nullptr, ppi, 0, &type, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(type, 0x55u);
    EXPECT_EQ(address, 0x55u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbEhciTest,
    ::testing::Values(
        EhciCase{"Mode1Window400", 1, 0x400, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
        EhciCase{"Mode1WideWindow", 1, 0x10000, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS},
        EhciCase{"Mode0", 0, 0x400, EFI_SUCCESS, EFI_SUCCESS, EFI_UNSUPPORTED},
        EhciCase{"Mode2", 2, 0x400, EFI_SUCCESS, EFI_SUCCESS, EFI_UNSUPPORTED},
        EhciCase{"Window3FF", 1, 0x3FF, EFI_SUCCESS, EFI_SUCCESS, EFI_INVALID_PARAMETER},
        EhciCase{"PolicyMissing", 1, 0x400, EFI_NOT_FOUND, EFI_SUCCESS, EFI_NOT_FOUND},
        EhciCase{"NoPage", 1, 0x400, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES}),
    [](const ::testing::TestParamInfo<EhciCase> &info) { return info.param.name; });

TEST(UsbEhciEnable, IndexAtCountRefusedWithoutWrites)
{
    peisim::ResetBoard();
    board().AddPciDevice(22);
    USB_EHCI_INSTANCE instance{};
    instance.ControllerCount = 1;
    instance.ControllerBase[0] = 0xFED00000;
    EXPECT_EQ(UsbEhciEnableController(board().Services(), &instance, 1), EFI_INVALID_PARAMETER);
    // The empty log means the index check comes before any register access at all, reads included.
    EXPECT_TRUE(board().log.empty());
}

} // namespace
