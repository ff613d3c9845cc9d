// One key of a 2,000-line settings file: reading it and rewriting it, against
// a baseline of reading the whole file once with getline in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_file.h"
#include "tests/support/files.h"

namespace {

constexpr int kLines = 2000;

// The settings file in a fresh directory: 2,000 lines of pairs with a
// comment every 50 lines; the key asked for is the last pair and, like every other key, begins with "s", so the reader
// scans the whole file as the baseline does.
struct SettingsFile {
    vemotest::TempDir dir;
    std::string path = dir / "vemoinfo.conf";
    SettingsFile()
    {
        std::string text;
        char line[96];
        for (int i = 0; i < kLines - 1; ++i) {
            if (i % 50 == 0) {
                snprintf(line, sizeof(line), "# section %d of the platform settings\n", i / 50);
            } else {
                snprintf(line, sizeof(line), "setting_%04d=\"value of setting number %d\"\n", i, i);
            }
            text += line;
        }
        vemotest::WriteFile(path, text + "setting_last=\"yes\"\n");
    }
};

SettingsFile &File()
{
    static SettingsFile f;
    return f;
}

void BM_GetlineWholeFile(benchmark::State &state)
{
    const char *path = File().path.c_str();
    char *line = nullptr;
    size_t cap = 0;
    for (auto _ : state) {
        FILE *fp = fopen(path, "re");
        long lines = 0;
        while (getline(&line, &cap, fp) >= 0) {
            ++lines;
        }
        fclose(fp);
        benchmark::DoNotOptimize(lines);
    }
    free(line);
}
BENCHMARK(BM_GetlineWholeFile);

void BM_GetKeyValueLastKey(benchmark::State &state)
{
    const char *path = File().path.c_str();
    char value[64];
    for (auto _ : state) {
        int ret = VLIBCFileGetKeyValue(path, "setting_last", value, sizeof(value), 0);
        if (ret != 4) {
            state.SkipWithError("wrong value");
        }
    }
}
BENCHMARK(BM_GetKeyValueLastKey);

void BM_GetKeyValueMiddleKey(benchmark::State &state)
{
    const char *path = File().path.c_str();
    char value[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            VLIBCFileGetKeyValue(path, "setting_1001", value, sizeof(value), 0));
    }
}
BENCHMARK(BM_GetKeyValueMiddleKey);

// The rewrite includes the fsync of the new file before the rename, which is
// what a settings rewrite must cost; the file stays 2,000 lines.
void BM_SetKeyValueOneKey(benchmark::State &state)
{
    const char *path = File().path.c_str();
    int i = 0;
    for (auto _ : state) {
        std::string v = std::to_string(i++ & 1);
        if (VLIBCFileSetKeyValue(path, "setting_1001", v.c_str(), "%s=\"%s\"\n") != 1) {
            state.SkipWithError("rewrite failed");
        }
    }
}
BENCHMARK(BM_SetKeyValueOneKey)->Unit(benchmark::kMicrosecond);

} // namespace
