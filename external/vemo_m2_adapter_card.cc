// The maker's PCIe adapter cards: which card (if any) holds a device, told
// from the PCI identity of the card's PCIe switch as sysfs shows it.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "external/vemo_external.h"

namespace {

// Tried in id order. Rows 0 and 1 share the switch and differ in bits 7 to
// 10 of the configuration dword at 0x420.
const M2_ADAPTER_CARD_ID kCards[] = {
    {M2_CARD_CA3R4, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 0},
    {M2_CARD_CA3R1, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 1},
    {M2_CARD_Q75C35_J7, 8, 5, 2, "0x1b21", "0x2824", "0x7053", "0x2002", 0, 0, 0, 0},
    {M2_CARD_CA3S5, -1, 5, -1, "0x1b21", "0x2824", "0x7053", "0x3001", 0, 0, 0, 0},
};

// Indexed directly by model id, so a name has to sit at the position of its M2_CARD value, with
// ON-BOARD at M2_CARD_ON_BOARD.
const char *const kCardNames[] = {"CA3R4", "CA3R1", "Q75C35-J7", "CA3S5", "ON-BOARD"};

enum DeviceKind {
    KIND_NONE,
    KIND_SATA,
    KIND_NVME,
    KIND_ETH
};

// Looks for the marks anywhere in the string, so the result is the same with or without a leading
// "/dev/". A name with none of them, such as "sda", gives KIND_NONE.
DeviceKind DeviceKindOf(const char *szDevice)
{
    if (strstr(szDevice, "nvc") || strstr(szDevice, "sata")) {
        return KIND_SATA;
    }
    if (strstr(szDevice, "nvme")) {
        return KIND_NVME;
    }
    if (strstr(szDevice, "eth")) {
        return KIND_ETH;
    }
    return KIND_NONE;
}

// A negative depth means that the row does not apply to this kind of device, and the caller then
// skips the row.
int DepthOf(const M2_ADAPTER_CARD_ID &card, DeviceKind kind)
{
    switch (kind) {
        case KIND_SATA: return card.depthSata;
        case KIND_NVME: return card.depthNvme;
        case KIND_ETH: return card.depthEth;
        default: return -1;
    }
}

// Cuts `depth` trailing components off the path; false when it runs out.
bool PathComponentsRemove(char *szPath, int depth)
{
    // Works in place: "/a/b/c" with depth 2 becomes "/a", with depth 3 it becomes an empty string
    // and still succeeds, and depth 4 fails. After a failure the path stays shortened.
    for (int i = 0; i < depth; i++) {
        char *pSlash = strrchr(szPath, '/');
        if (!pSlash) {
            return false;
        }
        *pSlash = '\0';
    }
    return true;
}

// The configuration-space test of a row without subsystem ids.
int PciConfigMatch(const char *szSysfsDir, const M2_ADAPTER_CARD_ID *pCard)
{
    char szPath[PATH_MAX];
    snprintf(szPath, sizeof(szPath), "%s/config", szSysfsDir);
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "%s could not be opened", szPath);
        return 0;
    }
    if (fseek(fp, pCard->cfgOffset, SEEK_SET) != 0) {
        VLIBC_LOG(LOG_ERR, "fseek failed");
        fclose(fp);
        return 0;
    }
    unsigned char bytes[4];
    size_t got = fread(bytes, 1, sizeof(bytes), fp);
    fclose(fp);
    // A short read counts as no match. Offset 0x420 lies in the PCI Express extended space, and
    // Linux hands an unprivileged reader just the start of config space.
    if (got != sizeof(bytes)) {
        VLIBC_LOG(LOG_ERR, "fscanf failed");
        return 0;
    }
    // Configuration space is little-endian, so the dword is built byte by byte whatever the host
    // order. The cast on the top byte keeps the shift out of the sign bit of an int.
    unsigned dword = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (unsigned(bytes[3]) << 24);
    // With mask 0x780 and shift 7, a dword of 0x80 yields 1 and selects CA3R1, while 0 selects
    // CA3R4.
    return ((dword & unsigned(pCard->cfgMask)) >> pCard->cfgShift) == unsigned(pCard->cfgValue);
}

} // namespace

// Compares the first word of the file with szExpected over the length of szExpected, so a longer
// word that begins the same way also matches. A file that cannot be opened or holds no word is no
// match.
int VEMOM2AdapterCardSysfsMatch(const char *szFile, const char *szExpected)
{
    if (!szFile || !szExpected) {
        VLIBC_LOG(LOG_ERR, "Bad Parameters");
        return 0;
    }
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        return 0;
    }
    char szWord[32] = {};
    // The width 31 leaves room for the terminator in szWord, and %s stops before the newline that
    // ends a sysfs attribute.
    int scanned = fscanf(fp, "%31s", szWord);
    fclose(fp);
    return scanned == 1 && strncmp(szWord, szExpected, strlen(szExpected)) == 0;
}

