// Derivation of the vault's key and nonce from the machine's identity.
#include <cpuid.h>
#include <ctype.h>
#include <errno.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "updater/updater_vault.h"
#include "updater/updater_vault_internal.h"
#include "volume/vemo_devinfo.h"

namespace {

const size_t kSerialBuffer = 36;
const size_t kMacBytes = 6;
const unsigned kNetifMax = 65535;

bool DigestLengthValid(size_t cbOut)
{
    return cbOut >= crypto_generichash_BYTES_MIN && cbOut <= crypto_generichash_BYTES_MAX;
}

// A file of machine facts as a stream, only when it is a regular file: a
// link or a FIFO in its place makes the key unknown, never a hang.
FILE *FactsOpen(const char *szPath)
{
    int fd = VLIBCFileRegularOpen(szPath);
    FILE *fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr && fd >= 0) {
        close(fd);
    }
    return fp;
}

// Reads a whole file line by line: the callback gets each line with its
// newline. False when the file cannot be opened or a callback refuses.
template <typename F>
bool ForEachLine(const char *szPath, F &&onLine)
{
    FILE *fp = FactsOpen(szPath);
    if (fp == nullptr) {
        return false;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    bool ok = true;
    while (ok && (n = getline(&line, &cap, fp)) >= 0) {
        ok = onLine(line, static_cast<size_t>(n));
    }
    free(line);
    fclose(fp);
    return ok;
}

bool NetifCountRead(unsigned *pCount)
{
    FILE *fp = FactsOpen(VEMO_PKI_VAULT_NETIF_NUM);
    if (fp == nullptr) {
        return false;
    }
    char szText[32] = {0};
    bool read = fgets(szText, sizeof(szText), fp) != nullptr;
    fclose(fp);
    return read && UPDTVaultNetifCountParse(szText, pCount);
}

// The processor's brand string, up to its first zero byte, into 48 bytes.
size_t CpuBrandRead(char *szBrand)
{
    memset(szBrand, 0, 48);
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) < 0x80000004u) {
        return 0;
    }
    for (unsigned i = 0; i < 3; i++) {
        unsigned r[4];
        __cpuid(0x80000002 + i, r[0], r[1], r[2], r[3]);
        memcpy(szBrand + 16 * i, r, sizeof(r));
    }
    return strnlen(szBrand, 48);
}

bool KeyFrom(const unsigned char *pCpu, unsigned char *pKey)
{
    unsigned char serial[VEMO_PKI_VAULT_PART_SIZE];
    unsigned char mac[VEMO_PKI_VAULT_PART_SIZE];
    bool ok =
        VEMOPKIVaultSerialDigest(serial, sizeof(serial)) && VEMOPKIVaultMacDigest(mac, sizeof(mac));
    crypto_generichash_state st;
    ok = ok && crypto_generichash_init(&st, nullptr, 0, VEMO_PKI_VAULT_KEY_SIZE) == 0 &&
         crypto_generichash_update(&st, serial, sizeof(serial)) == 0 &&
         crypto_generichash_update(&st, mac, sizeof(mac)) == 0 &&
         crypto_generichash_update(&st, pCpu, VEMO_PKI_VAULT_PART_SIZE) == 0 &&
         crypto_generichash_final(&st, pKey, VEMO_PKI_VAULT_KEY_SIZE) == 0;
    sodium_memzero(&st, sizeof(st));
    sodium_memzero(serial, sizeof(serial));
    sodium_memzero(mac, sizeof(mac));
    return ok;
}

} // namespace

bool UPDTVaultNetifCountParse(const char *szText, unsigned *pCount)
{
    // Read as "%u" reads it, but a sign is refused: "%u" turns "-1" into a
    // huge count and "-4294967295" into 1.
    while (isspace(static_cast<unsigned char>(*szText))) {
        szText++;
    }
    if (!isdigit(static_cast<unsigned char>(*szText))) {
        return false;
    }
    errno = 0;
    unsigned long count = strtoul(szText, nullptr, 10);
    if (errno != 0 || count < 1 || count > kNetifMax) {
        return false;
    }
    *pCount = static_cast<unsigned>(count);
    return true;
}

