// Safe rewrite of a file: the new content is written to a temporary file
// "<file>.XXXXXX" in the same directory, which is flushed, synced, given the
// owner and permission bits of the file it replaces, closed and renamed over
// it. A reader sees the whole old or the whole new file; on every failure the
// temporary file is removed and the old file stays as it was.
//
//     VLIBCFileRewriteScope scope;
//     if (VLIBCFileRewriteBegin(&scope.rw, szFile) < 0) return -1;
//     ... fwrite/fprintf to scope.rw.fp ...
//     return VLIBCFileRewriteCommit(&scope.rw, szFile, st.st_uid, st.st_gid, st.st_mode);
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

struct VLIBCFileRewrite {
    FILE *fp;         // write stream on the temporary file; NULL when none
    char szTmp[4096]; // the temporary file's name; "" when none
};

// Result of VLIBCFileRewriteOpenOld for a name that holds no regular file.
enum {
    VLIBC_REWRITE_NO_REGULAR_FILE = 2
};

// Opens the file a rewrite starts from, never following a link and never
// blocking on a FIFO or device. Returns 1 with *pfp open for reading and *pst
// filled; 0 when the file does not exist (ENOENT: the caller may create it);
// VLIBC_REWRITE_NO_REGULAR_FILE when the name holds a link, FIFO, device or
// socket: nothing is read from it, *pfp is not set and *pst holds the owner
// and mode of a new settings file, so the rewrite replaces it; -1 on error:
// 0x0900 it cannot be opened or is a directory, 0x2700 fstat failed.
int VLIBCFileRewriteOpenOld(const char *szFile, FILE **pfp, struct stat *pst);

// Fills *pst with the owner and mode of a new settings file (the process's
// real user and group, 0644); returns VLIBC_REWRITE_NO_REGULAR_FILE.
int VLIBCFileRewriteNoRegularFile(struct stat *pst);

// As VLIBCFileRewriteOpenOld, for writers of whole files: a missing file, or
// a name without a regular file, gives 1 with *pfp NULL and *pst holding the
// owner and mode of a new settings file.
int VLIBCFileRewriteOpenOrNew(const char *szFile, FILE **pfp, struct stat *pst);

// Creates the temporary file next to szFile and a write stream on it. 0, or -1
// with 0x0900 (also when its name does not fit 4096 bytes).
int VLIBCFileRewriteBegin(VLIBCFileRewrite *pRw, const char *szFile);

// Flushes, fsyncs, gives the temporary file uid:gid and the permission bits
// (mode & 07777), closes it and renames it over szFile. 0; -1 with 0x0B00
// (flush, fsync, fchown, fchmod, close) or 0x2800 (rename), the temporary
// file removed.
int VLIBCFileRewriteCommit(VLIBCFileRewrite *pRw, const char *szFile, uid_t uid, gid_t gid,
                           mode_t mode);

// Closes and removes the temporary file of a rewrite not committed; does
// nothing when there is none. Keeps errno.
void VLIBCFileRewriteAbort(VLIBCFileRewrite *pRw);

// Aborts the rewrite at the end of its scope unless it was committed.
struct VLIBCFileRewriteScope {
    VLIBCFileRewrite rw = {nullptr, {0}};
    VLIBCFileRewriteScope() = default;
    VLIBCFileRewriteScope(const VLIBCFileRewriteScope &) = delete;
    VLIBCFileRewriteScope &operator=(const VLIBCFileRewriteScope &) = delete;
    ~VLIBCFileRewriteScope() { VLIBCFileRewriteAbort(&rw); }
};
