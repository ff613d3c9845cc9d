#include <limits.h>
#include <stdint.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

// The union's result R is reached through pR and the first list A through pA:
// in place both name the caller's pointer, which every push keeps current, so
// A is always walked by index in its current block.

static bool VLIBISzListPushAll(VLIBSzList **pR, const VLIBSzList *src)
{
    for (int i = 0; i < src->nItem; i++) {
        const char *s = VLIBISzListItems(src)[i];
        if (!VLIBISzListIsGap(src, s) && VLIBCSzListPush(pR, s) < 0) {
            return false;
        }
    }
    return true;
}

// Both unsorted: A's items, then B's items that A lacks. In place the search
// sees A as it grows, so an item repeated in B is added once.
static bool VLIBISzListOrUnsorted(VLIBSzList **pR, VLIBSzList **pA, const VLIBSzList *b,
                                  bool inPlace)
{
    if (!inPlace && !VLIBISzListPushAll(pR, *pA)) {
        return false;
    }
    for (int j = 0; j < b->nItem; j++) {
        const char *s = VLIBISzListItems(b)[j];
        if (VLIBISzListIsGap(b, s) ||
            VLIBISzListLookup(*pA, s, VLIBC_SZLIST_SORT_BYTE, nullptr) >= 0) {
            continue;
        }
        if (VLIBCSzListPush(pR, s) < 0) {
            return false;
        }
    }
    return true;
}

// Sorts the unsorted result with sortType; false when it could not be sorted
// (no collator for the Unicode order).
static bool VLIBISzListSortAs(VLIBSzList *list, int sortType)
{
    VLIBCSzListSort(list, sortType);
    return list->sortType == sortType;
}

// A unsorted, B sorted: in place, A's items that B lacks followed by B's
// items; a new list holds B's items followed by A's items that B lacks.
static bool VLIBISzListOrSortedOther(VLIBSzList **pR, VLIBSzList **pA, const VLIBSzList *b,
                                     bool inPlace)
{
    int nA = (*pA)->nItem;
    if (!VLIBISzListPushAll(pR, b)) {
        return false;
    }
    int i = 0;
    for (int k = 0; k < nA; k++) {
        const char *s = VLIBISzListItems(*pA)[inPlace ? i : k];
        if (!inPlace && VLIBISzListIsGap(*pA, s)) {
            continue;
        }
        bool failed = false;
        bool found = VLIBISzListLookup(b, s, b->sortType, &failed) >= 0;
        if (failed) {
            return false;
        }
        if (inPlace) {
            if (found) {
                VLIBCSzListRemove(*pR, i);
            } else {
                i++;
            }
        } else if (!found && VLIBCSzListPush(pR, s) < 0) {
            return false;
        }
    }
    return true;
}

// A sorted, B unsorted: B's items that R lacks are appended, R searched in
// A's order; in place R is sorted again at the end.
static bool VLIBISzListOrSortedFirst(VLIBSzList **pR, VLIBSzList **pA, const VLIBSzList *b,
                                     bool inPlace)
{
    int sortType = (*pA)->sortType;
    if (inPlace) {
        (*pR)->sortType = VLIBC_SZLIST_UNSORTED;
    } else if (!VLIBISzListPushAll(pR, *pA)) {
        return false;
    }
    for (int j = 0; j < b->nItem; j++) {
        const char *s = VLIBISzListItems(b)[j];
        if (VLIBISzListIsGap(b, s)) {
            continue;
        }
        bool failed = false;
        bool found = VLIBISzListLookup(*pR, s, sortType, &failed) >= 0;
        if (failed || (!found && VLIBCSzListPush(pR, s) < 0)) {
            return false;
        }
    }
    return !inPlace || VLIBISzListSortAs(*pR, sortType);
}

