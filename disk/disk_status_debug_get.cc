// Disk status debug overrides: per disk serial, values that replace what the
// disk reports, honoured only on platforms that allow them.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_str.h"
#include "core/vlibc_szhash.h"
#include "disk/vemo_disk.h"
#include "smartctl/vemo_smart.h"

namespace {

// VEMODiskStatusDebugGet takes no buffer size and writes up to this many bytes, so each szValue
// passed to it must be at least this long.
const int kValueSize = 128;
// Must agree with the widths of 31 in the sscanf format of VEMODiskSmartInfoListParse.
const int kPartMax = 31;

// The override file is a fixed name in /tmp: only a root file that nobody
// else can have put or changed there counts; anything else is no override.
bool IsOverrideFileTrusted() { return VLIBCFileTmpTrustedAt(VEMO_DISK_STATUS_DEBUG_FILE) == 1; }

// The raw value for a typed getter whose result goes to pResult.
int TypedValueGet(const char *szDevPath, const char *szKey, const void *pResult, char *szValue)
{
    // Checked here because VEMODiskStatusDebugGet never sees the result pointer.
    if (!pResult) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    return VEMODiskStatusDebugGet(szDevPath, szKey, szValue);
}

// The value as an int: 1 and *pValue, or 0 when it is out of range.
int IntGet(const char *szDevPath, const char *szKey, int *pValue)
{
    char szValue[kValueSize];
    const int ret = TypedValueGet(szDevPath, szKey, pValue, szValue);
    // Both 0, no override, and -1, an error, go to the caller with *pValue untouched.
    if (ret != 1) {
        return ret;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value.
    errno = 0;
    // Reading stops at the first character that is no digit: "45C" gives 45, and text without a
    // number gives 0.
    const long value = strtol(szValue, nullptr, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) {
        return 0;
    }
    *pValue = static_cast<int>(value);
    return 1;
}

// An empty part gives an empty string, so null can only mean that memory ran out.
char *PartDup(const char *szPart) { return strndup(szPart, kPartMax); }

} // namespace

// Returns 1 with szValue filled, 0 when there is no override and -1 on an error; szValue is
// written only for 1.
int VEMODiskStatusDebugGet(const char *szDevPath, const char *szKey, char *szValue)
{
    if (!szDevPath || !szKey || !szValue) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // Tested before the disk is read, so other platforms do not pay for that.
    if (VLIBCConfSupportDiskStatusDebug() != 1) {
        return 0;
    }
    VLIBSzHash *pHash = VLIBCSzHashAlloc(1024);
    if (!pHash) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    int ret = 0;
    char szFirm[32];
    char szSerial[32];
    // The serial names the section in the override file, so an override follows the disk and not
    // its device name. The firmware text is not used.
    if (SmartFirmAndSerialRead(szDevPath, szFirm, sizeof(szFirm), szSerial, sizeof(szSerial)) !=
        0) {
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        ret = -1;
    } else if (IsOverrideFileTrusted()) {
        // A negative count is an error; a section without the key leaves ret at 0, which means no
        // override.
        const int items = VLIBCFileGetSection(VEMO_DISK_STATUS_DEBUG_FILE, szSerial, &pHash);
        const char *szFound = items > 0 ? VLIBCSzHashGetValue(pHash, szKey) : nullptr;
        if (items < 0) {
            ret = -1;
        } else if (szFound) {
            snprintf(szValue, kValueSize, "%s", szFound);
            ret = 1;
        }
    }
    VLIBCSzHashFree(pHash);
    return ret;
}

// Turns the override word into its code: "aborted" sets 2 and returns 1.
int VEMODiskStatusDebugSmartTestGet(const char *szDevPath, int *pResult)
{
    char szValue[kValueSize];
    const int ret = TypedValueGet(szDevPath, "smart_test", pResult, szValue);
    if (ret != 1) {
        return ret;
    }
    static const struct {
        const char *szWord;
        int code;
    } kTests[] = {{"completed", 1}, {"aborted", 2}, {"interrupted", 3}, {"damage", 4}, {"none", 6}};
    // A word not in the table returns 0 like a missing override, but also sets *pResult to 0,
    // which a missing override does not.
    for (const auto &t : kTests) {
        if (strcmp(szValue, t.szWord) == 0) {
            *pResult = t.code;
            return 1;
        }
    }
    *pResult = 0;
    return 0;
}

int VEMODiskStatusDebugAdvCodeGet(const char *szDevPath, char *szCode, int cbCode)
{
    if (!szCode || cbCode < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char szValue[kValueSize];
    const int ret = VEMODiskStatusDebugGet(szDevPath, "adv_code", szValue);
    // szCode changes only when an override exists; longer text is cut to cbCode - 1 characters.
    if (ret == 1) {
        snprintf(szCode, cbCode, "%s", szValue);
    }
    return ret;
}

// Returns 1 with the number, 0 without a usable override and -1 on an error, as do the life and
// temperature getters.
int VEMODiskStatusDebugUncGet(const char *szDevPath, int *pValue)
{
    return IntGet(szDevPath, "unc", pValue);
}

int VEMODiskStatusDebugLifeGet(const char *szDevPath, int *pValue)
{
    return IntGet(szDevPath, "life", pValue);
}

int VEMODiskStatusDebugTempGet(const char *szDevPath, int *pValue)
{
    return IntGet(szDevPath, "temp", pValue);
}

// On 1 the caller owns the list and frees it with VEMODiskSmartInfoListFree.
int VEMODiskStatusDebugSmartInfoGet(const char *szDevPath, DISK_SMART_INFO **ppList)
{
    char szValue[kValueSize];
    const int ret = TypedValueGet(szDevPath, "smart_info", ppList, szValue);
    if (ret != 1) {
        return ret;
    }
    return VEMODiskSmartInfoListParse(szValue, ppList);
}

// Rows are separated by ";" and have up to four parts: "#5, abc, 100, OK" fills szField2,
// szField3, szField4 and szField6 in that order. Neither pointer is checked here. Text without
// rows gives a null list and 1; on -1 *ppList is not written.
int VEMODiskSmartInfoListParse(const char *szValue, DISK_SMART_INFO **ppList)
{
    char szRows[kValueSize];
    // The separator call needs text it can change, so it works on a copy, cut to 127 characters.
    snprintf(szRows, sizeof(szRows), "%s", szValue);
    DISK_SMART_INFO *pHead = nullptr;
    // Points at the link to fill next, which keeps the rows in their order without a walk to the
    // tail.
    DISK_SMART_INFO **ppTail = &pHead;
    char *cursor = szRows;
    while (char *szPiece = VLIBCStrSepNonEmpty(&cursor, ";")) {
        DISK_SMART_INFO *pNode = static_cast<DISK_SMART_INFO *>(calloc(1, sizeof(*pNode)));
        if (!pNode) {
            VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
            VEMODiskSmartInfoListFree(pHead);
            return -1;
        }
        *ppTail = pNode;
        // The node is linked before its fields are filled, so freeing from pHead on a later
        // failure covers it too.
        ppTail = &pNode->next;
        // Cleared because sscanf stops at the first mismatch: "#5, abc" leaves the last two parts
        // empty, and a row not beginning with "#" leaves all four empty but still makes a node.
        char parts[4][kPartMax + 1] = {};
        sscanf(szPiece, "#%31[^,], %31[^,], %31[^,], %31[^,]", parts[0], parts[1], parts[2],
               parts[3]);
        pNode->szField2 = PartDup(parts[0]);
        pNode->szField3 = PartDup(parts[1]);
        pNode->szField4 = PartDup(parts[2]);
        pNode->szField6 = PartDup(parts[3]);
        if (!pNode->szField2 || !pNode->szField3 || !pNode->szField4 || !pNode->szField6) {
            VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
            VEMODiskSmartInfoListFree(pHead);
            return -1;
        }
    }
    *ppList = pHead;
    return 1;
}

// Accepts a null list, for which the loop does not run.
void VEMODiskSmartInfoListFree(DISK_SMART_INFO *pList)
{
    while (pList) {
        // Read before the node is freed, as it cannot be read afterwards.
        DISK_SMART_INFO *pNext = pList->next;
        // The parser leaves szField1 and szField5 null from calloc, which free accepts.
        free(pList->szField1);
        free(pList->szField2);
        free(pList->szField3);
        free(pList->szField4);
        free(pList->szField5);
        free(pList->szField6);
        free(pList);
        pList = pNext;
    }
}
