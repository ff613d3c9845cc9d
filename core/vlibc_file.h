// Key=value settings files, their sections and hashes, and small file and
// directory routines.
//
// The settings text: lines of key=value; the key is the text before the first
// '=', the value the rest of the line; both are trimmed of blanks and one pair
// of enclosing double quotes. Lines beginning with '#' or ';' are comments. A
// section header is '[' name ']' followed only by white space. Every rewrite
// goes through a temporary file "<file>.XXXXXX" in the same directory that is
// flushed, synced, given the old owner and mode and renamed over the file
// (core/vlibc_file_rewrite.h).
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

// The default pair format of the writers (key, then value).
#define VLIBC_FILE_PAIR_FORMAT "%s=%s\n"
// The quoted form written by the updater for its callers.
#define VLIBC_FILE_PAIR_FORMAT_QUOTED "%s=\"%s\"\n"

// Flag bit of VLIBCFileGetKeyValue: the last matching line wins.
enum {
    VLIBC_FILE_GET_LAST = 0x01
};

// ---- Single values ----

// Copies the value of szKey into szValue (cbValue bytes). Returns the value's
// size including its NUL; 0 with 0x2000 when no line has the key; -1 on error
// (0x0D00, 0x0900, 0x0100). szValue NULL with cbValue 0 asks for the size only.
int VLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                         int flags);
// The same from a stream read from its start, which the call closes in
// every case (a file opened with VLIBCFileRegularOpen, say).
int VLIBCFileGetKeyValueStream(FILE *fp, const char *szKey, char *szValue, int cbValue, int flags);

// 1 when the key's value equals szExpected ignoring ASCII case, 0 when it
// differs or on error, defaultResult when the key is absent.
int VLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected,
                           int defaultResult);

// Sets one key (szFormat NULL means "%s=%s\n"); a missing file is created
// holding the pair. 1 on success, -1 on error.
int VLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                         const char *szFormat);

// Replaces every occurrence of szOld by szNew throughout the file. Returns the
// number of replacements, 0 with 0x2000 when there was none (the file is not
// touched), -1 on error.
int VLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew);

// 1 when the line is no comment and its trimmed key equals szKey. Writes a NUL
// into the line at its first '=': pass a copy.
int VLIBILineKeyMatch(char *szLine, const char *szKey);

// ---- Whole files and sections through a hash ----

// Every pair line into *ppHash (later lines overwrite); the item count or -1.
int VLIBCFileGetPair(const char *szFile, VLIBSzHash **ppHash);

// Pair lines split at any character of szSep; with keys in pKeys only those
// (the first occurrence of each; reading stops once all were found). The
// hash's item count or -1.
int VLIBCFileGetKeys(const char *szFile, const VLIBSzList *pKeys, VLIBSzHash **ppHash,
                     const char *szSep);

// The pairs of the first section named szSection; the item count or -1.
int VLIBCFileGetSection(const char *szFile, const char *szSection, VLIBSzHash **ppHash);

// One value of one section, copied cut to cbValue bytes; 0 or -1 (0x2200 no
// such section or no pairs in it, 0x2000 no such key).
int VLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             char *szValue, int cbValue);

// Appends every section name to *ppList; the list's item count or -1.
int VLIBCFileEnumSection(const char *szFile, VLIBSzList **ppList);
// The same from a stream, which the call closes in every case.
int VLIBCFileEnumSectionStream(FILE *fp, VLIBSzList **ppList);

// Rewrites the lines of keys in pSet with their new values, drops the lines of
// keys in pDelete (may be NULL), appends the keys of pSet the file lacked.
// Handled keys are removed from both hashes. The number of lines written or
// dropped, -1 on error.
int VLIBCFileSetKeys(const char *szFile, VLIBSzHash *pSet, VLIBSzHash *pDelete,
                     const char *szFormat);

// Writes all pairs of the hash as the whole file; 0 or -1.
int VLIBCFileSetPair(const char *szFile, VLIBSzHash *pHash, const char *szFormat);

// Writes "[section]\n" (when szSection is given), then every pair in slot
// order with the format; 0 or -1.
int VLIBCFileHash2File(FILE *fp, const char *szSection, VLIBSzHash *pHash, const char *szFormat);

// 1 when the format is NULL or holds "%s", '=', "%s", '\n' in this order; 0
// with 0x4000 otherwise.
int VLIBCFileCheckFormat(const char *szFormat);

// Section header tests on a line of cbLine bytes.
int VLIBILineIsSection(const char *szLine, int cbLine);
int VLIBILineSectionNameFind(const char *szLine, int cbLine, const char **ppName, int *pcbName);
int VLIBILineSectionNameGet(const char *szLine, int cbLine, char *szName, int cbName);
// 1 when the line is exactly "[szSection]" followed by white space only; 0
// otherwise; -1 with 0x0D00 for NULL arguments.
int VLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection);

