// The hook runner and its tables.
#include "updater/updater_hook.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "updater/updater_kpl.h"
#include "updater/updater_paths.h"
#include "updater/updater_util.h"
#include "updater/updater_vault.h"

// One row per action.
const HOOK_ENTRY g_updtPreHooks[] = {
    {0, UPDTHookHAPassiveSkipKpl, UPDT_HOOK_HARD},
    {0, UPDTHookHAPreparePeerSys, UPDT_HOOK_HARD},
    {0, UPDTHookHAPreparePeerPkg, UPDT_HOOK_HARD},
    {0, UPDTHookHACopyRemoteInfo, UPDT_HOOK_HARD},
    {23722, UpdateVemoPKIVaultKey, UPDT_HOOK_SOFT},
    {25000, UPDTHookKptiSync, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

// The type of these rows is not looked at: UPDTHookTableRun only logs a failure when isPre is 0.
// The row without action must stay last, as no length is passed to the walk.
const HOOK_ENTRY g_updtPostHooks[] = {
    {0, UPDTHookKplRollback, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

int UPDTHookRunForked(int (*action)())
{
    pid_t pid = VLIBCProcFork();
    if (pid < 0) {
        VLIBC_LOG(LOG_ERR, "fork failed");
        return -1;
    }
    if (pid == 0) {
        // _exit leaves out the exit handlers and stdio buffers copied from the parent, which could
        // otherwise run or be written twice. The status keeps eight bits, so an action's -1
        // reaches the parent as 255.
        _exit(action());
    }
    int status = 0;
    // A signal handled while waiting can end waitpid with EINTR; without another turn the child
    // would stay unreaped and its result be lost.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    // A child that crashed or was killed did not succeed.
    return UPDTWaitResult(status, -1);
}

int UPDTHookEntryRun(const HOOK_ENTRY *entry, unsigned installedBuild)
{
    if (entry == nullptr || entry->action == nullptr) {
        VLIBC_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    if (entry->build != 0) {
        // With build 25000, an installed 24922 or 25000 runs the action and 25001 skips it, which
        // counts as success.
        if (entry->build < installedBuild) {
            return 0;
        }
        VLIBC_LOG(LOG_ERR, "execute hook action for version: %d", static_cast<int>(entry->build));
    }
    int ret = UPDTHookRunForked(entry->action);
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "failed to execute action: %d", static_cast<int>(entry->build));
    }
    return ret;
}

int UPDTHookTableRun(const HOOK_ENTRY *table, int isPre, unsigned installedBuild)
{
    for (const HOOK_ENTRY *entry = table; entry->action != nullptr; entry++) {
        int ret = UPDTHookEntryRun(entry, installedBuild);
        if (ret == 0) {
            continue;
        }
        // A failing soft pre-hook matches neither branch: UPDTHookEntryRun has already logged it,
        // and the walk goes on.
        if (!isPre) {
            VLIBC_LOG(LOG_ERR, "post-hook of version %d failed, err=%d",
                      static_cast<int>(entry->build), ret);
        } else if (entry->type == UPDT_HOOK_HARD) {
            VLIBC_LOG(LOG_ERR, "upgrade flow is interruptted by hard type pre-hook, err=%d", ret);
            return ret;
        }
    }
    return 0;
}

int UPDTHookRunAll(int mode)
{
    char szBuild[16] = "";
    if (VLIBCFileGetKeyValue(UPDT_SYS_VERSION_FILE, "buildnumber", szBuild, sizeof szBuild, 0) <=
        0) {
        VLIBC_LOG(LOG_ERR, "Failed to get buildnum from %s", UPDT_SYS_VERSION_FILE);
        szBuild[0] = '\0';
    }
    // An unreadable build number becomes 0, and no row's build lies below that, so the whole table
    // applies.
    unsigned installedBuild = static_cast<unsigned>(strtoul(szBuild, nullptr, 10));
    if (mode == 1) {
        return UPDTHookTableRun(g_updtPreHooks, 1, installedBuild);
    }
    return UPDTHookTableRun(g_updtPostHooks, 0, installedBuild);
}
