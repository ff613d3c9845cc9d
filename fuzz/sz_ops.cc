// Random sequences of string list and string hash operations, checked
// against simple models after every step: the free-byte accounting of both
// blocks, the order of sorted lists, and every stored item and key readable
// back with its value.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/sz_hash_internal.h"
#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

namespace {

// Deals out the fuzz bytes in order. Once they run out each read gives 0, so an operation begun on
// the last byte still completes with defined choices.
struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t Byte() { return size ? (size--, *data++) : 0; }
    std::string Text()
    {
        // Lengths run from 0 to 23: a length byte of 30 gives 30 % 24 = 6 characters, fewer if the
        // input ends first.
        size_t n = Byte() % 24;
        std::string s;
        for (size_t i = 0; i < n && size; i++) {
            char c = (char)Byte();
            // A NUL would cut the C string short while the model kept the rest, so it becomes a
            // 'z'.
            s += c ? c : 'z';
        }
        return s;
    }
};

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__);             \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

// Copies every entry in table order, gap entries included, so the result outlives later changes to
// the block.
std::vector<std::string> Items(const VLIBSzList *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; i++) {
        items.push_back(VLIBISzListItems(list)[i]);
    }
    return items;
}

// Recomputes the block's bookkeeping from its layout: header, pointer table, free room, then the
// strings from pszStrLow to the block's end. The contents are then compared with the model.
void CheckList(const VLIBSzList *list, const std::vector<std::string> &model)
{
    // Includes the block's last byte, the shared empty string. If the header took 48 bytes, a
    // block of 200 with two 8-byte pointers and 10 string bytes would have to report 200 - 48 - 16
    // - 10 = 126 free.
    int stringBytes = (int)((const char *)list + list->cbTotal - list->pszStrLow);
    CHECK(list->cbFree == list->cbTotal - (int)sizeof(VLIBSzList) -
                              list->nItem * (int)sizeof(char *) - stringBytes);
    CHECK(list->cbFree >= 0);
    CHECK(list->pszEmpty == (const char *)list + list->cbTotal - 1 && *list->pszEmpty == '\0');
    std::vector<std::string> items = Items(list);
    for (int i = 0; i < list->nItem; i++) {
        const char *p = VLIBISzListItems(list)[i];
        CHECK(p >= list->pszStrLow && p <= list->pszEmpty);
    }
    // Only sort type 1 is plain byte order, which std::string comparison reproduces; for type 16
    // the order itself is not checked.
    if (list->sortType == 1) {
        CHECK(std::is_sorted(items.begin(), items.end()));
    }
    if (list->sortType == 0) {
        CHECK(items == model);
    } else {
        // The model does not track positions in a sorted list, so both sides are sorted first;
        // duplicates still have to match in number.
        std::vector<std::string> a = items, b = model;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        CHECK(a == b);
    }
}

// Equal counts plus every model key found with its value leave no room for a lost or extra entry.
void CheckHash(const VLIBSzHash *hash, const std::map<std::string, std::string> &model)
{
    const char *area = (const char *)(VLIBISzHashSlots(hash) + hash->nSlot);
    // Here cbTotal counts only the text area behind the slots, whereas the list's cbTotal covers
    // its whole block.
    CHECK(hash->cbFree == hash->cbTotal - (int)(hash->pszNext - area));
    CHECK(hash->cbFree >= 0);
    CHECK(hash->nItem == (int)model.size());
    for (const auto &[k, v] : model) {
        const char *got = VLIBCSzHashGetValue(hash, k.c_str());
        CHECK(got && v == got);
    }
}

// The items that remain when gap entries are dropped.
std::vector<std::string> WithoutGaps(const VLIBSzList *list)
{
    std::vector<std::string> kept;
    for (int i = 0; i < list->nItem; i++) {
        const char *p = VLIBISzListItems(list)[i];
        if (!VLIBISzListIsGap(list, p)) {
            kept.push_back(p);
        }
    }
    return kept;
}

