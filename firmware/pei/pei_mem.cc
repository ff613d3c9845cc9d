// The compiler may turn structure copies and clears into calls of memset and
// memcpy; a firmware image has no C library, so it carries these two. The
// volatile pointers keep the optimiser from turning the loops back into calls.

extern "C" void *memset(void *dest, int value, __SIZE_TYPE__ count)
{
    volatile unsigned char *d = (volatile unsigned char *)dest;
    while (count-- != 0) {
        *d++ = (unsigned char)value;
    }
    return dest;
}

extern "C" void *memcpy(void *dest, const void *src, __SIZE_TYPE__ count)
{
    volatile unsigned char *d = (volatile unsigned char *)dest;
    const volatile unsigned char *s = (const volatile unsigned char *)src;
    while (count-- != 0) {
        *d++ = *s++;
    }
    return dest;
}
