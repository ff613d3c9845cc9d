// The one-line checksum manifest of the system archive in the volume.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_archive.h"
#include "updater/updater_util.h"

namespace {

// Builds the manifest line by joining the checksum tool's output with a sample taken from the same
// archive. The entry point moves the whole process into the archive's folder, because the tool,
// the sample and the manifest file all use bare names there, and then moves back. The tool's line
// is checked against the sampled size before the manifest is opened, so a failure up to that point
// leaves an existing manifest as it was.
constexpr size_t kLineSize = 256;
constexpr size_t kNumberField = 15; // the manifest's limit for fields 1 and 2

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// A field of 1 to 15 decimal digits at *psz; moves past it.
bool DigitsField(const char **psz, unsigned long long *pull)
{
    const char *sz = *psz;
    size_t n = 0;
    while (sz[n] >= '0' && sz[n] <= '9') {
        n++;
    }
    // A digit run must end at a blank or at the end of the text, so "12a" is refused. The 15-digit
    // limit also keeps strtoull far from overflow. *psz moves only on success.
    if (n == 0 || n > kNumberField || (sz[n] && !IsBlank(sz[n]))) {
        return false;
    }
    *pull = strtoull(sz, nullptr, 10);
    *psz = sz + n;
    return true;
}

const char *SkipBlanks(const char *sz)
{
    while (IsBlank(*sz)) {
        sz++;
    }
    return sz;
}

// The tool's line must read "CRC SIZE NAME" for this file: anything else
// would give a manifest that the check refuses, or one that lies.
bool ToolLineValid(const char *szLine, const char *szName, int64_t llSize)
{
    const char *sz = SkipBlanks(szLine);
    unsigned long long ullCrc = 0, ullSize = 0;
    if (!DigitsField(&sz, &ullCrc)) {
        return false;
    }
    sz = SkipBlanks(sz);
    if (!DigitsField(&sz, &ullSize) || static_cast<unsigned long long>(llSize) != ullSize) {
        return false;
    }
    sz = SkipBlanks(sz);
    size_t cbName = strlen(szName);
    // Comparing the prefix alone would accept a longer name. For "VemoUpgrade.tar", a line naming
    // "VemoUpgrade.tar.gz" leaves ".gz" behind and is refused, while trailing blanks pass.
    return strncmp(sz, szName, cbName) == 0 && *SkipBlanks(sz + cbName) == '\0';
}

// The last output line of the checksum tool for szName, newline cut; false
// when the tool cannot start, prints no whole line or does not exit with 0.
bool ToolLastLine(const char *szTool, const char *szName, char *szLine, size_t cbLine)
{
    FILE *pStream = VLIBCPopen(szTool, "r", "-o", "3", szName, nullptr);
    if (!pStream) {
        VLIBC_LOG(LOG_ERR, "cksum popen failed!");
        return false;
    }
    char szBuf[kLineSize];
    bool haveLine = false, lineWhole = true;
    szLine[0] = '\0';
    while (VLIBCProcFgets(szBuf, sizeof(szBuf), pStream)) {
        size_t cb = strlen(szBuf);
        bool ended = cb > 0 && szBuf[cb - 1] == '\n';
        if (ended) {
            szBuf[--cb] = '\0';
        }
        // lineWhole tells whether the previous piece ended in a newline. A line that comes in two
        // pieces sets haveLine on the first and clears it on the second; a later line that fits
        // sets it again.
        if (lineWhole) { // a new line begins
            snprintf(szLine, cbLine, "%s", szBuf);
            haveLine = true;
        } else {
            haveLine = false; // longer than the buffer: no usable line
        }
        lineWhole = ended;
    }
    int status = VLIBCPclose(pStream);
    if (UPDTWaitResult(status, -1) != 0) {
        VLIBC_LOG(LOG_ERR, "%s -o 3 %s failed, status=%d", szTool, szName, status);
        return false;
    }
    return haveLine;
}

bool ManifestFileWrite(const char *szText)
{
    // O_NOFOLLOW makes the open fail if the name is a symbolic link. O_TRUNC empties an older
    // manifest at once, so a write that fails later does not bring it back.
    int fd =
        open(UPDT_ARCHIVE_MANIFEST, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *pFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!pFile) {
        // Without a stream nothing else owns the descriptor; once fdopen succeeds, fclose closes
        // it.
        if (fd >= 0) {
            close(fd);
        }
        VLIBC_LOG(LOG_ERR, "Failed to open file %s", UPDT_ARCHIVE_MANIFEST);
        VLIBC_LOG(LOG_ERR, "Failed to write checksum file");
        return false;
    }
    // Errors are collected rather than returned at once, so that fclose is reached on each path.
    bool ok = true;
    size_t cbText = strlen(szText);
    if (cbText != fwrite(szText, 1, cbText, pFile)) {
        VLIBC_LOG(LOG_ERR, "writing unequal bytes to file");
        VLIBC_LOG(LOG_ERR, "Failed to write checksum file");
        ok = false;
    }
    // Must come before fsync: the text may still sit in the stream's buffer, where fsync cannot
    // see it.
    if (fflush(pFile) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to flush file: %m");
        ok = false;
    }
    if (fsync(fileno(pFile)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to sync file: %m");
        ok = false;
    }
    if (fclose(pFile) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to close file: %m");
        ok = false;
    }
    return ok;
}

// The manifest line for szName in the current folder.
bool ManifestLineWrite(const char *szTool, const char *szName)
{
    if (!VLIBCFileIsRegFile(szName)) {
        VLIBC_LOG(LOG_ERR, "%s not exists!", szName);
        return false;
    }
    char szToolLine[kLineSize];
    if (!ToolLastLine(szTool, szName, szToolLine, sizeof(szToolLine))) {
        return false;
    }
    int64_t llPos = -1, llValue = 0, llSize = 0;
    if (VEMOCksumFileSampleGet(szName, &llPos, &llValue, &llSize) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to calculate checksum of %s", szName);
        return false;
    }
    if (!ToolLineValid(szToolLine, szName, llSize)) {
        VLIBC_LOG(LOG_ERR, "Bad output of %s for %s: [%s]", szTool, szName, szToolLine);
        return false;
    }
    char szText[kLineSize];
    // With the tool line "123 4096 VemoUpgrade.tar", position 1000 and value 77, this writes "123
    // 4096 VemoUpgrade.tar 5096 77". The position is stored with the size added, so subtracting
    // field 2 gives it back.
    int cb = snprintf(szText, sizeof(szText), "%s %ld %ld\n", szToolLine,
                      static_cast<long>(llPos + llSize), static_cast<long>(llValue));
    // snprintf returns the length it needed, so 256 or more means that the line was cut short.
    if (cb < 0 || static_cast<size_t>(cb) >= sizeof(szText)) {
        VLIBC_LOG(LOG_ERR, "writing unequal bytes to file");
        return false;
    }
    return ManifestFileWrite(szText);
}

} // namespace

// The working folder belongs to the whole process, so no other thread may rely on relative paths
// during this call.
int UPDTIArchiveManifestWrite(const char *szCksumTool, const char *szArchive)
{
    char szCwd[PATH_MAX];
    if (!getcwd(szCwd, sizeof(szCwd))) {
        VLIBC_LOG(LOG_ERR, "Failed to getcwd [%m]");
        return -1;
    }
    char szFolder[PATH_MAX];
    const char *szSlash = strrchr(szArchive, '/');
    const char *szName = szSlash ? szSlash + 1 : szArchive;
    size_t cbFolder = szSlash ? static_cast<size_t>(szSlash - szArchive) : 0;
    if (cbFolder >= sizeof(szFolder)) {
        VLIBC_LOG(LOG_ERR, "Failed to strdup [%m]");
        return -1;
    }
    if (!szSlash) {
        snprintf(szFolder, sizeof(szFolder), ".");
    } else {
        // "/vol/a.tar" gives the folder "/vol". For "/a.tar" the length is 0, and one character is
        // copied so that the folder is "/" and not empty.
        snprintf(szFolder, sizeof(szFolder), "%.*s", static_cast<int>(cbFolder == 0 ? 1 : cbFolder),
                 szArchive);
    }
    if (chdir(szFolder) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to chdir [%m]");
        return -1;
    }
    bool ok = ManifestLineWrite(szCksumTool, szName);
    // Runs after a failed write too. Failing to return counts as an error even when the manifest
    // is written, since later relative paths would go astray.
    if (chdir(szCwd) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to chdir back to %s [%m]", szCwd);
        ok = false;
    }
    if (ok) {
        VLIBC_LOG(LOG_ERR, "checksum of %s is written", szArchive);
    }
    return ok ? 0 : -1;
}
