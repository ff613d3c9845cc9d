// Checksum manifests: the file "checksum.vemo" of a directory lists its files
// one a line as "CRC SIZE NAME SIZE+POSITION VALUE" (the CRC printed by
// "/usr/bin/cksum -o 3", a four-byte sample taken at a position), optionally
// closed by a summary line "# Vemocksum S2 S4 S5". The check verifies a
// directory against it; writers sample files with VEMOCksumFileSampleGet.
//
// The functions return 0 or an error code of the form 0xNN00; they do not set
// the thread's error state.
#pragma once

#include <stdint.h>
#include <stdio.h>

#define VEMO_CKSUM_MANIFEST "checksum.vemo"
#define VEMO_CKSUM_TOOL "/usr/bin/cksum"
// Holds the tool's output for the file under test while one line is checked.
#define VEMO_CKSUM_SCRATCH "/tmp/cksum.tmp"

// Codes of the check beside the core library's 0x0900, 0x0A00, 0x0B00,
// 0x2600, 0x2700 and 0x8100.
enum {
    VEMO_CKSUM_ERR_SEEK = 0x2600,     // seeking to the sample position failed
    VEMO_CKSUM_ERR_PATH = 0x3100,     // NULL or empty directory path
    VEMO_CKSUM_ERR_POSITION = 0x3200, // field 4 smaller than the file's size
    VEMO_CKSUM_ERR_MISMATCH =
        0x3800, // malformed line, wrong sum, value, size or CRC, entry outside
};

// Checks the directory against its manifest, not strict.
int VEMOCksumCheckDir(const char *szDir);
// The check; strict (non-zero) also refuses a manifest that ends without a
// summary line.
int VEMOCksumCheckDirEx(const char *szDir, int strict);
// The sample triple of a file (lstat: links are not followed). *pPos is
// negative (a writer: choose a position at random) or a manifest's field 4
// (size plus position); on success it is the position used.
int VEMOCksumFileSampleGet(const char *szPath, int64_t *pPos, int64_t *pValue, int64_t *pSize);
// Compares the first two fields of VEMO_CKSUM_SCRATCH with a manifest's
// fields 1 and 2, as texts.
int VEMOCksumFileCompare(const char *szCksum, const char *szSize);

// Creates a scratch file of manifest work at a fixed name in world-writable
// /tmp, for writing: whatever is at the name is removed first, and the file
// is created exclusively, never through a link, readable and writable by its
// owner only. The stream, or NULL (errno set).
FILE *VEMOCksumScratchCreate(const char *szPath);
