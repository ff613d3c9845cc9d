// String list against std::vector<std::string> in the same run: pushes of
// 1e5 and 1e6 short names (10x the items should cost about 10x the time),
// and the byte sort of 1e5 items against std::sort.
//
// A list block is one large allocation, which glibc maps fresh (and faults
// in page by page) on every iteration, while the baseline's small strings
// come back from the heap; where first touches are slow (virtual machines),
// compare the code itself with the allocator keeping freed memory:
//   env MALLOC_MMAP_THRESHOLD_=268435456 MALLOC_TRIM_THRESHOLD_=1073741824
//     bench_szlist --benchmark_min_time=3
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/vlibc_szlist.h"

static std::vector<std::string> Names(int n, bool shuffled)
{
    std::vector<std::string> names;
    names.reserve(n);
    char name[32];
    for (int i = 0; i < n; i++) {
        int k = shuffled ? (int)(((long)i * 7919) % n) : i;
        snprintf(name, sizeof(name), "file-%08d.dat", k);
        names.push_back(name);
    }
    return names;
}

static void BM_SzListPush(benchmark::State &state)
{
    std::vector<std::string> names = Names((int)state.range(0), false);
    for (auto _ : state) {
        VLIBSzList *list = VLIBCSzListAlloc(0);
        for (const std::string &s : names) {
            VLIBCSzListPush(&list, s.c_str());
        }
        benchmark::DoNotOptimize(list);
        VLIBCSzListFree(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

static void BM_VectorStringPush(benchmark::State &state)
{
    std::vector<std::string> names = Names((int)state.range(0), false);
    for (auto _ : state) {
        std::vector<std::string> list;
        for (const std::string &s : names) {
            list.emplace_back(s.c_str());
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

static void BM_SzListSortByte(benchmark::State &state)
{
    std::vector<std::string> names = Names((int)state.range(0), true);
    for (auto _ : state) {
        state.PauseTiming();
        VLIBSzList *copy = VLIBCSzListAlloc(0);
        for (const std::string &s : names) {
            VLIBCSzListPush(&copy, s.c_str());
        }
        state.ResumeTiming();
        VLIBCSzListSort(copy, VLIBC_SZLIST_SORT_BYTE);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        VLIBCSzListFree(copy);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

static void BM_VectorStringSort(benchmark::State &state)
{
    std::vector<std::string> names = Names((int)state.range(0), true);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> copy = names;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SzListPush)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorStringPush)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzListSortByte)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorStringSort)->Arg(100000)->Unit(benchmark::kMillisecond);
