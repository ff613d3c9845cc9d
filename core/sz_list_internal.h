// Internal: block layout helpers and internal routines of the string list.
#pragma once

#include <stddef.h>

#include "core/vlibc_szlist.h"

// The item array starts right after the header.
inline char **VLIBISzListItems(const VLIBSzList *list) { return (char **)(list + 1); }

// One past the block's last byte.
inline char *VLIBISzListEnd(const VLIBSzList *list) { return (char *)list + list->cbTotal; }

inline bool VLIBISzListIsGap(const VLIBSzList *list, const char *item)
{
    return item == list->pszEmpty;
}

// Sets up the header of a fresh block of cbTotal bytes: no items, no strings.
void VLIBISzListInit(VLIBSzList *list, int cbTotal, int sortType);

// A block of twice the size holding the same items, their strings repacked.
// The caller frees the old block once nothing it holds is needed any more.
// NULL with 0x0200 (the old block stays in use).
VLIBSzList *VLIBISzListExpand(VLIBSzList *list);

// Bisection over the whole list in the order of sortType (1 byte order, 16
// Unicode): the index of an equal item, else the one's complement of the
// insertion point. A Unicode comparison error stops the search at once with
// the complement of the current lower bound and sets *pFailed when given.
int VLIBISzListBinarySearch(const VLIBSzList *list, const char *str, int sortType, bool *pFailed);

// Index of an item that is no gap entry and equals str in the order of cmpType
// (bisection when the list is sorted that way, else a scan); -1 when absent.
// *pFailed is set when a Unicode comparison failed.
int VLIBISzListLookup(const VLIBSzList *list, const char *str, int cmpType, bool *pFailed);

// Drops the gap entries, keeping the other items in order.
void VLIBISzListCompact(VLIBSzList *list);

// a against b in the order of sortType: -1, 0 or 1; -2 on a Unicode error.
int VLIBISzListCompare(int sortType, const char *a, const char *b);

// qsort comparators on item pointers.
int VLIBISzListCmpStr(const void *a, const void *b);
int VLIBISzListCmpUnicode(const void *a, const void *b);
