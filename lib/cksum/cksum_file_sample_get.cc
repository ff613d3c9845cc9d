#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "lib/cksum/vemo_cksum.h"

namespace {

struct Sample {
    int64_t pos;
    int64_t value;
    int64_t size;
};

// Fixed triples of the files that are never read.
int SpecialSample(mode_t mode, Sample *pSample)
{
    if (S_ISBLK(mode)) {
        *pSample = {117, 2552, 0};
    } else if (S_ISCHR(mode)) {
        *pSample = {130, 1814, 0};
    } else if (S_ISFIFO(mode)) {
        *pSample = {51, 1824, 0};
    } else {
        return 0;
    }
    return 1;
}

// Moves a position so that four bytes can be read there. Applying it to its
// own result changes nothing, so a checker lands where the writer sampled.
int64_t SamplePosition(int64_t pos, int64_t size)
{
    if (pos + 3 < size) {
        return pos;
    }
    if (pos > 3) {
        return pos - 4;
    }
    return size < 4 ? 0 : size - 4;
}

// The sum of the (up to) four bytes at *pPos of a regular file.
int ReadSample(const char *szPath, int64_t size, int64_t *pPos, int64_t *pValue)
{
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return VLIBC_ERR_OPEN;
    }
    int64_t pos = SamplePosition(*pPos, size);
    if (lseek(fd, pos, SEEK_SET) < 0) {
        close(fd);
        return VEMO_CKSUM_ERR_SEEK;
    }
    unsigned char bytes[4] = {0, 0, 0, 0};
    size_t want = size < 4 ? static_cast<size_t>(size) : 4;
    ssize_t got = VLIBCFileReadFull(fd, bytes, want);
    close(fd);
    if (got != static_cast<ssize_t>(want)) {
        return VLIBC_ERR_READ;
    }
    *pPos = pos;
    *pValue = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    return 0;
}

} // namespace

int VEMOCksumFileSampleGet(const char *szPath, int64_t *pPos, int64_t *pValue, int64_t *pSize)
{
    struct stat st;
    if (lstat(szPath, &st) != 0) {
        return VLIBC_ERR_STAT;
    }
    Sample sample;
    if (SpecialSample(st.st_mode, &sample)) {
        *pPos = sample.pos;
        *pValue = sample.value;
        *pSize = sample.size;
        return 0;
    }
    int64_t size = st.st_size;
    if (size == 0) {
        *pPos = 0;
        *pValue = 2767;
        *pSize = 0;
        return 0;
    }
    int64_t pos = *pPos < 0 ? random() % size : *pPos - size;
    if (pos < 0) {
        return VEMO_CKSUM_ERR_POSITION;
    }
    int64_t value = pos;
    if (!S_ISLNK(st.st_mode)) {
        int err = ReadSample(szPath, size, &pos, &value);
        if (err != 0) {
            return err;
        }
    }
    *pPos = pos;
    *pValue = value;
    *pSize = size;
    return 0;
}
