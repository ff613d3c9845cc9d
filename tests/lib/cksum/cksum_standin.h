// A stand-in for the appliance's "/usr/bin/cksum -o 3 FILE", built into the
// program that includes it: started as "/usr/bin/cksum" (for instance
// through a bind mount of the program over that path) it prints
// "CRC SIZE NAME" with the CRC-32 of zlib and Ethernet and exits 0, or exits
// 1 for a file it cannot read (a directory among them).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace cksum_env {

inline uint32_t Crc32(const unsigned char *p, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) {
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            table[i] = c;
        }
    }
    crc = ~crc;
    while (n--) {
        crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

inline uint32_t Crc32(const std::string &data)
{
    return Crc32(reinterpret_cast<const unsigned char *>(data.data()), data.size());
}

inline int StandInMain(int argc, char **argv)
{
    if (argc != 4 || strcmp(argv[1], "-o") != 0 || strcmp(argv[2], "3") != 0) {
        return 2;
    }
    int fd = open(argv[3], O_RDONLY);
    if (fd < 0) {
        return 1;
    }
    static unsigned char buf[1 << 16];
    uint32_t crc = 0;
    long long size = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        crc = Crc32(buf, static_cast<size_t>(n), crc);
        size += n;
    }
    close(fd);
    if (n < 0) {
        return 1;
    }
    printf("%u %lld %s\n", crc, size, argv[3]);
    return 0;
}

__attribute__((constructor)) inline void StandInEntry(int argc, char **argv, char **)
{
    if (argc > 0 && strcmp(argv[0], "/usr/bin/cksum") == 0) {
        int rc = StandInMain(argc, argv);
        fflush(stdout);
        _exit(rc);
    }
}

// Moves the calling process into a private mount namespace with a private
// tmpfs on /tmp and this program bound over "/usr/bin/cksum". An empty
// text, or what failed.
inline std::string EnterStandInNamespace()
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
        return "readlink /proc/self/exe";
    }
    // The program is bound over the tool before /tmp is covered: it may
    // itself lie below /tmp, and so may the working folder.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(self, "/usr/bin/cksum", nullptr, MS_BIND, nullptr) != 0 || chdir("/") != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        return std::string("mount namespace: ") + strerror(errno);
    }
    return "";
}

} // namespace cksum_env
