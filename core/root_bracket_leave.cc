/*
 * Undoes what VLIBCRootBracketEnter flagged as changed, restoring the group before the user. Any
 * failure is logged and ends the function at once, with the remaining steps undone.
 */
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_root_bracket.h"

void VLIBCRootBracketLeave(VLIBCRootBracket *pBracket)
{
    // Code inside the bracket may have moved the effective user; root is taken again because
    // restoring the group can need it.
    if (pBracket->userChanged) {
        if (setresuid(-1, 0, -1) != 0) {
            VLIBIRootBracketFail(pBracket, "resuid", -1, 0, -1, "LEAVECriticalSection");
            return;
        }
    }
    const int egid = static_cast<int>(pBracket->egid);
    const int euid = static_cast<int>(pBracket->euid);
    if (pBracket->groupChanged && setresgid(-1, pBracket->egid, -1) != 0) {
        VLIBIRootBracketFail(pBracket, "resgid", -1, egid, -1, "LEAVECriticalSection");
        return;
    }
    // The user goes last: once root is given up, the group change could be refused.
    if (pBracket->userChanged && setresuid(-1, pBracket->euid, -1) != 0) {
        VLIBIRootBracketFail(pBracket, "resuid", -1, euid, -1, "LEAVECriticalSection");
        return;
    }
    errno = 0;
}
