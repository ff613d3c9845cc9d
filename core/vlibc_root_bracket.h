// Root-privilege bracket: library code that reads files or devices needing
// root raises the effective group, then the effective user, to 0 for the
// access and restores both after it. A process that already runs as root
// changes nothing and logs nothing. Every line goes to the authorisation
// facility with the file and line of the code that opened the bracket.
#pragma once

#include <sys/types.h>

struct VLIBCRootBracket {
    uid_t euid;       // effective user at entry
    gid_t egid;       // effective group at entry
    int groupChanged; // the effective group was set to 0
    int userChanged;  // the effective user was set to 0
    const char *file; // where the bracket was opened, for its log lines
    int line;
};

// Remembers the effective ids and raises them to 0; a failed change logs,
// sets errno to EPERM and skips the rest of the entry.
void VLIBCRootBracketEnter(VLIBCRootBracket *pBracket, const char *file, int line);
// Restores what the entry changed, also after an entry that failed
// half-way; errno is 0 after a full leave.
void VLIBCRootBracketLeave(VLIBCRootBracket *pBracket);
// Logs a failed set*id call and the stage ("ENTERCriticalSection",
// "LEAVECriticalSection"), then sets errno to EPERM.
void VLIBIRootBracketFail(const VLIBCRootBracket *pBracket, const char *call, int a, int b, int c,
                          const char *stage);

// The bracket for one scope.
class VLIBCRootScope {
  public:
    VLIBCRootScope(const char *file, int line) { VLIBCRootBracketEnter(&bracket_, file, line); }
    ~VLIBCRootScope() { VLIBCRootBracketLeave(&bracket_); }
    VLIBCRootScope(const VLIBCRootScope &) = delete;
    VLIBCRootScope &operator=(const VLIBCRootScope &) = delete;

  private:
    VLIBCRootBracket bracket_;
};

#define VLIBC_ROOT_SCOPE(name) VLIBCRootScope name(__FILE_NAME__, __LINE__)
