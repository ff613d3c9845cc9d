// Helpers for the string list and hash tests: build lists from words, read
// them back, and check the block's free-byte accounting.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "core/vlibc_szlist.h"

inline std::vector<std::string> ListItems(const VLIBSzList *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; i++) {
        items.push_back(VLIBCSzListGet(list, i));
    }
    return items;
}

inline VLIBSzList *ListOf(const std::vector<std::string> &words, int sortType = 0, int size = 0)
{
    VLIBSzList *list = VLIBCSzListAlloc(size);
    list->sortType = sortType;
    for (const std::string &w : words) {
        VLIBCSzListPush(&list, w.c_str());
    }
    return list;
}

// Bytes of the strings stored since the block was made or repacked, counted
// from the block's end down to the lowest string.
inline int ListStringBytes(const VLIBSzList *list)
{
    return (int)((const char *)list + list->cbTotal - list->pszStrLow);
}

// cbFree is the block minus the header, one pointer per item and the stored
// string bytes.
inline bool ListAccountingHolds(const VLIBSzList *list)
{
    return list->cbFree == list->cbTotal - (int)sizeof(VLIBSzList) -
                               list->nItem * (int)sizeof(char *) - ListStringBytes(list) &&
           list->cbFree >= 0 && list->pszEmpty == (const char *)list + list->cbTotal - 1 &&
           *list->pszEmpty == '\0';
}
