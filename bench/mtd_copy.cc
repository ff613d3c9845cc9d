// Copying a 64 MiB image onto a device stand-in and verifying it with
// UPDTCopyFile and UPDTVerifyFile, against "dd bs=16384" and "cmp" of the
// same files, in the same run. Runs as root: the files and the progress
// record live on a tmpfs over /tmp in a private mount namespace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "tests/support/isolation.h"
#include "updater/updater_mtd.h"

namespace {

constexpr long kImageBytes = 64L << 20;
constexpr long kBlock = 16384;
const char kImage[] = "/tmp/image.bin";
const char kDevice[] = "/tmp/mtd.bin";

void WritePattern(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(kBlock, '\0');
    for (long off = 0; off < kImageBytes; off += kBlock) {
        for (long i = 0; i < kBlock; i++) {
            block[static_cast<size_t>(i)] = static_cast<char>((off + i * 131) >> 3);
        }
        if (write(fd, block.data(), block.size()) != kBlock) {
            perror("write");
            exit(1);
        }
    }
    close(fd);
}

// Enters a private tmpfs /tmp once and makes the image and the device.
void Prepare()
{
    static bool ready = false;
    if (ready) {
        return;
    }
    if (!vemotest::EnterIsolation({.tmpfs = {{"/tmp", "size=256m,mode=0755"}}})) {
        fprintf(stderr, "private /tmp: run as root\n");
        exit(1);
    }
    WritePattern(kImage);
    WritePattern(kDevice);
    ready = true;
}

void BM_CopyAndVerify(benchmark::State &state)
{
    Prepare();
    for (auto _ : state) {
        gUPDTBytesDone = 0;
        gUPDTBytesTotal = 2 * kImageBytes;
        if (UPDTCopyFile(kImage, kDevice, kImageBytes, kBlock) != 0 ||
            UPDTVerifyFile(kImage, kDevice, kImageBytes, kBlock) != 0) {
            state.SkipWithError("copy or verification failed");
        }
    }
}
BENCHMARK(BM_CopyAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DdAndCmp(benchmark::State &state)
{
    Prepare();
    const std::string cmd = std::string("dd if=") + kImage + " of=" + kDevice +
                            " bs=16384 conv=notrunc status=none && cmp " + kImage + " " + kDevice;
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("dd or cmp failed");
        }
    }
}
BENCHMARK(BM_DdAndCmp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
