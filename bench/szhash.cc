// String hash against std::unordered_map<std::string, std::string> in the
// same run: storing and looking up 1e5 settings-like keys.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/vlibc_szhash.h"

// Arg 0: keys of random letters and digits (12 to 27 bytes). Arg 1:
// numbered keys of one pattern, "section%d_setting_%d", which the hash's
// word-sum function (fixed by the file formats' users, not ours to change)
// maps onto few neighbouring home slots: long probe runs.
static std::vector<std::string> Keys(int n, bool numbered)
{
    std::vector<std::string> keys;
    keys.reserve(n);
    uint64_t seed = 88172645463325252ull;
    char key[48];
    for (int i = 0; i < n; i++) {
        if (numbered) {
            snprintf(key, sizeof(key), "section%d_setting_%d", i % 97, i);
        } else {
            int len = 12 + i % 16;
            for (int c = 0; c < len; c++) {
                seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                key[c] = "abcdefghijklmnopqrstuvwxyz0123456789_"[seed % 37];
            }
            key[len] = '\0';
        }
        keys.push_back(key);
    }
    return keys;
}

static void BM_SzHashSet(benchmark::State &state)
{
    std::vector<std::string> keys = Keys((int)state.range(0), state.range(1));
    for (auto _ : state) {
        VLIBSzHash *hash = VLIBCSzHashAlloc(0);
        for (const std::string &k : keys) {
            VLIBCSzHashSetValue(&hash, k.c_str(), "yes");
        }
        benchmark::DoNotOptimize(hash);
        VLIBCSzHashFree(hash);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

static void BM_UnorderedMapSet(benchmark::State &state)
{
    std::vector<std::string> keys = Keys((int)state.range(0), state.range(1));
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> map;
        for (const std::string &k : keys) {
            map[k.c_str()] = "yes";
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

static void BM_SzHashGet(benchmark::State &state)
{
    std::vector<std::string> keys = Keys((int)state.range(0), state.range(1));
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    for (const std::string &k : keys) {
        VLIBCSzHashSetValue(&hash, k.c_str(), "yes");
    }
    for (auto _ : state) {
        for (const std::string &k : keys) {
            benchmark::DoNotOptimize(VLIBCSzHashGetValue(hash, k.c_str()));
        }
    }
    VLIBCSzHashFree(hash);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

static void BM_UnorderedMapGet(benchmark::State &state)
{
    std::vector<std::string> keys = Keys((int)state.range(0), state.range(1));
    std::unordered_map<std::string, std::string> map;
    for (const std::string &k : keys) {
        map[k] = "yes";
    }
    for (auto _ : state) {
        for (const std::string &k : keys) {
            // The lookup by C string, as the hash is asked.
            benchmark::DoNotOptimize(map.find(k.c_str()));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SzHashSet)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapSet)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzHashGet)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapGet)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);
