// The key vault on boot partition 2: 496 bytes of content that other parts of
// the appliance keep secret, sealed as one libsodium secret box of 512 bytes
// (authenticator, then ciphertext) in VEMO_PKI_VAULT_FILE.
//
// Key and nonce are derived at every use from the machine's identity: the
// serial number, the internal interfaces' MAC addresses and the processor.
// None of these is secret and the nonce is fixed per machine; both follow
// from compatibility with the vault library the appliance's packages use,
// which derives them the same way. The current key takes the processor from
// CPUID, the legacy key from the text of "/proc/cpuinfo".
//
// Keys, nonces and content live in guarded memory (sodium_malloc) for one
// operation only and are wiped when it ends; nothing of them is logged.
#pragma once

#include <stddef.h>

#include "boot/vemo_boot.h"

#define VEMO_PKI_VAULT_FILE VEMO_BOOT_MOUNT_POINT "/Sone.9"
// The vault's names while a new one replaces it, beside it on the boot
// partition: the new vault as it is written, the old one while the new one
// is renamed over it.
#define VEMO_PKI_VAULT_NEW VEMO_PKI_VAULT_FILE ".new"
#define VEMO_PKI_VAULT_OLD VEMO_PKI_VAULT_FILE ".old"
#define VEMO_PKI_VAULT_SIZE 512
#define VEMO_PKI_VAULT_CONTENT_SIZE 496
#define VEMO_PKI_VAULT_KEY_SIZE 32
#define VEMO_PKI_VAULT_NONCE_SIZE 24
#define VEMO_PKI_VAULT_PART_SIZE 16
#define VEMO_PKI_VAULT_NETIF_NUM "/proc/sys/kernel/vemo_internal_netif_num"
#define VEMO_PKI_VAULT_MAC_ADDRESSES "/proc/sys/kernel/vemo_mac_addresses"
#define VEMO_PKI_VAULT_CPUINFO "/proc/cpuinfo"

// Locks and mounts boot partition 2 at "/tmp/bootmnt" (up to 5 attempts).
bool VEMOPKIVaultMount();
// Unmounts it and releases the boot lock, once.
bool VEMOPKIVaultUnmount();

// Whether the vault opens with the current key (silent on most failures).
bool VEMOPKIVaultIsSealedCurrent();
// Opens the vault with the legacy / current key into pContent, which must
// be VEMO_PKI_VAULT_CONTENT_SIZE bytes.
bool VEMOPKIVaultLoadLegacy(unsigned char *pContent, size_t cbContent);
bool VEMOPKIVaultLoad(unsigned char *pContent, size_t cbContent);
// Seals VEMO_PKI_VAULT_CONTENT_SIZE bytes with the current key and replaces
// the vault file with them: written beside it, synced, renamed over it.
bool VEMOPKIVaultFlush(const unsigned char *pContent, size_t cbContent);
// Whether the vault file can be stat'ed.
bool VEMOPKIVaultExists();

// The 32-byte keys.
bool VEMOPKIVaultKeyCurrent(unsigned char *pKey);
bool VEMOPKIVaultKeyLegacy(unsigned char *pKey);
// BLAKE2b digests of cbOut bytes (16 to 64, else false) of the serial text,
// the MAC list, the processor's signature and brand, and the kept lines of
// "/proc/cpuinfo". The nonce is the serial digest of 24 bytes.
bool VEMOPKIVaultSerialDigest(unsigned char *pOut, size_t cbOut);
bool VEMOPKIVaultSerialGet(unsigned char *pOut, size_t cbOut);
bool VEMOPKIVaultMacDigest(unsigned char *pOut, size_t cbOut);
bool VEMOPKIVaultCpuDigest(unsigned char *pOut, size_t cbOut);
bool VEMOPKIVaultLegacyCpuDigest(unsigned char *pOut, size_t cbOut);

// The pre-hook: re-seals a legacy-sealed vault under the current key, then
// removes the packages' copies of the old vault library. A vault sealed
// with the current key already is kept; the names that a cut re-seal left
// beside it and the copies go. 0 or -1.
int UpdateVemoPKIVaultKey();
