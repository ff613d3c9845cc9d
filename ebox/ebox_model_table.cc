// Model names of the expansion units: their disk slots per chip and fans,
// and the model words each chip family knows.
#include <string.h>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"

namespace {

// Turns the model word a chip reports into a full model name, and that name into disk slots per
// chip and a fan count. The two family getters match the word against their own name list. The
// count getters ask the handle for its name through its UniqueGet slot and look it up in one table
// common to both families. A count is -1 when the host is in error, cannot be asked or has an
// unlisted name. The exact word test also serves the choice of handle slots.
struct ModelRow {
    const char *szName;
    int maxDisk;
    int fanNum;
};

// Row order matters, because ModelFind() takes the first name that begins with the text it is
// given: a name has to stand above the longer ones it starts. Were EQ879 above EQ8, "Vemora-EQ8"
// would be answered with 2 fans instead of 1.
const ModelRow kModels[] = {
    {"Vemora-EQ8", 5, 1},      {"Vemora-EQ875", 5, 1},    {"Vemora-EQ879", 5, 2},
    {"Vemora-EQ874", 5, 2},    {"Vemora-EQ379", 2, 1},    {"Vemora-EQ7377", 3, 4},
    {"Vemora-EQ7378", 3, 2},   {"Vemora-EQ7378II", 3, 2}, {"Vemora-EQ7337", 3, 2},
    {"Vemora-EK6", 4, 1},      {"Vemora-EK675", 4, 1},    {"Vemora-EK679", 4, 3},
    {"Vemora-EK678", 4, 3},    {"Vemora-EK671", 4, 3},    {"Vemora-EK7377", 3, 4},
    {"Vemora-EK7377rp", 3, 4}, {"Vemora-EK7376", 3, 4},   {"Vemora-EK7376rp", 3, 4},
    {"Vemora-EK7374", 3, 3},   {"Vemora-EK7374rp", 3, 3},
};

// The model names of each family, in the order of its words.
const char *const k3xxxNames[] = {"Vemora-EK675",    "Vemora-EK6",    "Vemora-EQ875",
                                  "Vemora-EQ879",    "Vemora-EQ8",    "Vemora-EQ7377",
                                  "Vemora-EK7377rp", "Vemora-EK7377", "Vemora-EQ379",
                                  "Vemora-EK678",    nullptr};
const char *const k9705Names[] = {
    "Vemora-EK679",  "Vemora-EK7376", "Vemora-EK7376rp", "Vemora-EK7374", "Vemora-EK7374rp",
    "Vemora-EQ7378", "Vemora-EQ874",  "Vemora-EK671",    "Vemora-EQ7337", "Vemora-EQ7378II",
    nullptr};

const char kUnknown[] = "Unknown";
const char kPrefix[] = "Vemora-";

const ModelRow *ModelFind(const char *szModel)
{
    if (szModel == nullptr) {
        return nullptr;
    }
    const size_t cbModel = strlen(szModel);
    for (const ModelRow &row : kModels) {
        if (strncmp(row.szName, szModel, cbModel) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// The family's model name of the handle's "Unique" word, or "Unknown".
const char *UniqueName(EBOX_HANDLE *pHandle, const char *const *rgszNames, bool setsErrors)
{
    if (pHandle == nullptr) {
        if (setsErrors) {
            VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        }
        return kUnknown;
    }
    char szWord[32];
    if (!VEMOEBoxHostInfoDeviceUniqueGet(pHandle, szWord, sizeof(szWord))) {
        if (setsErrors) {
            VLIBC_ERR_SET(VEMO_EBOX_ERR_ACCESS);
        }
        return kUnknown;
    }
    for (int i = 0; rgszNames[i] != nullptr; ++i) {
        // The chip's word lacks the 7-character prefix, so "EK675" is compared with the tail of
        // "Vemora-EK675". The skip is done blindly, hence each listed name must start with
        // kPrefix.
        if (strcmp(rgszNames[i] + strlen(kPrefix), szWord) == 0) {
            return rgszNames[i];
        }
    }
    return kUnknown;
}

// The model of a handle that may answer; NULL when it cannot.
const char *ModelOf(EBOX_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        return nullptr;
    }
    // A host in error is not asked for its model, and a failed query counts as an error too.
    // Without this slot the check is passed over.
    if (pHandle->HostErrorGet != nullptr) {
        int inError = 0;
        if (!pHandle->HostErrorGet(pHandle, &inError) || inError) {
            return nullptr;
        }
    }
    if (pHandle->UniqueGet == nullptr) {
        return nullptr;
    }
    return pHandle->UniqueGet(pHandle);
}

} // namespace

// A shortened word is enough here: "EQ73" fits an entry "EQ7378".
int VEMOIEBoxWordIsPrefixOf(const char *szWord, const char *const *rgszWords)
{
    if (szWord == nullptr) {
        return 0;
    }
    const size_t cbWord = strlen(szWord);
    for (int i = 0; rgszWords[i] != nullptr; ++i) {
        if (strncmp(rgszWords[i], szWord, cbWord) == 0) {
            return 1;
        }
    }
    return 0;
}

// Whole words only: "EK7377" does not match "EK7377rp".
int VEMOIEBoxWordIn(const char *szWord, const char *const *rgszWords)
{
    if (szWord == nullptr) {
        return 0;
    }
    for (int i = 0; rgszWords[i] != nullptr; ++i) {
        if (strcmp(rgszWords[i], szWord) == 0) {
            return 1;
        }
    }
    return 0;
}

int VEMOIEBoxModelMaxDisk(const char *szModel)
{
    const ModelRow *row = ModelFind(szModel);
    return row != nullptr ? row->maxDisk : -1;
}

int VEMOIEBoxModelFanNum(const char *szModel)
{
    const ModelRow *row = ModelFind(szModel);
    return row != nullptr ? row->fanNum : -1;
}

const char *VEMOEBox3xxxUniqueGet(EBOX_HANDLE *pHandle)
{
    return UniqueName(pHandle, k3xxxNames, false);
}

const char *VEMOEBox9705UniqueGet(EBOX_HANDLE *pHandle)
{
    return UniqueName(pHandle, k9705Names, true);
}

// Counts the slots of one chip, not of the unit. The name "Unknown" gets through ModelOf() and
// becomes -1 in the table lookup.
int VEMOEBoxMaxDiskGet(EBOX_HANDLE *pHandle)
{
    const char *szModel = ModelOf(pHandle);
    return szModel != nullptr ? VEMOIEBoxModelMaxDisk(szModel) : -1;
}

int VEMOEBoxFanNumGet(EBOX_HANDLE *pHandle)
{
    const char *szModel = ModelOf(pHandle);
    return szModel != nullptr ? VEMOIEBoxModelFanNum(szModel) : -1;
}
