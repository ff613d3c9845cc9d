// Pre-upgrade hooks.
#include <sodium.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "updater/updater_vault.h"

namespace {

// The packages' copies of the vault library that knew only the legacy key.
const char *const kVaultLibraryCopies[] = {
    "/var/packages/Docker/target/lib/libvemopki.so",
    "/var/packages/Docker/target/lib/libvemopki.so.6",
    "/var/packages/Virtella/target/lib/libvemopki.so",
    "/var/packages/Virtella/target/lib/libvemopki.so.6",
    "/var/packages/Postvane-Server/target/lib/libvemopki.so",
    "/var/packages/Postvane-Server/target/lib/libvemopki.so.6",
    "/var/packages/BriskoServer/target/lib/libvemopki.so",
    "/var/packages/BriskoServer/target/lib/libvemopki.so.6",
};

int VaultReseal()
{
    if (VEMOPKIVaultIsSealedCurrent()) {
        VLIBC_LOG(LOG_ERR, "new vault, skip update");
        return 0;
    }
    unsigned char *pContent =
        static_cast<unsigned char *>(sodium_malloc(VEMO_PKI_VAULT_CONTENT_SIZE));
    if (pContent == nullptr || !VEMOPKIVaultLoadLegacy(pContent, VEMO_PKI_VAULT_CONTENT_SIZE)) {
        sodium_free(pContent);
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (load)");
        return -1;
    }
    bool flushed = VEMOPKIVaultFlush(pContent, VEMO_PKI_VAULT_CONTENT_SIZE);
    sodium_free(pContent);
    if (!flushed) {
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (flush)");
        return -1;
    }
    for (const char *szPath : kVaultLibraryCopies) {
        unlink(szPath);
    }
    return 0;
}

} // namespace

int UpdateVemoPKIVaultKey()
{
    if (sodium_init() == -1) {
        return -1;
    }
    if (!VEMOPKIVaultMount()) {
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (open)");
        return -1;
    }
    int ret = VaultReseal();
    if (!VEMOPKIVaultUnmount()) {
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (close)");
    }
    return ret;
}
