#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "lib/cksum/cksum_field.h"
#include "lib/cksum/vemo_cksum.h"

namespace {

// Running sums of fields 2, 4 and 5 over the data lines checked so far.
struct Sums {
    int64_t size;
    int64_t pos;
    int64_t value;
};

// Adds a field to a running sum. A crafted manifest can list enough large
// values to pass the 64-bit range: the sum then stays at the end of the
// range, far above any 15-digit summary number, so it can never match.
void SumAdd(int64_t *pSum, int64_t n)
{
    if (__builtin_add_overflow(*pSum, n, pSum)) {
        *pSum = n < 0 ? INT64_MIN : INT64_MAX;
    }
}

// One data line split into its five fields.
struct DataLine {
    char szCksum[16];
    char szSize[16];
    char szName[256];
    char szPos[16];
    char szValue[16];
};

// Copies the checksum tool's output for szPath into the scratch file.
int ToolOutputCopy(const char *szPath, FILE *fpScratch)
{
    FILE *fpTool = VLIBCPopen(VEMO_CKSUM_TOOL, "r", "-o", "3", szPath, NULL);
    if (fpTool == NULL) {
        return VLIBC_ERR_SYSCALL;
    }
    char szLine[512];
    while (fgets(szLine, sizeof(szLine), fpTool) != NULL) {
        if (fputs(szLine, fpScratch) == EOF) {
            VLIBCPclose(fpTool);
            return VLIBC_ERR_WRITE;
        }
    }
    if (VLIBCPclose(fpTool) != 0) {
        return VLIBC_ERR_SYSCALL;
    }
    return 0;
}

// Fills the scratch file with the "CRC SIZE" line that stands for the file:
// a fixed line for special files and links, else the tool's output.
int ScratchFill(const char *szPath, const struct stat &st)
{
    FILE *fp = VEMOCksumScratchCreate(VEMO_CKSUM_SCRATCH);
    if (fp == NULL) {
        return VLIBC_ERR_SYSCALL;
    }
    int err = 0;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        err = fputs("0 0\n", fp) == EOF ? VLIBC_ERR_SYSCALL : 0;
    } else if (S_ISLNK(st.st_mode)) {
        err = fprintf(fp, "0 %ld\n", static_cast<long>(st.st_size)) < 0 ? VLIBC_ERR_SYSCALL : 0;
    } else {
        err = ToolOutputCopy(szPath, fp);
    }
    if (fclose(fp) != 0 && err == 0) {
        err = VLIBC_ERR_SYSCALL;
    }
    return err;
}

