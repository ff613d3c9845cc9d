// The endings of the upgrade run, driven through recording actions: which
// actions run in which order, the exit code and the final record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "updater/updater_bootpatch.h"
#include "updater/updater_run_internal.h"

namespace {

std::string gTrace;
int gLockResult, gFolderResult, gRestoreResult, gFactoryResult, gCheckResult, gSettleResult;

int Lock(void)
{
    gTrace += "lock ";
    return gLockResult;
}
// The restore is handed the table the run recorded: its count is traced.
int Restore(PATCH_INFO *pTable, int count)
{
    gTrace += "restore(" + std::to_string(pTable != nullptr ? count : -1) + ") ";
    return gRestoreResult;
}
int Factory(void)
{
    gTrace += "factory ";
    return gFactoryResult;
}
int Check(const PATCH_INFO *, int)
{
    gTrace += "check ";
    return gCheckResult;
}
int Settle(int isDone)
{
    gTrace += "settle(" + std::to_string(isDone) + ") ";
    return gSettleResult;
}
int Unlock(void)
{
    gTrace += "unlock ";
    return 0;
}
void Leftovers(void) { gTrace += "leftovers "; }
void Backup(void) { gTrace += "backup "; }
int Drop(void)
{
    gTrace += "drop ";
    return 0;
}
int Folder(int fd)
{
    gTrace += "folder ";
    return gFolderResult;
}
void Tail(int code) { gTrace += "tail(" + std::to_string(code) + ") "; }
void Record(char stage, int code)
{
    gTrace += std::string("record(") + stage + std::to_string(-code) + ")";
}

const UPDT_RUN_END_OPS kRecorders = {
    .pfnBootPartLock = Lock,
    .pfnRestoreImages = Restore,
    .pfnRestoreFactory = Factory,
    .pfnBootPartUnlock = Unlock,
    .pfnImagesRestoredCheck = Check,
    .pfnSettleKept = Settle,
    .pfnRemoveLeftovers = Leftovers,
    .pfnRemoveBackup = Backup,
    .pfnDropFactoryKept = Drop,
    .pfnReturnToFolder = Folder,
    .pfnFailureTail = Tail,
    .pfnFinalRecord = Record,
};

} // namespace

