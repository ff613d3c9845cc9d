/*
 * Builds an argv array from path and a NULL-terminated variadic list, counting first and filling
 * second; the strings are shared, not copied.
 */
#include <stdlib.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"

char **VLIBIProcArgvBuild(const char *path, const char *first, va_list ap)
{
    // Counting runs on a copy because reading a va_list uses it up.
    va_list count;
    va_copy(count, ap);
    size_t n = 0;
    for (const char *arg = first; arg != nullptr; arg = va_arg(count, const char *)) {
        ++n;
    }
    va_end(count);
    // Two extra slots hold path and the closing NULL left by calloc: 2 arguments need 4 slots.
    char **argv = static_cast<char **>(calloc(n + 2, sizeof(char *)));
    if (argv == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    argv[0] = const_cast<char *>(path);
    const char *arg = first;
    for (size_t i = 1; i <= n; ++i) {
        argv[i] = const_cast<char *>(arg);
        arg = va_arg(ap, const char *);
    }
    return argv;
}
