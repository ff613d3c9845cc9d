// The vault file: mount, open, test, load, flush.
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_file.h"
#include "updater/updater_util.h"
#include "updater/updater_vault.h"

namespace {

// Guarded heap memory for one operation: wiped and freed at scope end.
struct SecretBuf {
    unsigned char *p;
    explicit SecretBuf(size_t cb) : p(static_cast<unsigned char *>(sodium_malloc(cb))) {}
    SecretBuf(const SecretBuf &) = delete;
    SecretBuf &operator=(const SecretBuf &) = delete;
    ~SecretBuf() { sodium_free(p); }
};

enum class Key {
    Current,
    Legacy,
    CurrentQuiet
};

// Opens the vault with one key into pContent. The quiet test logs only a
// failed nonce, a short read and a failed close.
bool VaultOpen(Key which, unsigned char *pContent)
{
    bool loud = which != Key::CurrentQuiet;
    SecretBuf key(VEMO_PKI_VAULT_KEY_SIZE);
    SecretBuf nonce(VEMO_PKI_VAULT_NONCE_SIZE);
    SecretBuf box(VEMO_PKI_VAULT_SIZE);
    if (key.p == nullptr || nonce.p == nullptr || box.p == nullptr) {
        return false;
    }
    bool keyed =
        which == Key::Legacy ? VEMOPKIVaultKeyLegacy(key.p) : VEMOPKIVaultKeyCurrent(key.p);
    if (!keyed) {
        if (loud) {
            syslog(LOG_ERR, which == Key::Legacy ? "fail to get legacy key" : "fail to get key");
        }
        return false;
    }
    if (!VEMOPKIVaultSerialDigest(nonce.p, VEMO_PKI_VAULT_NONCE_SIZE)) {
        syslog(LOG_ERR, "fail to get nonce");
        return false;
    }
    // A link in the vault's place is not followed and a FIFO or device
    // never holds the run (and the boot lock) in the open.
    int fd = VLIBCFileRegularOpen(VEMO_PKI_VAULT_FILE);
    if (fd < 0) {
        if (loud && errno == EINVAL) {
            syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
        } else if (loud) {
            syslog(LOG_CRIT, "unable to load the Vault (open), %s", strerror(errno));
        }
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0) {
        // Closed below without a message.
    } else if (st.st_size != VEMO_PKI_VAULT_SIZE) {
        if (loud) {
            syslog(LOG_CRIT, "invalid Vault: st_size");
        }
    } else if (read(fd, box.p, VEMO_PKI_VAULT_SIZE) != VEMO_PKI_VAULT_SIZE) {
        syslog(LOG_ERR, "unable to read the Vault");
    } else if (crypto_secretbox_open_easy(pContent, box.p, VEMO_PKI_VAULT_SIZE, nonce.p, key.p) !=
               0) {
        if (loud) {
            syslog(LOG_ERR, "fail to decrypt vault");
        }
    } else {
        ok = true;
    }
    if (close(fd) != 0) {
        syslog(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
    }
    return ok;
}

// The sealed vault and the owner and mode it gets.
struct VAULT_BOX {
    const unsigned char *pBox;
    size_t cbBox;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Writes the sealed vault into the new file (created empty): 0, or -2
// logged.
int VaultWrite(const char *szNew, void *pCtx)
{
    const VAULT_BOX *pVault = static_cast<const VAULT_BOX *>(pCtx);
    int fd = open(szNew, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (open), %s", strerror(errno));
        return -2;
    }
    bool ok = write(fd, pVault->pBox, pVault->cbBox) == static_cast<ssize_t>(pVault->cbBox) &&
              fchown(fd, pVault->uid, pVault->gid) == 0 && fchmod(fd, pVault->mode & 07777) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        syslog(LOG_CRIT, "unable to flush the Vault (write), %s", strerror(err));
        return -2;
    }
    return 0;
}

bool VaultLoad(Key which, unsigned char *pContent, size_t cbContent)
{
    return pContent != nullptr && cbContent == VEMO_PKI_VAULT_CONTENT_SIZE &&
           VaultOpen(which, pContent);
}

} // namespace

bool VEMOPKIVaultMount()
{
    for (int i = 0; i < 5; i++) {
        if (VEMOBootPartLock() == 0) {
            return true;
        }
    }
    return false;
}

bool VEMOPKIVaultUnmount()
{
    // Each unlock gives the boot lock back: a second one after a success
    // would release a lock this process no longer holds.
    return VEMOBootPartUnlock() == 0;
}

bool VEMOPKIVaultIsSealedCurrent()
{
    SecretBuf content(VEMO_PKI_VAULT_CONTENT_SIZE);
    return content.p != nullptr && VaultOpen(Key::CurrentQuiet, content.p);
}

bool VEMOPKIVaultLoadLegacy(unsigned char *pContent, size_t cbContent)
{
    return VaultLoad(Key::Legacy, pContent, cbContent);
}

bool VEMOPKIVaultLoad(unsigned char *pContent, size_t cbContent)
{
    return VaultLoad(Key::Current, pContent, cbContent);
}

bool VEMOPKIVaultExists()
{
    struct stat st;
    return stat(VEMO_PKI_VAULT_FILE, &st) == 0;
}

bool VEMOPKIVaultFlush(const unsigned char *pContent, size_t cbContent)
{
    if (pContent == nullptr || cbContent != VEMO_PKI_VAULT_CONTENT_SIZE) {
        return false;
    }
    SecretBuf key(VEMO_PKI_VAULT_KEY_SIZE);
    SecretBuf nonce(VEMO_PKI_VAULT_NONCE_SIZE);
    unsigned char box[VEMO_PKI_VAULT_SIZE];
    if (key.p == nullptr || nonce.p == nullptr) {
        return false;
    }
    if (!VEMOPKIVaultKeyCurrent(key.p)) {
        syslog(LOG_ERR, "fail to get key");
        return false;
    }
    if (!VEMOPKIVaultSerialDigest(nonce.p, VEMO_PKI_VAULT_NONCE_SIZE)) {
        syslog(LOG_ERR, "fail to get nonce");
        return false;
    }
    if (crypto_secretbox_easy(box, pContent, cbContent, nonce.p, key.p) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
        return false;
    }
    // The new vault is written beside the old one and renamed over it, so
    // that a power cut or a kill leaves one whole vault, old or new. It keeps
    // the old one's owner and mode (0400 for a new vault).
    struct stat st = {};
    st.st_mode = S_IFREG | 0400;
    if (lstat(VEMO_PKI_VAULT_FILE, &st) != 0 && errno != ENOENT) {
        syslog(LOG_CRIT, "unable to flush the Vault (open), %s", strerror(errno));
        return false;
    }
    // The boot partition is ext2 without a journal: each step of the
    // replacement is flushed with the whole file system, so that the check
    // before the next mount finds the old or the new vault whole. Only after
    // the last flush may the old library copies go.
    VAULT_BOX vaultBox = {
        .pBox = box, .cbBox = sizeof(box), .uid = st.st_uid, .gid = st.st_gid, .mode = st.st_mode};
    // The new file has no access for other users until VaultWrite has
    // given it its owner and mode; the old one's second name is a link to
    // it, with its mode.
    const UPDT_DURABLE_FILE file = {
        .szPath = VEMO_PKI_VAULT_FILE, .szNew = VEMO_PKI_VAULT_NEW, .szOld = VEMO_PKI_VAULT_OLD};
    int rc = UPDTDurableReplace(&file, VEMO_BOOT_MOUNT_POINT, VaultWrite, &vaultBox,
                                UPDT_DURABLE_PRIVATE);
    if (rc != 0) {
        if (rc == -1) {
            syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(errno));
        }
        return false;
    }
    return true;
}
