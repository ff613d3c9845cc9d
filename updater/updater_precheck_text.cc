// Texts and the reason file of the pre-check.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_file_rewrite.h"
#include "core/vlibc_szlist.h"
#include "updater/updater_precheck.h"

namespace {

// The keys of this run's reason file in the order they were first set.
std::vector<std::pair<std::string, std::string>> gReason;

// The whole file goes to a new temporary file of an unguessable name beside
// it and is renamed over the name, so that a reader sees the old or the new
// file whole and nothing planted at the name is written through.
bool ReasonCommit(const std::string &text)
{
    VLIBCFileRewriteScope scope;
    if (VLIBCFileRewriteBegin(&scope.rw, UPDT_PRECHECK_REASON_FILE) < 0) {
        return false;
    }
    if (fwrite(text.data(), 1, text.size(), scope.rw.fp) != text.size()) {
        return false;
    }
    return VLIBCFileRewriteCommit(&scope.rw, UPDT_PRECHECK_REASON_FILE, geteuid(), getegid(),
                                  0644) == 0;
}

bool ReasonWrite()
{
    std::string text;
    for (const auto &[key, value] : gReason) {
        text += key + "=" + value + "\n";
    }
    if (ReasonCommit(text)) {
        return true;
    }
    // A folder planted at the name takes no rename: it goes, once. Any other
    // failure (a full /tmp) leaves the last whole file in place.
    struct stat st;
    if (lstat(UPDT_PRECHECK_REASON_FILE, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    return VLIBCFileRemoveTree(UPDT_PRECHECK_REASON_FILE) == 0 && ReasonCommit(text);
}

} // namespace

FILE *UPDTPrecheckFileOpen(const char *szPath)
{
    int fd = VLIBCFileRegularOpen(szPath);
    if (fd < 0) {
        if (errno != ENOENT) {
            VLIBC_LOG(LOG_ERR, "%s is not a regular file, not read", szPath);
        }
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r");
    if (!fp) {
        close(fd);
        VLIBC_LOG(LOG_ERR, "Failed to read %s, err=%m", szPath);
    }
    return fp;
}

int UPDTPrecheckKeyGet(const char *szFile, const char *szKey, char *szValue, int cbValue)
{
    FILE *fp = UPDTPrecheckFileOpen(szFile);
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    return VLIBCFileGetKeyValueStream(fp, szKey, szValue, cbValue, 0);
}

void UPDTPrecheckText(const UPDT_PRECHECK *pCtx, const char *szKey, char *szText, size_t cbText)
{
    szText[0] = '\0';
    if (UPDTPrecheckKeyGet(pCtx->szStrings, szKey, szText, static_cast<int>(cbText)) <= 0) {
        szText[0] = '\0';
        VLIBC_LOG_ERR("Failed to find key");
    }
}

void UPDTPrecheckFormat(char *szOut, size_t cbOut, const char *szFormat, const char *const *rgArgs,
                        int nArgs)
{
    std::string out;
    int used = 0;
    for (const char *p = szFormat; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && used < nArgs) {
            out += rgArgs[used++];
            ++p;
        } else {
            out += *p;
        }
    }
    snprintf(szOut, cbOut, "%s", out.c_str());
}

int UPDTPrecheckVersionSplit(const char *szInfo, const char *szDelim, const char *szName,
                             long rgNumbers[2])
{
    char szVersion[32];
    if (UPDTPrecheckKeyGet(szInfo, "version", szVersion, sizeof(szVersion)) <= 0) {
        VLIBC_LOG_ERR("Failed to get %s%s version", szName,
                      strcmp(szName, "Vidrel") == 0 ? "'s" : "");
        return -1;
    }
    VLIBSzList *pList = VLIBCSzListAlloc(32);
    if (!pList) {
        VLIBC_LOG_ERR("Failed to allocate memory");
        return -1;
    }
    int count = VLIBCStrTok(szVersion, szDelim, &pList);
    if (count < 0) {
        VLIBC_LOG_ERR("Failed to get %s token from %s.", szName, szVersion);
    } else if (count == 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get %s version from %s", szName, szVersion);
    }
    for (int i = 0; i < count && i < 2; ++i) {
        rgNumbers[i] = strtol(VLIBCSzListGet(pList, i), nullptr, 10);
    }
    VLIBCSzListFree(pList);
    return count > 0 ? count : -1;
}

void UPDTPrecheckReasonSet(const char *szKey, const char *szValue)
{
    bool found = false;
    for (auto &[key, value] : gReason) {
        if (key == szKey) {
            value = szValue;
            found = true;
        }
    }
    if (!found) {
        gReason.emplace_back(szKey, szValue);
    }
    if (!ReasonWrite()) {
        VLIBC_LOG_ERR("Failed to set key value");
    }
}

void UPDTPrecheckReasonReset()
{
    gReason.clear();
    VLIBCFileRemoveTree(UPDT_PRECHECK_REASON_FILE);
}

int UPDTPrecheckBlock(const char *szReason)
{
    UPDTPrecheckReasonSet("can_continue", "no");
    UPDTPrecheckReasonSet("reason", szReason);
    return UPDT_PRECHECK_RESULT_REPORT;
}
