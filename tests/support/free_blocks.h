// Exact free-block counts of a mounted file system, for the tests of the
// room counts on real ext2 images: what a file takes on the disk, what ext2
// gives a file of a size, and fillers that leave exactly a chosen number of
// blocks free.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vemotest {

// The free blocks (f_bfree, the count root writes into) of the file system
// that holds `dir`, after a flush of it; -1 when it cannot be measured.
inline long long FreeBlocks(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statvfs sv;
    bool ok = fd >= 0 && syncfs(fd) == 0 && fstatvfs(fd, &sv) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok ? static_cast<long long>(sv.f_bfree) : -1;
}

// Writes `cb` bytes (no holes) to `path`, flushed: true on success.
inline bool WriteBytes(const std::string &path, off_t cb)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const std::string chunk(1 << 20, 'v');
    bool ok = true;
    for (off_t done = 0; ok && done < cb;) {
        size_t n =
            static_cast<size_t>(std::min<off_t>(cb - done, static_cast<off_t>(chunk.size())));
        ok = write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        done += static_cast<off_t>(n);
    }
    ok = fsync(fd) == 0 && ok;
    return close(fd) == 0 && ok;
}

// The blocks of `blockSize` that a file takes on its disk, its mapping
// blocks counted; -1 when it is not there.
inline long long BlocksOf(const std::string &path, unsigned blockSize)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_blocks * 512 / blockSize : -1;
}

// The blocks that ext2 gives a file of `cb` bytes without holes: its data
// blocks, and the mapping blocks behind the 12 direct pointers (the
// indirect block, the double-indirect one and its blocks, the
// triple-indirect tree), each of blockSize / 4 pointers.
inline long long Ext2Blocks(off_t cb, unsigned blockSize)
{
    const long long p = blockSize / 4;
    const long long data = (cb + blockSize - 1) / blockSize;
    long long left = std::max(0LL, data - 12);
    long long mapping = 0;
    // Level 1 maps p blocks with 1 block, level 2 p^2 with 1 + p, ...
    long long span = p;
    for (int level = 1; level <= 3 && left > 0; level++) {
        const long long here = std::min(left, span);
        // The mapping blocks of `here` data blocks at this level: one a
        // group of p at the bottom, then one a group of p of those, up to
        // the level's top block.
        long long blocks = here;
        for (int k = 0; k < level; k++) {
            blocks = (blocks + p - 1) / p;
            mapping += blocks;
        }
        left -= here;
        span *= p;
    }
    return data + mapping;
}

// Fillers in a folder of their own, so that the file system that holds it
// keeps exactly the number of free blocks asked for. A first filler takes
// the bulk (its mapping blocks leave some room over), then fillers of at
// most 12 blocks, which take their data blocks alone; one that took a block
// more (the folder grew) goes again. A later call with more room asked for
// removes the last fillers first.
class BlockFiller {
  public:
    BlockFiller(std::string dir, unsigned blockSize) : dir_(std::move(dir)), blockSize_(blockSize)
    {}

    // "" when exactly `target` blocks are free, else what went wrong.
    std::string FillTo(long long target)
    {
        if (mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
            return "cannot make " + dir_;
        }
        for (int tries = 0; tries < 4096; tries++) {
            const long long cFree = FreeBlocks(dir_);
            if (cFree < 0) {
                return "cannot measure " + dir_;
            }
            if (cFree == target) {
                return "";
            }
            if (cFree < target) {
                if (files_.empty()) {
                    return std::to_string(cFree) + " blocks free, " + std::to_string(target) +
                           " wanted";
                }
                unlink(files_.back().c_str());
                files_.pop_back();
                continue;
            }
            const long long gap = cFree - target;
            const long long p = blockSize_ / 4;
            const long long blocks = gap > 64 ? gap - gap / p - 8 : std::min(gap, 12LL);
            const std::string path = dir_ + "/" + std::to_string(next_++);
            if (!WriteBytes(path, static_cast<off_t>(blocks) * blockSize_)) {
                return "cannot write " + path;
            }
            files_.push_back(path);
        }
        return "the free blocks do not settle at " + std::to_string(target);
    }

  private:
    std::string dir_;
    unsigned blockSize_;
    std::vector<std::string> files_;
    int next_ = 0;
};

} // namespace vemotest
