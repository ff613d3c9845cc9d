// String list of the core support library.
//
// One heap block holds the header, the item pointers (growing upward from
// the header) and the packed string copies (growing downward from the
// block's end). Operations that add strings may move the block, so they take
// the list by address; callers keep only the list pointer.
#pragma once

// Sort types.
enum {
    VLIBC_SZLIST_UNSORTED = 0,
    VLIBC_SZLIST_SORT_BYTE = 1,     // strcmp order
    VLIBC_SZLIST_SORT_UNICODE = 16, // VLIBCUnicodeUTF8StrCaseCmp order
};

// VLIBCSzListOr: build the union in a new list instead of the first one.
enum {
    VLIBC_SZLIST_OR_NEW = 0x1000
};

// The block's header; the item array (nItem char pointers) follows it.
struct VLIBSzList {
    int cbTotal;     // size of the whole block, at least 512
    int nItem;       // number of items
    int cbFree;      // bytes between the item array and the lowest string
    int sortType;    // 0, 1 or 16
    char *pszStrLow; // start of the string stored last; block end when none
    char *pszEmpty;  // the block's last byte, NUL: the string of gap entries
};

VLIBSzList *VLIBCSzListAlloc(int size);
void VLIBCSzListFree(VLIBSzList *list);
char *VLIBCSzListGet(const VLIBSzList *list, int index);
int VLIBCSzListFind(const VLIBSzList *list, const char *str);
int VLIBCSzListCaseFind(const VLIBSzList *list, const char *str);
int VLIBCSzListInsert(VLIBSzList **pList, int index, const char *str);
int VLIBCSzListPush(VLIBSzList **pList, const char *str);
int VLIBCSzListPushFront(VLIBSzList **pList, const char *str);
char *VLIBCSzListRemove(VLIBSzList *list, int index);
char *VLIBCSzListRemoveFirst(VLIBSzList *list);
char *VLIBCSzListRemoveLast(VLIBSzList *list);
void VLIBCSzListRemoveAll(VLIBSzList *list);
void VLIBCSzListSort(VLIBSzList *list, int sortType);
int VLIBCSzListDump2Str(const VLIBSzList *list, const char *separator, char *out, int outSize);
VLIBSzList *VLIBCSzListOr(VLIBSzList **pList, const VLIBSzList *other, int flags);

// Tokenisers: split a copy of text at any delimiter character and push each
// token. VLIBCStrTok passes over empty tokens, VLIBCStrSep keeps them. Both
// return the number of tokens pushed, -1 on error.
int VLIBCStrTok(const char *text, const char *delimiters, VLIBSzList **pList);
int VLIBCStrSep(const char *text, const char *delimiters, VLIBSzList **pList);
// Splits "key=value" at the first '=' and pushes the trimmed key, then the
// trimmed value; 0, or -1.
int VLIBCStrSepPair(const char *text, VLIBSzList **pList);