// A text that cannot be compared in the Unicode order (not UTF-8, or an item
// it meets is not) has no place in a Unicode-sorted list: the insertion fails
// with the Unicode code and leaves the list as it was.
bool PlaceUnknown(const VLIBSzList *list, int at, int nItemBefore)
{
    // Any other failure returns false, and the caller's check on the index then aborts.
    if (at >= 0 || list->sortType != 16 || VLIBCErrGet() != VLIBC_ERR_UNICODE) {
        return false;
    }
    CHECK(list->nItem == nItemBefore);
    return true;
}

} // namespace

// The first byte sizes the list; after that one byte picks each operation and further bytes its
// arguments. Each case applies the operation to the real structure and to its model, and both
// structures are checked before the next one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    VLIBSzList *list = VLIBCSzListAlloc(in.Byte() * 8);
    std::vector<std::string> model;
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    std::map<std::string, std::string> hashModel;
    while (in.size) {
        // Values 8 and 9 both set a hash key, so insertions come up twice as often as removals.
        uint8_t op = in.Byte() % 12;
        switch (op) {
            case 0: {
                std::string s = in.Text();
                int nItem = list->nItem;
                // Clears the error code so that a Unicode error left by an earlier step cannot
                // excuse a failure here.
                VLIBC_ERR_SET(0);
                int at = VLIBCSzListPush(&list, s.c_str());
                if (PlaceUnknown(list, at, nItem)) {
                    break;
                }
                CHECK(at >= 0);
                // In a sorted list the returned index says nothing about the model's order, so the
                // front will do; an unsorted one needs the exact place.
                model.insert(model.begin() + (list->sortType ? 0 : at), s);
                break;
            }
            case 1: {
                std::string s = in.Text();
                // Reaches up to three places past the end, and the added 4 keeps the modulus above
                // zero for an empty list.
                int index = in.Byte() % (list->nItem + 4);
                int nItem = list->nItem;
                VLIBC_ERR_SET(0);
                int at = VLIBCSzListInsert(&list, index, s.c_str());
                if (PlaceUnknown(list, at, nItem)) {
                    break;
                }
                CHECK(at >= 0);
                if (list->sortType) {
                    model.push_back(s);
                } else {
                    // An insertion past the end fills the places between with empty entries: with
                    // two items and a returned index of 5, the model gains three empty strings
                    // before the new text.
                    while ((int)model.size() < at) {
                        model.push_back("");
                    }
                    model.insert(model.begin() + at, s);
                }
                break;
            }
            case 2:
                if (list->nItem) {
                    int index = in.Byte() % list->nItem;
                    std::string s = VLIBCSzListGet(list, index);
                    CHECK(s == VLIBCSzListRemove(list, index));
                    if (list->sortType) {
                        // Drops one occurrence only; which of several equal texts goes does not
                        // matter to the sorted comparison.
                        model.erase(std::find(model.begin(), model.end(), s));
                    } else {
                        model.erase(model.begin() + index);
                    }
                }
                break;
            case 3: {
                static const int types[] = {0, 1, 16};
                int type = types[in.Byte() % 3];
                if (list->sortType != 0 && type != 0 && type != list->sortType) {
                    break; // relabelling to the other order would not sort again
                }
                // Sorting drops the gap entries, so the model must drop them while the list can
                // still tell which they are.
                if (list->sortType == 0 && type != 0) {
                    model = WithoutGaps(list);
                }
                VLIBCSzListSort(list, type);
                if (type == 0) {
                    model = Items(list); // relabelled: the order is now the model's
                }
                break;
            }
            case 4: {
                std::string s = in.Text();
                if (list->sortType != 16) {
                    int at = VLIBCSzListFind(list, s.c_str());
                    bool present = false;
                    for (int i = 0; i < list->nItem; i++) {
                        const char *p = VLIBISzListItems(list)[i];
                        // A gap entry reads as an empty text but must not be found, so it does not
                        // count as present.
                        present |= !VLIBISzListIsGap(list, p) && s == p;
                    }
                    CHECK(present == (at >= 0));
                    // With duplicates the lookup may return any of them, so the text is compared
                    // and not the index.
                    CHECK(at < 0 || s == VLIBCSzListGet(list, at));
                }
                break;
            }
            case 5: {
                VLIBSzList *other = VLIBCSzListAlloc(0);
                int n = in.Byte() % 8;
                for (int i = 0; i < n; i++) {
                    VLIBCSzListPush(&other, in.Text().c_str());
                }
                bool unicode = in.Byte() & 1;
                // Keeps two different sort orders from meeting: the other list is byte-sorted when
                // this one is, either way when this one is unsorted, and left unsorted beside a
                // Unicode-sorted one.
                if (list->sortType == 1 || (list->sortType == 0 && !unicode)) {
                    VLIBCSzListSort(other, list->sortType == 1 ? 1 : (in.Byte() & 1));
                }
                int flags = in.Byte() & 1 ? VLIBC_SZLIST_OR_NEW : 0;
                // Taken before the union, which may change or replace the list.
                std::vector<std::string> before = WithoutGaps(list);
                std::vector<std::string> otherItems = WithoutGaps(other);
                int sortType = list->sortType;
                VLIBSzList *r = VLIBCSzListOr(&list, other, flags);
                // Every item of both lists is in the union; an empty item may
                // not be: stored first in a block it is a gap entry, which
                // sorting drops.
                if (r && sortType != 16 && other->sortType != 16) {
                    std::vector<std::string> got = Items(r);
                    for (const std::string &s : before) {
                        CHECK(s.empty() || std::find(got.begin(), got.end(), s) != got.end());
                    }
                    for (const std::string &s : otherItems) {
                        CHECK(s.empty() || std::find(got.begin(), got.end(), s) != got.end());
                    }
                    // The model is the result's own items, so this call tests its accounting,
                    // pointers and sort order.
                    CheckList(r, got);
                }
                // With the flag the union is a list of its own to free; without it only the
                // original list is freed, at the end.
                if (r && flags) {
                    VLIBCSzListFree(r);
                }
                // Takes the list's new state as the model, since the union's order and handling of
                // duplicates are not modelled.
                model = Items(list);
                VLIBCSzListFree(other);
                break;
            }
            case 6: {
                char out[64];
                int outSize = 1 + in.Byte() % 64;
                int n = VLIBCSzListDump2Str(list, ",", out, outSize);
                std::string joined;
                for (int i = 0; i < list->nItem; i++) {
                    joined += (i ? "," : "") + std::string(VLIBISzListItems(list)[i]);
                }
                // Failure is accepted only when the text and its NUL do not fit: "ab,cd" is 5
                // long, so a size of 5 may give -1 but a size of 6 must return 5.
                CHECK(n == -1 ? (int)joined.size() >= outSize && VLIBCErrGet() == VLIBC_ERR_JOIN
                              : n == (int)joined.size() && joined == out);
                break;
            }
            case 7:
                VLIBCSzListRemoveAll(list);
                model.clear();
                break;
            case 8:
            case 9: {
                std::string k = in.Text();
                std::string v = in.Text();
                CHECK(VLIBCSzHashSetValue(&hash, k.c_str(), v.c_str()) >= 0);
                // Setting an existing key replaces its value, so the item count must not grow.
                hashModel[k] = v;
                break;
            }
            case 10: {
                std::string k = in.Text();
                const char *v = VLIBCSzHashRemoveKey(hash, k.c_str());
                auto it = hashModel.find(k);
                CHECK((v != nullptr) == (it != hashModel.end()));
                // Reads the returned value before anything else touches the hash, whose block it
                // may point into.
                CHECK(!v || it->second == v);
                if (it != hashModel.end()) {
                    hashModel.erase(it);
                }
                break;
            }
            case 11: {
                VLIBSzList *keys = VLIBCSzListAlloc(0);
                CHECK(VLIBCSzHashEnumKey(hash, &keys) == (int)hashModel.size());
                std::vector<std::string> got = Items(keys);
                // The hash promises no key order, while the map lists its keys ascending, so the
                // enumerated keys are sorted first.
                std::sort(got.begin(), got.end());
                std::vector<std::string> want;
                for (const auto &kv : hashModel) {
                    want.push_back(kv.first);
                }
                CHECK(got == want);
                VLIBCSzListFree(keys);
                break;
            }
        }
        // Skipped only after a union on a list in Unicode order. A refused insertion leaves just
        // the switch, so this check still proves the list unchanged.
        if (list->sortType != 16 || op != 5) {
            CheckList(list, model);
        }
        CheckHash(hash, hashModel);
    }
    VLIBCSzListFree(list);
    VLIBCSzHashFree(hash);
    return 0;
}
