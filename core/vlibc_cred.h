// Switching a process to a user's credentials: the user of a passwd record,
// of a name, or the owner of a file. Meant for freshly forked children right
// before exec. Every failure is one LOG_AUTH error line; no error code is set.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>

// Guarded forms: regain root's effective ids first and refuse when that fails.
bool ResetCredentials(bool effectiveOnly, const struct passwd *pw);
bool ResetCredentialsByName(const char *name, bool effectiveOnly);
bool ResetCredentialsByName(const std::string &name, bool effectiveOnly);
bool ResetCredentialsByExecutable(const char *path, bool followLinks);
bool ResetCredentialsByExecutable(const std::string &path, bool followLinks);

// The switch itself: supplementary groups, then the group ids, then the user
// ids; effectiveOnly changes only the effective ids.
bool DoResetCredentials(bool effectiveOnly, const struct passwd *pw);
bool DoResetCredentialsByName(const char *name, bool effectiveOnly);
bool DoResetCredentialsByName(const std::string &name, bool effectiveOnly);

// Switches to the owner of the file (stat, or lstat without followLinks):
// effective ids only when the file's group is 1, else all ids.
bool DoResetCredentialsByExecutable(const char *path, bool followLinks);
bool DoResetCredentialsByExecutable(const std::string &path, bool followLinks);

// Sets the effective group id, then the effective user id, each only when it
// differs from the current one.
bool SetEffectiveIds(uid_t uid, gid_t gid);

// initgroups, logging a failure.
bool InitUserGroups(const char *name, gid_t gid);

// True for the group whose programs keep root as real and saved ids (gid 1).
bool IsEffectiveOnlyGid(gid_t gid);
