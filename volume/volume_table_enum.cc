// Reading the storage daemon's volume table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szlist.h"
#include "volume/vemo_volume.h"

namespace {

// Pairs a word as it is spelled in the table with its code; WordToCode searches arrays of these.
struct WordCode {
    const char *szWord;
    int code;
};

constexpr WordCode kLocations[] = {
    {"loc-internal", VOLTAB_LOC_INTERNAL},
    {"loc-eunit", VOLTAB_LOC_EUNIT},
    {"loc-usb", VOLTAB_LOC_USB},
    {"loc-esata", VOLTAB_LOC_ESATA},
};

constexpr WordCode kContainers[] = {
    {"cnr-cross", VOLTAB_CNR_CROSS},
    {"cnr-internal", VOLTAB_CNR_INTERNAL},
    {"cnr-eunit", VOLTAB_CNR_EUNIT},
};

// The code of a word of the table, or `other` for any other word.
template <size_t N>
int WordToCode(const WordCode (&table)[N], const char *szWord, int other)
{
    // The match is exact and case-sensitive, so "LOC-USB" ends at `other` just as an unknown word
    // does.
    for (const WordCode &entry : table) {
        if (strcmp(entry.szWord, szWord) == 0) {
            return entry.code;
        }
    }
    return other;
}

// A value longer than the column is cut to cbDst - 1 characters and still terminated; the row is
// kept.
void CopyColumn(char *szDst, size_t cbDst, const char *szSrc)
{
    snprintf(szDst, cbDst, "%s", szSrc);
}

// Fills a row from the six columns of one line; -1 for a location outside
// the table.
int RowFill(VOLTAB_ROW *pRow, const VLIBSzList *pTokens)
{
    // Columns 0 to 5 are read without a check, so the caller must pass a list of exactly six
    // tokens.
    CopyColumn(pRow->szDevPath, sizeof(pRow->szDevPath), VLIBCSzListGet(pTokens, 0));
    CopyColumn(pRow->szMountPoint, sizeof(pRow->szMountPoint), VLIBCSzListGet(pTokens, 1));

    const char *szStatus = VLIBCSzListGet(pTokens, 2);
    if (strcmp(szStatus, "crashed") == 0) {
        pRow->status = VOLTAB_STATUS_CRASHED;
    } else if (strcmp(szStatus, "not_support") == 0) {
        pRow->status = VOLTAB_STATUS_NOT_SUPPORT;
    } else {
        // Any word other than the two above counts as normal, so an unfamiliar status doesn't
        // reject the row.
        pRow->status = VOLTAB_STATUS_NORMAL;
    }
    pRow->task = (strcmp(VLIBCSzListGet(pTokens, 3), "building") == 0) ? VOLTAB_TASK_BUILDING
                                                                       : VOLTAB_TASK_NONE;

    const char *szLocation = VLIBCSzListGet(pTokens, 4);
    // 0 serves as the "not found" mark here, which works only while no code in kLocations is 0.
    pRow->location = WordToCode(kLocations, szLocation, 0);
    if (pRow->location == 0) {
        VLIBC_LOG(LOG_DEBUG, "Invalid location [%s] in volumetab column", szLocation);
        VLIBC_ERR_SET(VEMO_ERR_VOLTAB_LOCATION);
        return -1;
    }
    // Unlike the location, an unknown container is accepted and recorded as VOLTAB_CNR_OTHER.
    pRow->container = WordToCode(kContainers, VLIBCSzListGet(pTokens, 5), VOLTAB_CNR_OTHER);
    return 0;
}

// Owns the two lists and the rows kept so far.
struct EnumState {
    VLIBSzList *pLines = nullptr;
    VLIBSzList *pTokens = nullptr;
    VOLTAB_ROW *pKept = nullptr;
    ~EnumState()
    {
        VLIBCSzListFree(pLines);
        VLIBCSzListFree(pTokens);
        VEMOVolumeTableFree(pKept);
    }
};

} // namespace

void VEMOVolumeTableFree(VOLTAB_ROW *pRows)
{
    while (pRows) {
        // The link must be read before free(), since the row is gone afterwards. A null list skips
        // the loop.
        VOLTAB_ROW *pNext = pRows->next;
        free(pRows);
        pRows = pNext;
    }
}

int VEMOIVolumeTableEnumFile(const char *szTable, VOLTAB_ROW **ppRows,
                             const VOLTAB_CALLBACK *pCallback)
{
    if (!szTable || !ppRows || !pCallback || !pCallback->pfnRow) {
        VLIBC_LOG(LOG_ERR, "Bad parameters");
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // Without a regular file the result is success and *ppRows is not written, so callers should
    // set it to null beforehand.
    if (!VLIBCFileIsRegFile(szTable)) {
        return 0;
    }
    EnumState state;
    state.pLines = VLIBCSzListAlloc(512);
    state.pTokens = VLIBCSzListAlloc(512);
    if (!state.pLines || !state.pTokens) {
        return -1;
    }
    if (VLIBCFileReadLines(szTable, &state.pLines) < 0) {
        VLIBC_LOG(LOG_DEBUG, "Fail to open [%s]", szTable);
        return -1;
    }

    for (int i = 0; i < state.pLines->nItem; i++) {
        const char *szLine = VLIBCSzListGet(state.pLines, i);
        // One token list serves all lines, so it is emptied before each split.
        VLIBCSzListRemoveAll(state.pTokens);
        // A line with five or seven columns is skipped and the scan goes on; RowFill relies on
        // this count.
        if (VLIBCStrTok(szLine, " \t\n", &state.pTokens) != 6 || state.pTokens->nItem != 6) {
            VLIBC_LOG(LOG_DEBUG, "Wrong volume table row format [%s]", szLine);
            continue;
        }
        // Zeroed memory means the callback sees a row whose next is null.
        VOLTAB_ROW *pRow = static_cast<VOLTAB_ROW *>(calloc(1, sizeof(VOLTAB_ROW)));
        if (!pRow) {
            VLIBC_LOG(LOG_DEBUG, "calloc failed. %m");
            continue;
        }
        if (RowFill(pRow, state.pTokens) < 0) {
            VLIBC_LOG(LOG_DEBUG, "Fail to parse volume table column from [%s]", szLine);
            free(pRow);
            continue;
        }

        // The row still belongs to this loop during the call: the callback must not free it, nor
        // hold on to it if it answers drop or abort.
        int answer = pCallback->pfnRow(pRow, pCallback->pUser);
        if (answer == VOLTAB_CB_DROP) {
            free(pRow);
            continue;
        }
        if (answer == VOLTAB_CB_ABORT) {
            free(pRow);
            return -1;
        }
        // Rows are put at the front, so lines A, B, C come back as C, B, A.
        pRow->next = state.pKept;
        state.pKept = pRow;
        // Tested after linking, so the row that stops the scan is part of the result.
        if (answer == VOLTAB_CB_KEEP_STOP) {
            break;
        }
    }

    *ppRows = state.pKept;
    // Ownership has passed to the caller, who releases the list with VEMOVolumeTableFree; without
    // this reset the destructor would free it first.
    state.pKept = nullptr;
    return 0;
}

int VEMOVolumeTableEnum(VOLTAB_ROW **ppRows, const VOLTAB_CALLBACK *pCallback)
{
    return VEMOIVolumeTableEnumFile(VOLTAB_PATH, ppRows, pCallback);
}
