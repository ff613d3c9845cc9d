// The appliance's "cksum" as the updater runs it: "cksum -o 3 FILE..." prints
// "CHECKSUM SIZE NAME" a line, CHECKSUM the standard CRC-32 (zlib's crc32())
// in decimal. A missing or unreadable file gives a message on standard error
// and exit status 1.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int SumFile(const char *name)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "cksum: %s: %s\n", name, strerror(errno));
        return 1;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned long long size = 0;
    static unsigned char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fprintf(stderr, "cksum: %s: %s\n", name, strerror(errno));
            close(fd);
            return 1;
        }
        if (n == 0) {
            break;
        }
        crc = crc32(crc, buf, static_cast<uInt>(n));
        size += static_cast<unsigned long long>(n);
    }
    close(fd);
    printf("%lu %llu %s\n", crc, size, name);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || strcmp(argv[1], "-o") != 0 || strcmp(argv[2], "3") != 0) {
        fprintf(stderr, "usage: cksum -o 3 FILE...\n");
        return 1;
    }
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        status |= SumFile(argv[i]);
    }
    return status;
}
