/*
 * Puts malloc, calloc and realloc wrappers before the C library's, reached through the __libc_
 * names. Each asks AllocFailNow, which tries the size rule first and the countdown second.
 * AllocFailOff ends only the countdown; a size rule stays until it has fired or AllocFailSize sets
 * 0.
 */
#include "alloc_fail.h"

#include <stddef.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEMO_TEST_ASAN 1
#endif

static bool s_armed;
static int s_okCount;
static unsigned long s_failSize; // 0: none
static int s_failSkip;

void AllocFailAfter(int okCount)
{
    s_okCount = okCount;
    s_armed = true;
}

void AllocFailOff() { s_armed = false; }

void AllocFailSize(unsigned long size, int skip)
{
    s_failSize = size;
    s_failSkip = skip;
}

#ifndef VEMO_TEST_ASAN
bool AllocFailAvailable() { return true; }

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

static bool AllocFailNow(size_t size)
{
    if (s_failSize != 0 && size == s_failSize) {
        if (s_failSkip > 0) {
            s_failSkip--;
            return false;
        }
        // Cleared before failing, so the rule fires once: with skip 2, two requests of that size
        // pass and the third fails.
        s_failSize = 0;
        return true;
    }
    if (!s_armed) {
        return false;
    }
    // With okCount 0 the very next request fails.
    if (s_okCount > 0) {
        s_okCount--;
        return false;
    }
    return true;
}

extern "C" void *malloc(size_t size) { return AllocFailNow(size) ? nullptr : __libc_malloc(size); }

extern "C" void *calloc(size_t n, size_t size)
{
    return AllocFailNow(n * size) ? nullptr : __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t size)
{
    return AllocFailNow(size) ? nullptr : __libc_realloc(p, size);
}
#else
bool AllocFailAvailable() { return false; }
#endif
