// Block-wise copy of an image onto a flash device and the comparison of the
// two, with the progress P moving from 60 to 100 over the bytes of both.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "updater/updater_mtd.h"
#include "updater/updater_util.h"

// Writes an image to a flash device block by block, and reads two files side by side to prove them
// equal. Copy and comparison both add each finished block to gUPDTBytesDone, so the caller's total
// must cover the bytes of both for P to end at 100. Either one stops with -1 at its first error,
// and ends by holding the bytes it handled against the expected length, so a first file of another
// length fails too.
uint64_t gUPDTBytesDone;
uint64_t gUPDTBytesTotal;

// "file:line(function) ..." lines of the copy and the comparison.
#define MTD_LOG(szFunc, fmt, ...)                                                                  \
    syslog(LOG_ERR, "%s:%d(%s) " fmt, __FILE_NAME__, __LINE__, (szFunc)__VA_OPT__(, ) __VA_ARGS__)

namespace {

struct Fd {
    // -1 means nothing is open, so the destructor closes nothing after a failed open.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Progress P at bytes done; no progress can be told without a total.
int ProgressAt(uint64_t done) { return static_cast<int>(60 + done * 40 / gUPDTBytesTotal); }

// Counts a block as done and writes the progress record when its value moves.
void BlockDone(size_t len)
{
    const uint64_t before = gUPDTBytesDone;
    gUPDTBytesDone += len;
    // The total is tested first because ProgressAt divides by it. P is written only when its whole
    // number moves: with a total of 4000000 bytes one step takes 100000 bytes, so a 16384-byte
    // block often writes nothing.
    if (gUPDTBytesTotal != 0 && ProgressAt(gUPDTBytesDone) != ProgressAt(before)) {
        UPDTProgressSet('P', ProgressAt(gUPDTBytesDone));
    }
}

// A write may take fewer bytes than asked, so the loop goes on from the first byte not yet taken.
// An interrupted call is repeated.
bool WriteFull(int fd, const char *pBuf, size_t count)
{
    size_t put = 0;
    while (put < count) {
        ssize_t n = write(fd, pBuf + put, count - put);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too: put would not grow and the loop could run forever.
        if (n <= 0) {
            return false;
        }
        put += static_cast<size_t>(n);
    }
    return true;
}

// The descriptor goes into the caller's Fd, which closes it on every way out of the caller.
bool OpenFile(Fd &file, const char *szPath, int flags, const char *szFunc)
{
    file.fd = open(szPath, flags | O_CLOEXEC);
    if (file.fd < 0) {
        MTD_LOG(szFunc, "open [%s] error: (%d) %s.", szPath, errno, strerror(errno));
        return false;
    }
    return true;
}

std::unique_ptr<char[]> BufferNew(long cbBlock, const char *szFunc)
{
    // nothrow yields a null pointer instead of an exception, so callers must test the result
    // before use.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[static_cast<size_t>(cbBlock)]);
    if (!buf) {
        MTD_LOG(szFunc, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(cbBlock), ENOMEM,
                strerror(ENOMEM));
    }
    return buf;
}

// A copy or comparison that did not cover the expected length failed.
int TotalCheck(const char *szFunc, const char *szPath, long total, long expected)
{
    if (total != expected) {
        MTD_LOG(szFunc, "read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", szPath, total,
                expected, errno, strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

int UPDTCopyFile(const char *szSrc, const char *szDst, long expected, long cbBlock)
{
    if (szSrc == nullptr || szDst == nullptr || cbBlock <= 0 || expected < 0) {
        return -1;
    }
    Fd src;
    Fd dst;
    // The target is opened without O_CREAT or O_TRUNC: it has to exist already, and bytes beyond
    // the copied length stay as they were.
    if (!OpenFile(src, szSrc, O_RDONLY, __func__) || !OpenFile(dst, szDst, O_WRONLY, __func__)) {
        return -1;
    }
    std::unique_ptr<char[]> buf = BufferNew(cbBlock, __func__);
    if (!buf) {
        return -1;
    }
    long total = 0;
    for (;;) {
        ssize_t n = VLIBCFileReadFull(src.fd, buf.get(), static_cast<size_t>(cbBlock));
        if (n < 0) {
            MTD_LOG(__func__, "read file [%s] error: (%d) %s.", szSrc, errno, strerror(errno));
            return -1;
        }
        if (n == 0) {
            break;
        }
        if (!WriteFull(dst.fd, buf.get(), static_cast<size_t>(n))) {
            MTD_LOG(__func__, "write file [%s] error: (%d) %s.", szDst, errno, strerror(errno));
            return -1;
        }
        // total counts this call alone, while BlockDone adds to the count shared by all calls.
        total += n;
        BlockDone(static_cast<size_t>(n));
    }
    return TotalCheck(__func__, szSrc, total, expected);
}

int UPDTVerifyFile(const char *szFileA, const char *szFileB, long expected, long cbBlock)
{
    if (szFileA == nullptr || szFileB == nullptr || cbBlock <= 0 || expected < 0) {
        return -1;
    }
    Fd a;
    Fd b;
    if (!OpenFile(a, szFileA, O_RDONLY, __func__) || !OpenFile(b, szFileB, O_RDONLY, __func__)) {
        return -1;
    }
    std::unique_ptr<char[]> bufA = BufferNew(cbBlock, __func__);
    // The second buffer is tried only when the first was had, so the one test of bufB covers both.
    std::unique_ptr<char[]> bufB = bufA ? BufferNew(cbBlock, __func__) : nullptr;
    if (!bufB) {
        return -1;
    }
    long total = 0;
    for (;;) {
        ssize_t n = VLIBCFileReadFull(a.fd, bufA.get(), static_cast<size_t>(cbBlock));
        if (n < 0) {
            MTD_LOG(__func__, "read file [%s] error: (%d) %s.", szFileA, errno, strerror(errno));
            return -1;
        }
        if (n == 0) {
            break;
        }
        // Only as many bytes as the first file gave are asked for, so a device larger than its
        // image still compares equal.
        ssize_t m = VLIBCFileReadFull(b.fd, bufB.get(), static_cast<size_t>(n));
        if (m < 0) {
            MTD_LOG(__func__, "read file [%s] error: (%d) %s.", szFileB, errno, strerror(errno));
            return -1;
        }
        // The lengths are compared first, because after a short read the tail of bufB holds no
        // bytes of this block. The logged offset is the start of the block, not the differing
        // byte.
        if (m != n || memcmp(bufA.get(), bufB.get(), static_cast<size_t>(n)) != 0) {
            MTD_LOG(__func__, "compare file [%s] vs [%s] error at offset 0x%ld", szFileA, szFileB,
                    total);
            return -1;
        }
        total += n;
        BlockDone(static_cast<size_t>(n));
    }
    return TotalCheck(__func__, szFileA, total, expected);
}
