/*
 * Singles out group id 1; every other gid gives false.
 */
#include "core/vlibc_cred.h"

bool IsEffectiveOnlyGid(gid_t gid) { return gid == 1; }
