#include <string.h>
#include <unicode/ustring.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_unicode.h"

// Whether ICU accepts the text as UTF-8 (a size query: nothing is written).
static bool VLIBISzListIsUTF8(const char *s)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(nullptr, 0, &n, s, -1, &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
           U_SUCCESS(status);
}

// Unicode order for qsort. A pair that cannot be compared must still get a
// consistent answer, or qsort works with an inconsistent order: texts that are
// not UTF-8 sort after all others, in byte order among themselves.
int VLIBISzListCmpUnicode(const void *a, const void *b)
{
    const char *sa = *(char *const *)a;
    const char *sb = *(char *const *)b;
    int r = VLIBCUnicodeUTF8StrCaseCmp(sa, sb);
    if (r != -2) {
        return r;
    }
    bool badA = !VLIBISzListIsUTF8(sa);
    bool badB = !VLIBISzListIsUTF8(sb);
    if (badA != badB) {
        return badA ? 1 : -1;
    }
    r = strcmp(sa, sb);
    return (r > 0) - (r < 0);
}
