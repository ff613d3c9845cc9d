/*
 * Forwards to VLIBICredSetEffectiveIds with its third argument true, where the credential resets
 * pass false.
 */
#include "core/cred_internal.h"
#include "core/vlibc_cred.h"

bool SetEffectiveIds(uid_t uid, gid_t gid) { return VLIBICredSetEffectiveIds(uid, gid, true); }
