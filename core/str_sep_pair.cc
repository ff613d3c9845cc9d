/*
 * Splits "key=value" at the first '=', trims both halves and pushes key, then value, onto the
 * list. Further '=' signs stay in the value: "a = b=c" gives "a" and "b=c".
 */
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "core/vlibc_szlist.h"

int VLIBCStrSepPair(const char *text, VLIBSzList **pList)
{
    if (!text || !pList || !*pList) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char *copy = strdup(text);
    if (!copy) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    char *value = copy;
    char *key = strsep(&value, "=");
    int rc = -1;
    // Without any '=' strsep leaves value NULL. An empty key is refused too, whereas an empty
    // value is accepted below.
    if (!value || VLIBCStrTrimSpace(key, nullptr) <= 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
    } else if (VLIBCStrTrimSpace(value, nullptr) >= 0 && VLIBCSzListPush(pList, key) >= 0 &&
               VLIBCSzListPush(pList, value) >= 0) {
        rc = 0;
    }
    free(copy);
    return rc;
}