// Both sorted alike: a merge walk; R is sorted and labelled at the end.
static bool VLIBISzListOrMerge(VLIBSzList **pR, VLIBSzList **pA, const VLIBSzList *b, bool inPlace)
{
    int sortType = (*pA)->sortType;
    int nA = (*pA)->nItem;
    if (inPlace) {
        (*pR)->sortType = VLIBC_SZLIST_UNSORTED;
    }
    char **itemsB = VLIBISzListItems(b);
    int i = 0;
    int j = 0;
    while (i < nA && j < b->nItem) {
        const char *sa = VLIBISzListItems(*pA)[i];
        if (VLIBISzListIsGap(b, itemsB[j])) {
            j++;
            continue;
        }
        if (!inPlace && VLIBISzListIsGap(*pA, sa)) {
            i++;
            continue;
        }
        int r = VLIBISzListCompare(sortType, sa, itemsB[j]);
        if (r == -2) {
            return false;
        }
        if (r <= 0) {
            if (!inPlace && VLIBCSzListPush(pR, sa) < 0) {
                return false;
            }
            i++;
            j += r == 0;
        } else {
            if (VLIBCSzListPush(pR, itemsB[j]) < 0) {
                return false;
            }
            j++;
        }
    }
    for (; j < b->nItem; j++) {
        if (!VLIBISzListIsGap(b, itemsB[j]) && VLIBCSzListPush(pR, itemsB[j]) < 0) {
            return false;
        }
    }
    for (; !inPlace && i < nA; i++) {
        const char *sa = VLIBISzListItems(*pA)[i];
        if (!VLIBISzListIsGap(*pA, sa) && VLIBCSzListPush(pR, sa) < 0) {
            return false;
        }
    }
    return VLIBISzListSortAs(*pR, sortType);
}

static bool VLIBISzListKnownType(int sortType)
{
    return sortType == VLIBC_SZLIST_UNSORTED || sortType == VLIBC_SZLIST_SORT_BYTE ||
           sortType == VLIBC_SZLIST_SORT_UNICODE;
}

VLIBSzList *VLIBCSzListOr(VLIBSzList **pList, const VLIBSzList *other, int flags)
{
    if (!pList || !*pList || !other || (flags != 0 && flags != VLIBC_SZLIST_OR_NEW)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    VLIBSzList *a = *pList;
    int typeA = a->sortType;
    int typeB = other->sortType;
    if (typeA != VLIBC_SZLIST_UNSORTED && typeB != VLIBC_SZLIST_UNSORTED && typeA != typeB) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    if (!VLIBISzListKnownType(typeA) || !VLIBISzListKnownType(typeB)) {
        return nullptr;
    }
    bool inPlace = flags == 0;
    VLIBSzList *made = nullptr;
    VLIBSzList **pR = pList;
    VLIBSzList **pA = pList;
    if (inPlace) {
        VLIBISzListCompact(a);
        if (other == a) {
            return a; // a list united with itself; nothing to push
        }
    } else {
        int64_t used = (int64_t)a->cbTotal - a->cbFree + (int64_t)other->cbTotal - other->cbFree;
        if (used > INT_MAX) {
            VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
            return nullptr;
        }
        made = VLIBCSzListAlloc((int)used);
        if (!made) {
            return nullptr;
        }
        pR = &made;
        pA = &a;
    }
    bool ok;
    if (typeA == VLIBC_SZLIST_UNSORTED && typeB == VLIBC_SZLIST_UNSORTED) {
        ok = VLIBISzListOrUnsorted(pR, pA, other, inPlace);
    } else if (typeA == VLIBC_SZLIST_UNSORTED) {
        ok = VLIBISzListOrSortedOther(pR, pA, other, inPlace);
    } else if (typeB == VLIBC_SZLIST_UNSORTED) {
        ok = VLIBISzListOrSortedFirst(pR, pA, other, inPlace);
    } else {
        ok = VLIBISzListOrMerge(pR, pA, other, inPlace);
    }
    if (!ok) {
        VLIBCSzListFree(made);
        return nullptr;
    }
    return *pR;
}