int VEMOM2AdapterCardPciMatch(const char *szSysfsDir, const M2_ADAPTER_CARD_ID *pCard)
{
    if (!szSysfsDir || !pCard) {
        VLIBC_LOG(LOG_ERR, "Bad Parameters");
        return 0;
    }
    struct Attr {
        const char *name;
        const char *expected;
    };
    const Attr ids[] = {{"vendor", pCard->szVendor},
                        {"device", pCard->szDevice},
                        {"subsystem_vendor", pCard->szSubVendor},
                        {"subsystem_device", pCard->szSubDevice}};
    // The subsystem ids count only as a pair. Without them the loop stops after vendor and device,
    // so their null pointers never reach the comparison, and the configuration dword decides
    // instead.
    const bool hasSubsystem = pCard->szSubVendor && pCard->szSubDevice;
    const int nIds = hasSubsystem ? 4 : 2;
    char szPath[PATH_MAX];
    for (int i = 0; i < nIds; i++) {
        snprintf(szPath, sizeof(szPath), "%s/%s", szSysfsDir, ids[i].name);
        if (!VEMOM2AdapterCardSysfsMatch(szPath, ids[i].expected)) {
            return 0;
        }
    }
    return hasSubsystem ? 1 : PciConfigMatch(szSysfsDir, pCard);
}

// Returns a static string that the caller must not free, or null for an id outside 0 to
// M2_CARD_ON_BOARD.
const char *VEMOM2AdapterCardModelName(int modelId)
{
    if (modelId < 0 || modelId > M2_CARD_ON_BOARD) {
        VLIBC_LOG(LOG_ERR, "Bad Parameter m2cModelID: %d", modelId);
        return nullptr;
    }
    return kCardNames[modelId];
}

// Expects the sysfs directory of the switch itself and strips nothing from it. The first matching
// row wins, and a directory that matches no row is reported as M2_CARD_ON_BOARD, not as unknown.
int VEMOM2AdapterCardModelIdGetByPath(const char *szSysfsDir)
{
    if (!szSysfsDir) {
        return M2_CARD_UNKNOWN;
    }
    for (const M2_ADAPTER_CARD_ID &card : kCards) {
        if (VEMOM2AdapterCardPciMatch(szSysfsDir, &card)) {
            return card.modelId;
        }
    }
    return M2_CARD_ON_BOARD;
}

// Goes from the device name to its sysfs link, resolves the link and climbs to the switch by the
// depth in the row. With depth 5, ".../0000:04:00.0/0000:05:01.0/0000:06:00.0/nvme/nvme0/nvme0n1"
// is cut to ".../0000:04:00.0", whose ids are then compared.
int VEMOM2AdapterCardModelIdGet(const char *szDevice)
{
    if (!szDevice) {
        VLIBC_LOG(LOG_ERR, "Bad Parameters");
        return M2_CARD_UNKNOWN;
    }
    const DeviceKind kind = DeviceKindOf(szDevice);
    if (kind == KIND_NONE) {
        return M2_CARD_UNKNOWN;
    }
    const char *szName = strncmp(szDevice, "/dev/", 5) == 0 ? szDevice + 5 : szDevice;
    char szDev[4096] = {};
    // Drops a partition suffix by cutting at the first 'p': "nvme0n1p1" becomes "nvme0n1". The
    // scan needs at least one character before the 'p', so a name that starts with it fails here.
    if (strchr(szName, 'p')) {
        if (sscanf(szName, "%4095[^p]p", szDev) != 1) {
            VLIBC_LOG(LOG_ERR, "Failed to parse device name from %s", szName);
            return M2_CARD_ON_BOARD;
        }
    } else {
        snprintf(szDev, sizeof(szDev), "%s", szName);
    }
    char szLink[4096 + 32];
    // The entry in /sys/block is itself a link into the device tree, while a network interface
    // needs its "device" link to reach the PCI function.
    snprintf(szLink, sizeof(szLink),
             kind == KIND_ETH ? "/sys/class/net/%s/device" : "/sys/block/%s", szDev);
    for (const M2_ADAPTER_CARD_ID &card : kCards) {
        char szReal[PATH_MAX];
        // Resolved anew for each row, because PathComponentsRemove shortens szReal in place and
        // the next row may need another depth.
        if (!realpath(szLink, szReal)) {
            VLIBC_LOG(LOG_ERR, "Fail to get real path of %s", szLink);
            continue;
        }
        const int depth = DepthOf(card, kind);
        if (depth < 0 || !PathComponentsRemove(szReal, depth)) {
            continue;
        }
        if (VEMOM2AdapterCardPciMatch(szReal, &card)) {
            return card.modelId;
        }
    }
    return M2_CARD_ON_BOARD;
}
