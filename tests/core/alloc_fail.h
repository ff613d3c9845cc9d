// A switch that makes the test program's allocations fail: the program's own
// malloc, calloc and realloc stand in front of the C library's. Built only
// without AddressSanitizer, which owns the allocator; tests skip otherwise.
#pragma once

// Whether the switch exists in this build.
bool AllocFailAvailable();

// After `okCount` more successful allocations every allocation fails, until
// AllocFailOff.
void AllocFailAfter(int okCount);
void AllocFailOff();
// Only one allocation of exactly `size` bytes fails, the one after `skip`
// more of that size; the others succeed. A size of 0 fails none.
void AllocFailSize(unsigned long size, int skip = 0);

#define SKIP_WITHOUT_ALLOC_FAIL()                                                                  \
    do {                                                                                           \
        if (!AllocFailAvailable()) {                                                               \
            GTEST_SKIP() << "allocation failures need the build without ASan";                     \
        }                                                                                          \
    } while (0)