// One line of the MAC list: exactly 12 hexadecimal digits and a newline.
bool UPDTVaultMacLineParse(const char *line, size_t len, unsigned char *pMac)
{
    if (len != 13 || line[12] != '\n') {
        return false;
    }
    for (size_t i = 0; i < 12; i++) {
        if (!isxdigit(static_cast<unsigned char>(line[i]))) {
            return false;
        }
    }
    unsigned b[kMacBytes];
    if (sscanf(line, "%02x%02x%02x%02x%02x%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
        return false;
    }
    for (size_t i = 0; i < kMacBytes; i++) {
        pMac[i] = static_cast<unsigned char>(b[i]);
    }
    return true;
}

bool VEMOPKIVaultSerialGet(unsigned char *pOut, size_t cbOut)
{
    char szSerial[kSerialBuffer] = {0};
    char szXa[16] = {0};
    bool xa =
        VLIBCFileGetKeyValue(VLIBC_CONF_DEFAULTS_FILE, "support_xa", szXa, sizeof(szXa), 0) > 0 &&
        strcmp(szXa, "yes") == 0;
    int (*getSerial)(char *, int) = xa ? VEMODevInfoGetSerialNumber : VEMODevInfoGetKernelSerial;
    // An empty serial (none published, or one too long for the buffer)
    // would seal every such machine under one constant digest.
    if (getSerial(szSerial, sizeof(szSerial)) == -1 || szSerial[0] == '\0') {
        return false;
    }
    return crypto_generichash(pOut, cbOut, reinterpret_cast<unsigned char *>(szSerial),
                              strlen(szSerial), nullptr, 0) == 0;
}

bool VEMOPKIVaultSerialDigest(unsigned char *pOut, size_t cbOut)
{
    return DigestLengthValid(cbOut) && VEMOPKIVaultSerialGet(pOut, cbOut);
}

bool VEMOPKIVaultMacDigest(unsigned char *pOut, size_t cbOut)
{
    unsigned count = 0;
    if (!DigestLengthValid(cbOut) || !NetifCountRead(&count)) {
        return false;
    }
    size_t cbMacs = kMacBytes * count;
    unsigned char *pMacs = static_cast<unsigned char *>(sodium_malloc(cbMacs));
    if (pMacs == nullptr) {
        return false;
    }
    unsigned done = 0;
    ForEachLine(VEMO_PKI_VAULT_MAC_ADDRESSES, [&](const char *line, size_t len) {
        if (!UPDTVaultMacLineParse(line, len, pMacs + kMacBytes * done)) {
            return false;
        }
        return ++done < count;
    });
    bool ok = done == count && crypto_generichash(pOut, cbOut, pMacs, cbMacs, nullptr, 0) == 0;
    sodium_free(pMacs);
    return ok;
}

bool VEMOPKIVaultCpuDigest(unsigned char *pOut, size_t cbOut)
{
    if (!DigestLengthValid(cbOut)) {
        return false;
    }
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    char szBrand[48];
    size_t cbBrand = CpuBrandRead(szBrand);
    // The signature in the processor's own (little-endian) byte order; the
    // brand with its leading blanks.
    crypto_generichash_state st;
    bool ok =
        crypto_generichash_init(&st, nullptr, 0, cbOut) == 0 &&
        crypto_generichash_update(&st, reinterpret_cast<unsigned char *>(&eax), sizeof(eax)) == 0 &&
        crypto_generichash_update(&st, reinterpret_cast<unsigned char *>(szBrand), cbBrand) == 0 &&
        crypto_generichash_final(&st, pOut, cbOut) == 0;
    sodium_memzero(&st, sizeof(st));
    return ok;
}

bool VEMOPKIVaultLegacyCpuDigest(unsigned char *pOut, size_t cbOut)
{
    if (!DigestLengthValid(cbOut)) {
        return false;
    }
    crypto_generichash_state st;
    if (crypto_generichash_init(&st, nullptr, 0, cbOut) != 0) {
        return false;
    }
    // Whole lines, so that a long "flags" line cannot shift what is left out.
    bool ok = ForEachLine(VEMO_PKI_VAULT_CPUINFO, [&](const char *line, size_t len) {
        if (strstr(line, "cpu MHz\t\t:") != nullptr || strstr(line, "bogomips\t:") != nullptr) {
            return true;
        }
        return crypto_generichash_update(&st, reinterpret_cast<const unsigned char *>(line), len) ==
               0;
    });
    ok = ok && crypto_generichash_final(&st, pOut, cbOut) == 0;
    sodium_memzero(&st, sizeof(st));
    return ok;
}

bool VEMOPKIVaultKeyCurrent(unsigned char *pKey)
{
    unsigned char cpu[VEMO_PKI_VAULT_PART_SIZE];
    bool ok = VEMOPKIVaultCpuDigest(cpu, sizeof(cpu)) && KeyFrom(cpu, pKey);
    sodium_memzero(cpu, sizeof(cpu));
    return ok;
}

bool VEMOPKIVaultKeyLegacy(unsigned char *pKey)
{
    unsigned char cpu[VEMO_PKI_VAULT_PART_SIZE];
    bool ok = VEMOPKIVaultLegacyCpuDigest(cpu, sizeof(cpu)) && KeyFrom(cpu, pKey);
    sodium_memzero(cpu, sizeof(cpu));
    return ok;
}
