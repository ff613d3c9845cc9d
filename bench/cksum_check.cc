// The manifest check of a 64 MiB boot partition of eight files against the
// bare cost of its checksum tool: the same stand-in tool run by hand over
// the same files, one process per file, its output read. The check adds
// realpath, lstat, the scratch file and the sample per file.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <random>
#include <string>
#include <vector>

#include "core/vlibc_proc.h"
#include "lib/cksum/vemo_cksum.h"
#include "tests/lib/cksum/cksum_standin.h"
#include "tests/support/files.h"

namespace {

const char *const kDir = "/tmp/bootmnt";
const int kFiles = 8;
const size_t kFileBytes = 8u << 20;

std::string FilePath(int i) { return std::string(kDir) + "/image" + std::to_string(i); }

// Eight files of random bytes and their manifest, made once.
bool PartitionMake()
{
    static int made = 0;
    if (made != 0) {
        return made > 0;
    }
    made = -1;
    std::string why = cksum_env::EnterStandInNamespace();
    if (!why.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return false;
    }
    if (!vemotest::MakeDirs(kDir)) {
        return false;
    }
    std::mt19937_64 rng(7);
    std::string manifest;
    std::string data(kFileBytes, '\0');
    for (int i = 0; i < kFiles; i++) {
        for (size_t k = 0; k < data.size(); k += 8) {
            uint64_t r = rng();
            memcpy(&data[k], &r, 8);
        }
        if (!vemotest::WriteFile(FilePath(i), data)) {
            return false;
        }
        int64_t pos = -1, value = 0, size = 0;
        if (VEMOCksumFileSampleGet(FilePath(i).c_str(), &pos, &value, &size) != 0) {
            return false;
        }
        manifest += std::to_string(cksum_env::Crc32(data)) + " " + std::to_string(size) + " image" +
                    std::to_string(i) + " " + std::to_string(size + pos) + " " +
                    std::to_string(value) + "\n";
    }
    if (!vemotest::WriteFile(std::string(kDir) + "/checksum.vemo", manifest)) {
        return false;
    }
    made = 1;
    return true;
}

void BM_ManifestCheck(benchmark::State &state)
{
    if (!PartitionMake()) {
        state.SkipWithError("no stand-in namespace");
        return;
    }
    for (auto _ : state) {
        int rc = VEMOCksumCheckDir(kDir);
        if (rc != 0) {
            state.SkipWithError("check failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileBytes);
}

void BM_ToolByHand(benchmark::State &state)
{
    if (!PartitionMake()) {
        state.SkipWithError("no stand-in namespace");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kFiles; i++) {
            FILE *fp = VLIBCPopen(VEMO_CKSUM_TOOL, "r", "-o", "3", FilePath(i).c_str(), NULL);
            char line[512];
            while (fp != NULL && fgets(line, sizeof(line), fp) != NULL) {
                benchmark::DoNotOptimize(line);
            }
            if (fp == NULL || VLIBCPclose(fp) != 0) {
                state.SkipWithError("tool failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileBytes);
}

} // namespace

BENCHMARK(BM_ToolByHand)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ManifestCheck)->Unit(benchmark::kMillisecond)->MinTime(2.0);