// The listed file must lie inside the directory: its resolved path starts
// with the resolved directory followed by '/'.
int PathInside(const char *szDir, const char *szPath)
{
    char szRealDir[PATH_MAX];
    char szRealPath[PATH_MAX];
    if (realpath(szDir, szRealDir) == NULL || realpath(szPath, szRealPath) == NULL) {
        VLIBC_LOG(LOG_ERR, "Failed to get realpath[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                  VLIBCErrGetLine());
        return 0;
    }
    size_t len = strlen(szRealDir);
    if (len > 0 && szRealDir[len - 1] == '/') {
        len--; // the root directory
    }
    if (strncmp(szRealPath, szRealDir, len) != 0 || szRealPath[len] != '/') {
        VLIBC_LOG(LOG_ERR, "Realpath is not compatible with input path");
        return 0;
    }
    return 1;
}

int CheckDataLine(const char *szDir, const char *szLine, Sums *pSums)
{
    DataLine line;
    const char *p = VEMOICksumFieldRead(szLine, line.szCksum, 15);
    p = p ? VEMOICksumFieldRead(p, line.szSize, 15) : NULL;
    p = p ? VEMOICksumFieldRead(p, line.szName, 255) : NULL;
    if (p == NULL) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    // A path longer than the buffer is cut; the cut path is checked (and
    // fails) like any other.
    char szPath[256];
    if (snprintf(szPath, sizeof(szPath), "%s/%s", szDir, line.szName) < 0 ||
        !PathInside(szDir, szPath)) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    p = VEMOICksumFieldRead(p, line.szPos, 15);
    p = p ? VEMOICksumFieldRead(p, line.szValue, 15) : NULL;
    if (p == NULL) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    struct stat st;
    if (lstat(szPath, &st) != 0) {
        return VLIBC_ERR_STAT;
    }
    int err = ScratchFill(szPath, st);
    if (err != 0) {
        return err;
    }
    int64_t pos = 0;
    int64_t wantValue = 0;
    int64_t wantSize = 0;
    if (!VEMOICksumFieldNumber(line.szPos, &pos) ||
        !VEMOICksumFieldNumber(line.szValue, &wantValue) ||
        !VEMOICksumFieldNumber(line.szSize, &wantSize)) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    SumAdd(&pSums->pos, pos);
    int64_t value = 0;
    int64_t size = 0;
    err = VEMOCksumFileSampleGet(szPath, &pos, &value, &size);
    if (err != 0) {
        return err;
    }
    if (value != wantValue || size != wantSize) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    SumAdd(&pSums->value, value);
    err = VEMOCksumFileCompare(line.szCksum, line.szSize);
    if (err != 0) {
        return err;
    }
    SumAdd(&pSums->size, size);
    return 0;
}

// "#", optional blanks, "Vemocksum" and the three sums of the lines before.
int CheckSummary(const char *szLine, const Sums &sums)
{
    char szWord[16];
    const char *p = VEMOICksumFieldRead(szLine + 1, szWord, 15);
    if (p == NULL || strcmp(szWord, "Vemocksum") != 0) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    const int64_t want[3] = {sums.size, sums.pos, sums.value};
    for (int64_t expected : want) {
        char szNumber[16];
        int64_t number = 0;
        p = p ? VEMOICksumFieldRead(p, szNumber, 15) : NULL;
        if (p == NULL || !VEMOICksumFieldNumber(szNumber, &number) || number != expected) {
            return VEMO_CKSUM_ERR_MISMATCH;
        }
    }
    return 0;
}

int CheckManifest(const char *szDir, FILE *fp, int strict)
{
    Sums sums = {0, 0, 0};
    int checked = 0;
    char szLine[512];
    for (;;) {
        if (fgets(szLine, sizeof(szLine), fp) == NULL) {
            // A read error is no end: the rest of the manifest is unchecked.
            return strict || !checked || ferror(fp) ? VEMO_CKSUM_ERR_MISMATCH : 0;
        }
        if (szLine[0] == '\n' || szLine[0] == '\0') {
            return VEMO_CKSUM_ERR_MISMATCH;
        }
        if (szLine[0] == '#') {
            int err = CheckSummary(szLine, sums);
            return err != 0 ? err : checked ? 0 : VEMO_CKSUM_ERR_MISMATCH;
        }
        int err = CheckDataLine(szDir, szLine, &sums);
        if (err != 0) {
            return err;
        }
        if (ferror(fp)) {
            return VEMO_CKSUM_ERR_MISMATCH;
        }
        if (feof(fp)) {
            return strict ? VEMO_CKSUM_ERR_MISMATCH : 0;
        }
        checked = 1;
    }
}

} // namespace

int VEMOCksumCheckDirEx(const char *szDir, int strict)
{
    if (szDir == NULL || szDir[0] == '\0') {
        return VEMO_CKSUM_ERR_PATH;
    }
    char szManifest[256];
    FILE *fp = NULL;
    if (snprintf(szManifest, sizeof(szManifest), "%s/%s", szDir, VEMO_CKSUM_MANIFEST) >= 0) {
        fp = fopen(szManifest, "re");
    }
    if (fp == NULL) {
        return VLIBC_ERR_OPEN;
    }
    int err = CheckManifest(szDir, fp, strict);
    fclose(fp);
    return err;
}

int VEMOCksumCheckDir(const char *szDir)
{
    if (szDir == NULL || szDir[0] == '\0') {
        return VEMO_CKSUM_ERR_PATH;
    }
    return VEMOCksumCheckDirEx(szDir, 0);
}
