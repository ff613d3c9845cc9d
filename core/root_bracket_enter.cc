/*
 * Records the caller's effective ids and raises them to 0, group first and then user, leaving the
 * real and saved ids alone. Each successful change sets a flag in the bracket, which
 * VLIBCRootBracketLeave later uses to undo just those changes. Failures are logged with the file
 * and line of the bracket.
 */
#include <errno.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_root_bracket.h"

void VLIBIRootBracketFail(const VLIBCRootBracket *pBracket, const char *call, int a, int b, int c,
                          const char *stage)
{
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", pBracket->file,
           pBracket->line, call, a, b, c, strerror(errno));
    // strerror has already used the real reason above; from here errno is EPERM whatever the call
    // reported.
    errno = EPERM;
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: %s", pBracket->file, pBracket->line, stage);
}

void VLIBCRootBracketEnter(VLIBCRootBracket *pBracket, const char *file, int line)
{
    *pBracket = {geteuid(), getegid(), 0, 0, file, line};
    if (pBracket->egid != 0) {
        if (setresgid(-1, 0, -1) != 0) {
            VLIBIRootBracketFail(pBracket, "resgid", -1, 0, -1, "ENTERCriticalSection");
            return;
        }
        pBracket->groupChanged = 1;
        syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", file, line, "resgid", -1, 0,
               -1);
    }
    if (pBracket->euid != 0) {
        // If this fails after the group change, groupChanged stays 1 and Leave can still restore
        // the group.
        if (setresuid(-1, 0, -1) != 0) {
            VLIBIRootBracketFail(pBracket, "resuid", -1, 0, -1, "ENTERCriticalSection");
            return;
        }
        pBracket->userChanged = 1;
        syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", file, line, "resuid", -1, 0,
               -1);
    }
}