// ---- Files and directories ----

// Flag bits of VLIBCFileEnumDir and VLIBCFileLineMatch (one word serves both).
enum {
    VLIBC_FILE_MATCH_PREFIX = 0x02,  // pattern at the start of the text
    VLIBC_FILE_MATCH_SUFFIX = 0x04,  // pattern at the end (before the last newline)
    VLIBC_FILE_ENUM_DIR = 0x40,      // list directories
    VLIBC_FILE_ENUM_REG = 0x80,      // list regular files
    VLIBC_FILE_MATCH_NOCASE = 0x400, // compare without regard to letter case (Unicode)
};

// 1 when the path is a regular file, else 0; sets no error.
int VLIBCFileIsRegFile(const char *szPath);

// 1 when the absolute path (longer than "/") is a directory; 0 otherwise
// (0x0D00 bad path, 0x2700 stat failure other than a missing path).
int VLIBCFileCheckDir(const char *szPath);

// Appends the names of the directory's entries (never "." and ".."), filtered
// by type and pattern. The list's item count after the call, -1 on error.
int VLIBCFileEnumDir(const char *szDir, const char *szPattern, VLIBSzList **ppList, int flags);

// Appends the file's lines, each with its newline, in pieces of at most 1023
// bytes. 0 at end of file, -1 on error.
int VLIBCFileReadLines(const char *szFile, VLIBSzList **ppList);

// Reads until `count` bytes or the end of the file, retrying interrupted
// reads: the bytes read, or -1 when a read fails.
ssize_t VLIBCFileReadFull(int fd, void *pBuf, size_t count);

// 1 when the line matches the pattern under the flag bits above, else 0.
int VLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);

// A read-only descriptor (close-on-exec) of the regular file at szPath, for
// files the program reads but did not write: a link at the name is not
// followed and a FIFO or device never blocks the open. -1 with 0x0D00 for
// no path, 0x0900 when nothing or no regular file stands there (errno
// ENOENT when nothing, ELOOP for a link, EINVAL for another kind of file).
int VLIBCFileRegularOpen(const char *szPath);
// The same for szName in the folder of dirFd (AT_FDCWD: the working folder).
int VLIBIFileRegularOpenAt(int dirFd, const char *szName);

// ---- Fixed names in shared directories ----
//
// Root writes and reads files at fixed names in /tmp, where any user may
// plant a link, a FIFO, a device, a folder or a file of her own first. Such
// a name is never followed and never blocks (O_NOFOLLOW, O_NONBLOCK): only a
// regular file of the effective user with one link and no write bit for
// group or others is trusted, and anything else at the name is removed and
// the file made afresh with O_EXCL. In a sticky /tmp nobody else can then
// remove or replace the trusted file.

// 1 when *pst is a file trusted at a fixed name in a shared directory.
int VLIBIFileTmpTrusted(const struct stat *pst);

// A read-only descriptor (close-on-exec, reads blocking as usual) of the
// trusted file at szPath, for every file root reads at a fixed name: opened
// as VLIBCFileRegularOpen opens, in its folder reached once, when that
// folder is the effective user's and keeps others from replacing the file
// (sticky, as /tmp, or writable by nobody else). Nothing is removed. -1 with
// 0x0D00 for no path, 0x0900 when no trusted file stands there (errno as
// VLIBCFileRegularOpen sets it, EPERM for a file or folder not trusted).
int VLIBCFileTmpTrustedOpen(const char *szPath);

// 1 when VLIBCFileTmpTrustedOpen would give a descriptor (a marker, a file
// root reads at a fixed name); else 0, the error state left as it was.
int VLIBCFileTmpTrustedAt(const char *szPath);

// A descriptor (close-on-exec) of the trusted file at szPath, opened with
// the access mode and O_TRUNC/O_APPEND bits of flags; a missing or untrusted
// file is replaced by a new empty one of the given mode. -1 with 0x0D00 for
// bad arguments, 0x0900 when no trusted file can be had.
int VLIBCFileTmpOpen(const char *szPath, int flags, mode_t mode);

// Reads at most cbBuf - 1 bytes of the trusted file at szPath into szBuf and
// ends them with a NUL: the count, or -1 with 0x0D00, 0x0900 (missing or not
// trusted; nothing is removed) or 0x0A00 (reading failed).
int VLIBCFileTmpRead(const char *szPath, char *szBuf, int cbBuf);

// Removes whatever stands at szPath: a folder with everything in it, never
// following a link and never crossing into another mounted file system.
// 0 (also when nothing is there) or -1 with 0x0900.
int VLIBCFileRemoveTree(const char *szPath);
