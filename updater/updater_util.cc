// The boundary files: progress file, message file and update log.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "updater/updater_util.h"

namespace {

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Exclusive non-blocking lock; with fWait, 20 retries 337 microseconds apart.
bool LockExclusive(int fd, int fWait)
{
    const int kRetries = 20;
    for (int attempt = 0;; attempt++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (!fWait || attempt == kRetries) {
            return false;
        }
        usleep(337);
    }
}

bool WriteAll(int fd, const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int UPDTFileWriteLocked(const char *szPath, const char *szText, int fWait)
{
    if (szPath == nullptr || szText == nullptr) {
        return -1;
    }
    // The file sits in world-writable /tmp and root writes it: an existing
    // file is never truncated, and only a trusted one is written.
    FdCloser file{VLIBCFileTmpOpen(szPath, O_RDWR, 0644)};
    if (file.fd < 0) {
        return -1;
    }
    if (!LockExclusive(file.fd, fWait)) {
        return -2;
    }
    // The text reaches the file before the lock is released, so readers that
    // take the same lock never see half a record.
    int result = WriteAll(file.fd, szText, strlen(szText)) ? 0 : -3;
    flock(file.fd, LOCK_UN);
    return result;
}

int UPDTProgressSet(char chStage, int value)
{
    if (value > 100) {
        value = 100;
    }
    char record[16]; // a value below -99999999 is cut, as every reader expects 16 bytes at most
    if (snprintf(record, sizeof record, "%c:%d:      ", chStage, value) < 0) {
        return -1;
    }
    return UPDTFileWriteLocked(UPDT_PROGRESS_FILE, record, 1);
}

int UPDTMessageSet(const char *szKey, const char *szValue)
{
    if (szKey == nullptr || szValue == nullptr) {
        return -1;
    }
    char pair[1024];
    snprintf(pair, sizeof pair, "%s=\"%s\"", szKey, szValue);
    return UPDTFileWriteLocked(UPDT_MESSAGE_FILE, pair, 1);
}

void UPDTMessageExtraSet(const char *szText)
{
    // The rewrite keeps the old file's owner and mode: make sure the name
    // holds a file of our own first.
    int fd = VLIBCFileTmpOpen(UPDT_MESSAGE_FILE, O_RDONLY, 0644);
    if (fd >= 0) {
        close(fd);
    }
    if (fd < 0 || VLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", szText,
                                       VLIBC_FILE_PAIR_FORMAT_QUOTED) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to VLIBCFileSetKeyValue[0x%04X %s:%d]", VLIBCErrGet(),
                  VLIBCErrGetFile(), VLIBCErrGetLine());
    }
}

void UPDTLogAppend(const char *szText)
{
    if (szText != nullptr) {
        VLIBCErrorLogStampedSet(UPDT_UPDATE_LOG, szText);
    }
}
