// Pre- and post-upgrade hooks ("-k pre", "-k post"): tables of actions that
// apply up to an installed build, each run in a child process of its own.
#pragma once

#include <stdint.h>

enum {
    UPDT_HOOK_SOFT = 1, // a failure is logged and the walk goes on
    UPDT_HOOK_HARD = 2, // a failure stops the pre-hook walk
};

// One entry of a hook table; a table ends at the first entry without action.
struct HOOK_ENTRY {
    uint32_t build;  // the last installed build the action runs for; 0: every build
    int (*action)(); // 0 = success
    int32_t type;    // UPDT_HOOK_SOFT or UPDT_HOOK_HARD
};

// The constant tables, in the order of execution.
extern const HOOK_ENTRY g_updtPreHooks[];
extern const HOOK_ENTRY g_updtPostHooks[];

// Mode 1 walks the pre-hook table, any other mode the post-hook table.
// 0, or the result of the hard pre-hook that failed.
int UPDTHookRunAll(int mode);

// The walk of one table for an installed build: pre-hooks (isPre 1) stop at
// the first failing hard entry and return its result; post-hooks only log.
int UPDTHookTableRun(const HOOK_ENTRY *table, int isPre, unsigned installedBuild);

// Runs the entry when it applies (build 0, or at or above the installed
// build). 0 when it did not apply or succeeded, the action's result
// otherwise, -1 for a missing entry.
int UPDTHookEntryRun(const HOOK_ENTRY *entry, unsigned installedBuild);

// Runs the action in a child with its standard streams on /dev/null: the
// child's exit status (0-255), 128 + the signal that killed it, or -1 when
// the child cannot be created or waited for.
int UPDTHookRunForked(int (*action)());

// ---- the pre-hook actions (0 = go on) ----

// The virtual-machine cluster preparation, skipped by a passive node:
// 0, 56, 57 or 58.
int UPDTHookHAPassiveSkipKpl();
// The peer preparation of the pair software built into the system and of
// the one installed as a package. 0 or -1.
int UPDTHookHAPreparePeerSys();
int UPDTHookHAPreparePeerPkg();
// Copies the peer's disk information into place. Always 0.
int UPDTHookHACopyRemoteInfo();
// Carries the page-table-isolation setting to the passive node. 0 or -1.
int UPDTHookKptiSync();
// Asks the peer to set the setting and waits for its answer.
bool UPDTHARemoteKptiSet(bool enable);
