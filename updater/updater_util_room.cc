// The room that files take on the boot and the factory partitions, counted
// before they are written: a write that fails for room would fill the
// partition to its last block first, and cp tells that failure from the
// others by its words only.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "updater/updater_util.h"

namespace {

// ext2, ext3 and ext4 share the magic: all map a file without extents
// through indirect blocks.
constexpr long kExt2Magic = 0xEF53;
// Block pointers in an ext2 inode before the first indirect block.
constexpr unsigned long long kDirectBlocks = 12;

struct ROOM_FS {
    unsigned long long cFree; // blocks free for this process
    unsigned long cbBlock;
    bool isExt2;
};

int RoomMeasure(const char *szFsDir, ROOM_FS *pFs)
{
    struct statfs sf;
    if (statfs(szFsDir, &sf) != 0 || sf.f_frsize == 0) {
        VLIBC_LOG(LOG_ERR, "fail to measure %s [%m]", szFsDir);
        return -1;
    }
    // Root writes into the blocks kept for it, as the updater does.
    pFs->cFree = geteuid() == 0 ? sf.f_bfree : sf.f_bavail;
    pFs->cbBlock = static_cast<unsigned long>(sf.f_frsize);
    pFs->isExt2 = sf.f_type == kExt2Magic;
    return 0;
}

unsigned long long Ceil(unsigned long long n, unsigned long long d) { return (n + d - 1) / d; }

// The indirect blocks that map cData data blocks on ext2: one for the
// first cPointers blocks after the direct ones, a double-indirect block and
// its indirect blocks for the next cPointers squared, a triple-indirect
// block and its double- and single-indirect blocks for the rest.
unsigned long long MapBlocks(unsigned long long cData, unsigned long long cPointers)
{
    if (cData <= kDirectBlocks) {
        return 0;
    }
    unsigned long long rest = cData - kDirectBlocks;
    unsigned long long c = 1;
    if (rest <= cPointers) {
        return c;
    }
    rest -= cPointers;
    const unsigned long long cSquare = cPointers * cPointers;
    c += 1 + Ceil(rest < cSquare ? rest : cSquare, cPointers);
    if (rest <= cSquare) {
        return c;
    }
    rest -= cSquare;
    return c + 1 + Ceil(rest, cSquare) + Ceil(rest, cPointers);
}

// The blocks that a file of cb bytes takes once written into a name that
// is there: on ext2 its data and the blocks that map it, exactly; on
// another file system a bound from above (the same mapping at most twice
// over, and a few blocks more).
unsigned long long BlocksFor(off_t cb, const ROOM_FS &fs)
{
    const unsigned long long cData = Ceil(static_cast<unsigned long long>(cb), fs.cbBlock);
    const unsigned long long cPointers = fs.cbBlock / 4;
    if (fs.isExt2) {
        return cData + MapBlocks(cData, cPointers);
    }
    return cData + 2 * Ceil(cData, cPointers) + 8;
}

// The blocks that removing the file frees: those of its last name only.
unsigned long long BlocksFreed(const char *szPath, const ROOM_FS &fs)
{
    struct stat st;
    if (szPath == NULL || lstat(szPath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        return 0;
    }
    return static_cast<unsigned long long>(st.st_blocks) * 512 / fs.cbBlock;
}

} // namespace

off_t UPDTSourceSize(const char *szSrc)
{
    struct stat st;
    return lstat(szSrc, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

int UPDTDurableFits(const char *szFsDir, off_t cb, const char *szFreed)
{
    ROOM_FS fs;
    if (RoomMeasure(szFsDir, &fs) != 0) {
        return -1;
    }
    return BlocksFor(cb, fs) <= fs.cFree + BlocksFreed(szFreed, fs) ? 1 : 0;
}

namespace {

// One file of a plan: the blocks its new version takes and those its old
// one frees, and whether the old one stays beside it where the new one
// fits there (the file is kept: UPDT_ROOM_FILE::szKept).
struct ROOM_STEP {
    int index;
    unsigned long long cNew;
    unsigned long long cOld;
    unsigned long long cLeft; // a stopped write's NAME.new, which the write removes first
    bool kept;
};

// The free room after the step, as the write decides (beside the old
// version where that fits, then in its place): false when it fits in
// neither. A kept file that fits beside but for the folder's block is
// counted beside, with nothing left.
bool StepAfter(const ROOM_STEP &step, unsigned long long cFree, unsigned long long *pAfter)
{
    cFree += step.cLeft;
    if (step.kept && step.cNew <= cFree + 1) {
        *pAfter = step.cNew <= cFree ? cFree - step.cNew : 0;
        return true;
    }
    if (step.cNew > cFree + step.cOld) {
        return false;
    }
    *pAfter = cFree + step.cOld - step.cNew;
    return true;
}

// The step that leaves the most room, -1 when none fits.
int StepPick(const std::vector<ROOM_STEP> &steps, unsigned long long cFree)
{
    int best = -1;
    unsigned long long cBest = 0;
    for (int i = 0; i < static_cast<int>(steps.size()); i++) {
        unsigned long long cAfter;
        if (StepAfter(steps[i], cFree, &cAfter) && (best < 0 || cAfter > cBest)) {
            best = i;
            cBest = cAfter;
        }
    }
    return best;
}

bool InOrderFits(const std::vector<ROOM_STEP> &steps, unsigned long long cFree)
{
    for (const ROOM_STEP &s : steps) {
        if (!StepAfter(s, cFree, &cFree)) {
            return false;
        }
    }
    return true;
}

// The bytes an ext2 folder entry of a name takes at least.
size_t EntryBytes(size_t cbName) { return 8 + (cbName + 3) / 4 * 4; }

// A folder of one block on ext2 and the room its entries leave: cbGap the
// bytes the live entries do not take, cEntries their count. Each live
// entry ends in one gap, so while every gap is shorter than an entry of
// cb bytes (a multiple of 4) the gaps hold at most cEntries * (cb - 4)
// bytes: more than that and the entry fits without a new block.
struct FOLDER_ROOM {
    long long cbGap;
    long long cEntries;
    bool Takes(size_t cb) const
    {
        return cbGap > cEntries * static_cast<long long>(cb - 4) &&
               cbGap >= static_cast<long long>(cb);
    }
};

// Measures a folder of one block: false for anything else (a folder of
// more blocks may be indexed, where an entry goes where its hash says).
bool FolderMeasure(const std::string &dir, const ROOM_FS &fs, FOLDER_ROOM *pRoom)
{
    struct stat st;
    if (!fs.isExt2 || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_size != static_cast<off_t>(fs.cbBlock)) {
        return false;
    }
    DIR *pDir = opendir(dir.c_str());
    if (pDir == NULL) {
        return false;
    }
    long long cbUsed = 0, cEntries = 0;
    while (struct dirent *pEnt = readdir(pDir)) {
        cbUsed += static_cast<long long>(EntryBytes(strlen(pEnt->d_name)));
        cEntries++;
    }
    closedir(pDir);
    pRoom->cbGap = static_cast<long long>(fs.cbBlock) - cbUsed;
    pRoom->cEntries = cEntries;
    return pRoom->cbGap >= 0;
}

// Whether the folder takes the entries the set's writes make there, in
// their turn: each file's NAME.new until its rename, and the NAME.old of a
// kept one, which stays.
bool FolderTakesEntries(FOLDER_ROOM room, const std::vector<const UPDT_ROOM_FILE *> &files)
{
    for (const UPDT_ROOM_FILE *pFile : files) {
        const char *szSlash = strrchr(pFile->szPath, '/');
        const size_t cbName = strlen(szSlash != NULL ? szSlash + 1 : pFile->szPath) + 4;
        const size_t cb = EntryBytes(cbName);
        if (!room.Takes(cb)) {
            return false;
        }
        if (pFile->szKept != NULL && !UPDTExists(pFile->szKept)) {
            room.cbGap -= static_cast<long long>(cb);
            room.cEntries++;
            if (!room.Takes(cb)) {
                return false;
            }
        }
    }
    return true;
}

// The blocks kept for the folders' growth by the new names' entries: none
// for a folder of one block that takes them (FolderTakesEntries), else two
// on ext2, where the kernel's dir_index turns a full folder of one block
// into an indexed one of three, and one elsewhere.
unsigned long long FoldersReserve(const UPDT_ROOM_FILE *rgFiles, int count, const ROOM_FS &fs)
{
    std::map<std::string, std::vector<const UPDT_ROOM_FILE *>> folders;
    for (int i = 0; i < count; i++) {
        const std::string path = rgFiles[i].szPath;
        const size_t slash = path.rfind('/');
        folders[slash == std::string::npos ? "." : path.substr(0, slash)].push_back(&rgFiles[i]);
    }
    unsigned long long cReserve = 0;
    for (const auto &[dir, files] : folders) {
        FOLDER_ROOM room;
        if (!FolderMeasure(dir, fs, &room) || !FolderTakesEntries(room, files)) {
            cReserve += fs.isExt2 ? 2 : 1;
        }
    }
    return cReserve;
}

int NoRoom(const char *szFsDir, const UPDT_ROOM_FILE &file, const ROOM_STEP &step,
           unsigned long long cFree)
{
    VLIBC_LOG(LOG_ERR, "no room on %s for %s: %llu blocks needed, %llu free with its old version's",
              szFsDir, file.szPath, step.cNew, cFree + step.cOld);
    return 0;
}

} // namespace

int UPDTRoomPlan(const char *szFsDir, const UPDT_ROOM_FILE *rgFiles, int count, int cFirst,
                 int cLast, int *rgOrder)
{
    ROOM_FS fs;
    if (RoomMeasure(szFsDir, &fs) != 0) {
        return -1;
    }
    const unsigned long long cReserve = FoldersReserve(rgFiles, count, fs);
    unsigned long long cFree = fs.cFree > cReserve ? fs.cFree - cReserve : 0;
    std::vector<ROOM_STEP> steps;
    for (int i = 0; i < count; i++) {
        const UPDT_ROOM_FILE &file = rgFiles[i];
        const std::string szNew = std::string(file.szPath) + ".new";
        steps.push_back({i, file.cbNew < 0 ? 0 : BlocksFor(file.cbNew, fs),
                         BlocksFreed(file.szPath, fs), BlocksFreed(szNew.c_str(), fs),
                         file.szKept != NULL && !UPDTExists(file.szKept)});
    }
    // The files' own order wherever it fits: a partition with room is
    // written as it always was.
    if (InOrderFits(steps, cFree)) {
        for (int i = 0; i < count; i++) {
            rgOrder[i] = i;
        }
        return 1;
    }
    std::vector<ROOM_STEP> last(steps.end() - cLast, steps.end());
    steps.resize(count - cLast);
    int n = 0;
    for (; n < cFirst; n++) {
        if (!StepAfter(steps[0], cFree, &cFree)) {
            return NoRoom(szFsDir, rgFiles[steps[0].index], steps[0], cFree);
        }
        rgOrder[n] = steps[0].index;
        steps.erase(steps.begin());
    }
    while (!steps.empty()) {
        int pick = StepPick(steps, cFree);
        if (pick < 0) {
            // Told of the step that would take the least.
            const ROOM_STEP *pLeast = &steps[0];
            for (const ROOM_STEP &s : steps) {
                if (s.cNew + pLeast->cOld < pLeast->cNew + s.cOld) {
                    pLeast = &s;
                }
            }
            return NoRoom(szFsDir, rgFiles[pLeast->index], *pLeast, cFree);
        }
        StepAfter(steps[pick], cFree, &cFree);
        rgOrder[n++] = steps[pick].index;
        steps.erase(steps.begin() + pick);
    }
    for (const ROOM_STEP &s : last) {
        if (!StepAfter(s, cFree, &cFree)) {
            return NoRoom(szFsDir, rgFiles[s.index], s, cFree);
        }
        rgOrder[n++] = s.index;
    }
    return 1;
}
