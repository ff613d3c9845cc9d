// Texts and the reason file of the pre-check.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szlist.h"
#include "updater/updater_precheck.h"

namespace {

// The keys of this run's reason file in the order they were first set.
std::vector<std::pair<std::string, std::string>> gReason;

bool ReasonWrite()
{
    std::string text;
    for (const auto &[key, value] : gReason) {
        text += key + "=" + value + "\n";
    }
    int fd = VLIBCFileTmpOpen(UPDT_PRECHECK_REASON_FILE, O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

} // namespace

void UPDTPrecheckText(const UPDT_PRECHECK *pCtx, const char *szKey, char *szText, size_t cbText)
{
    szText[0] = '\0';
    if (VLIBCFileGetKeyValue(pCtx->szStrings, szKey, szText, static_cast<int>(cbText), 0) <= 0) {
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
    if (VLIBCFileGetKeyValue(szInfo, "version", szVersion, sizeof(szVersion), 0) <= 0) {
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
    VLIBIFileRemoveTree(UPDT_PRECHECK_REASON_FILE);
}

int UPDTPrecheckBlock(const char *szReason)
{
    UPDTPrecheckReasonSet("can_continue", "no");
    UPDTPrecheckReasonSet("reason", szReason);
    return UPDT_PRECHECK_RESULT_REPORT;
}