TEST(RunEnd, Table)
{
    // What fails: the first mount, the return to the folder, the image
    // restore, the factory restore, the read-back of the images, and the
    // files kept aside whose partitions do not hold them whole.
    enum {
        kLock = 1,
        kFolder = 2,
        kRestore = 4,
        kFactory = 8,
        kCheck = 16,
        kSettle = 32
    };
    struct Row {
        UPDT_RUN_ENDING ending;
        int code;
        char stage;
        int skipFlash, group, fails;
        int expected;
        const char *trace;
    };
    const std::string rolledBack = "lock restore(8) unlock lock check unlock factory leftovers ";
    const Row rows[] = {
        // Success: the copies aside settled, the backup folder goes, then
        // back to the folder.
        {UPDT_RUN_SUCCESS, 0, 'R', 0, 0, 0, 0, "settle(1) backup drop folder record(R0)"},
        {UPDT_RUN_SUCCESS, 0, 'S', 1, 1, 0, 0, "settle(1) backup folder record(S0)"},
        {UPDT_RUN_SUCCESS, 0, 'R', 0, 0, kFolder, 2,
         "settle(1) backup drop folder tail(2) record(R-2)"},
        // A file kept aside that its partition does not hold whole: the
        // backup folder stays.
        {UPDT_RUN_SUCCESS, 0, 'R', 0, 0, kSettle, 0, "settle(1) folder record(R0)"},
        // Rollback after a flash stage that ran: images back and read back,
        // the factory partition's files back, leftovers and backup folder
        // removed.
        {UPDT_RUN_ROLLBACK, 26, 'C', 0, 0, 0, 26,
         "settle(1) backup drop folder tail(26) record(C-26)"},
        {UPDT_RUN_ROLLBACK, 21, 'P', 0, 0, 0, 21,
         "settle(1) backup drop folder tail(21) record(P-21)"},
        // An image that cannot be restored, one the disk did not keep, or a
        // factory file not put back: the backup folder stays for a later
        // run.
        {UPDT_RUN_ROLLBACK, 21, 'P', 0, 0, kRestore, 21,
         "lock restore(8) unlock factory leftovers folder tail(21) record(P-21)"},
        {UPDT_RUN_ROLLBACK, 21, 'P', 0, 0, kCheck, 21, "folder tail(21) record(P-21)"},
        {UPDT_RUN_ROLLBACK, 21, 'P', 0, 0, kFactory, 21, "folder tail(21) record(P-21)"},
        // No flash stage, or a group update: no rollback; the copies aside
        // settled, then the backup folder goes.
        {UPDT_RUN_ROLLBACK, 26, 'C', 1, 0, 0, 26, "settle(1) backup folder tail(26) record(C-26)"},
        {UPDT_RUN_ROLLBACK, 61, 'C', 0, 1, 0, 61,
         "settle(0) backup drop folder tail(61) record(C-61)"},
        {UPDT_RUN_ROLLBACK, 21, 'P', 0, 1, kSettle, 21, "settle(0) folder tail(21) record(P-21)"},
        // The boot partition cannot be mounted: a plain end, the backup stays.
        {UPDT_RUN_ROLLBACK, 61, 'C', 0, 0, kLock, 61, "lock folder tail(61) record(C-61)"},
        {UPDT_RUN_ROLLBACK, 26, 'C', 0, 0, kFolder, 2,
         "settle(1) backup drop folder tail(2) record(C-2)"},
        // Plain end: back to the folder, the tail, the record.
        {UPDT_RUN_PLAIN, 10, 'A', 0, 0, 0, 10, "folder tail(10) record(A-10)"},
        {UPDT_RUN_PLAIN, 15, 'P', 0, 1, 0, 15, "folder tail(15) record(P-15)"},
        {UPDT_RUN_PLAIN, 3, 'A', 0, 0, kFolder, 2, "folder tail(2) record(A-2)"},
        // The factory step's stop: no tail for 0, the backup folder stays.
        {UPDT_RUN_STOP, 0, 'P', 0, 1, 0, 0, "folder record(P0)"},
        {UPDT_RUN_STOP, 21, 'P', 0, 1, 0, 21, "folder tail(21) record(P-21)"},
        // No folder to return to.
        {UPDT_RUN_TAIL, 1, 'A', 0, 0, 0, 1, "tail(1) record(A-1)"},
    };
    for (const Row &r : rows) {
        // A rollback that ran its restores traces them first.
        const bool restores = r.ending == UPDT_RUN_ROLLBACK && !r.skipFlash && !r.group &&
                              (r.fails & (kLock | kRestore)) == 0;
        const std::string trace = (restores ? rolledBack : "") + r.trace;
        SCOPED_TRACE(trace);
        gTrace.clear();
        gLockResult = (r.fails & kLock) ? -1 : 0;
        gFolderResult = (r.fails & kFolder) ? -1 : 0;
        gRestoreResult = (r.fails & kRestore) ? -1 : 0;
        gFactoryResult = (r.fails & kFactory) ? -1 : 0;
        gCheckResult = (r.fails & kCheck) ? -1 : 0;
        gSettleResult = (r.fails & kSettle) ? 1 : 0;
        PATCH_INFO table[BOOT_PATCH_COUNT] = {};
        // The run has a remembered folder in every ending but the tail.
        int fd = r.ending == UPDT_RUN_TAIL ? -1 : dup(0);
        UPDT_RUN_END end = {.ending = r.ending,
                            .exitCode = r.code,
                            .stage = r.stage,
                            .fdCwd = fd,
                            .isSkipFlash = r.skipFlash,
                            .isGroupUpdate = r.group,
                            .pBootTable = table,
                            .cBootTable = BOOT_PATCH_COUNT};
        EXPECT_EQ(r.expected, UPDTRunEnd(&end, &kRecorders));
        EXPECT_EQ(trace, gTrace);
        EXPECT_EQ(-1, end.fdCwd); // closed
        EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    }
}

TEST(RunEnd, ClusterAnswers)
{
    const int codes[][2] = {{0, 0}, {1, 0}, {2, 56}, {3, 58}, {4, 57}, {-1, 57}};
    for (const auto &c : codes) {
        EXPECT_EQ(c[1], UPDTRunKplCode(c[0])) << c[0];
    }
}
