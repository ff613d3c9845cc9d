// Internal helpers of the credential switch.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Every line of the credential switch goes to the authorisation facility.
#define VLIBI_CRED_LOG(fmt, ...) VLIBC_LOG(LOG_AUTH | LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

// The size of a passwd record buffer: the system's limit, else 16384.
size_t VLIBICredRecordSize();

// The text of an error number in the caller's buffer (8192 bytes are used).
const char *VLIBICredErrorText(int err, char *buf, size_t size);

// Looks up the user of `uid` and switches to it (DoResetCredentials).
bool VLIBICredSwitchToUid(uid_t uid, bool effectiveOnly);

// A passwd record buffer of VLIBICredRecordSize bytes (*size), or NULL after
// logging the failure. Freed with free().
char *VLIBICredRecordBuffer(size_t *size);

// Sets the effective group id, then the effective user id, each only when it
// differs from the current one; with `log`, a failed change logs its line.
// The guarded entry points regain root with it quietly: their own refusal is
// the one line they log.
bool VLIBICredSetEffectiveIds(uid_t uid, gid_t gid, bool log);
