/*
 * Tests a list of strings held in one block: a header, then the item pointers growing upwards, and
 * the string bytes growing down from the block's end. When the two would meet, the block is
 * doubled and repacked, so the list may move and the functions that add items take the address of
 * the caller's pointer. Slots with no string point at the block's last byte, a fixed terminator,
 * and are called gap entries. The sortType label decides how items are placed and compared: 0
 * unsorted, 1 byte order, 16 Unicode order. Most tests recheck the free-byte accounting after
 * changing a list.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>

#include "alloc_fail.h"
#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "sz_list_fixture.h"

using Words = std::vector<std::string>;

TEST(SzList, AllocGivesAnEmptyBlockOfAtLeast512Bytes)
{
    // Requests below 512, negative ones included, are raised to 512; larger ones are taken as they
    // are.
    for (auto [asked, got] : {std::pair{100, 512}, {-5, 512}, {4096, 4096}}) {
        VLIBSzList *list = VLIBCSzListAlloc(asked);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->cbTotal, got);
        EXPECT_EQ(list->nItem, 0);
        EXPECT_EQ(list->sortType, 0);
        EXPECT_EQ(list->cbFree, got - (int)sizeof(VLIBSzList));
        EXPECT_EQ(list->pszStrLow, (char *)list + got);
        EXPECT_TRUE(ListAccountingHolds(list));
        VLIBCSzListFree(list);
    }
    VLIBCSzListFree(nullptr);
}

TEST(SzList, InsertPastTheEndFillsGapEntries)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    // Indexes 0 to 4 had no items, so they are filled with pointers to pszEmpty. They read as ""
    // but cost no string bytes, and a search for "" passes over them.
    EXPECT_EQ(VLIBCSzListInsert(&list, 5, "x"), 5);
    ASSERT_EQ(list->nItem, 6);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(VLIBCSzListGet(list, i), list->pszEmpty) << i;
        EXPECT_STREQ(VLIBCSzListGet(list, i), "");
    }
    EXPECT_STREQ(VLIBCSzListGet(list, 5), "x");
    EXPECT_TRUE(ListAccountingHolds(list));
    EXPECT_EQ(VLIBCSzListFind(list, ""), -1);
    EXPECT_EQ(VLIBCSzListFind(list, "x"), 5);
    VLIBCSzListSort(list, 1); // sorting drops the gap entries
    EXPECT_EQ(ListItems(list), Words({"x"}));
    EXPECT_TRUE(ListAccountingHolds(list));
    VLIBCSzListFree(list);
}

TEST(SzList, EmptyStringStoredFirstInABlockIsAGapEntry)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    // Strings are laid down from the block's end, so the terminator of the first one falls on the
    // last byte, which is also pszEmpty. An empty string stored first is nothing but that
    // terminator, and its address makes it look like a gap entry.
    EXPECT_EQ(VLIBCSzListPush(&list, ""), 0);
    EXPECT_EQ(VLIBCSzListGet(list, 0), list->pszEmpty);
    EXPECT_EQ(VLIBCSzListFind(list, ""), -1);
    EXPECT_EQ(VLIBCSzListPush(&list, ""), 1); // stored below: a real empty item
    EXPECT_EQ(VLIBCSzListFind(list, ""), 1);
    EXPECT_TRUE(ListAccountingHolds(list));
    VLIBCSzListFree(list);

    // The same in a byte-sorted list: the real empty item is still found
    // although bisection may meet the gap entry first.
    list = ListOf({"", "b", "", "a"}, 1);
    EXPECT_EQ(ListItems(list), Words({"", "", "a", "b"}));
    // Both empty items sort to the front, but only the one that was pushed second has an address
    // of its own.
    int at = VLIBCSzListFind(list, "");
    ASSERT_GE(at, 0);
    EXPECT_NE(VLIBCSzListGet(list, at), list->pszEmpty);
    VLIBCSzListFree(list);
}

TEST(SzList, SortedPushesKeepOrderAndReturnTheirPlace)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    list->sortType = 1;
    EXPECT_EQ(VLIBCSzListPush(&list, "b"), 0);
    EXPECT_EQ(VLIBCSzListPush(&list, "a"), 0);
    EXPECT_EQ(VLIBCSzListPush(&list, "c"), 2);
    EXPECT_EQ(VLIBCSzListPushFront(&list, "d"), 3); // the index is ignored
    // The list is a, b, c, d at this point. Index 0 is ignored and the new "b" takes place 1,
    // pushing the older "b" to 2.
    EXPECT_EQ(VLIBCSzListInsert(&list, 0, "b"), 1); // a duplicate goes before its equal
    EXPECT_EQ(ListItems(list), Words({"a", "b", "b", "c", "d"}));
    EXPECT_EQ(VLIBCSzListFind(list, "c"), 3);
    EXPECT_EQ(VLIBCSzListFind(list, "bb"), -1);
    VLIBCSzListFree(list);

    // Unicode order: case and script do not split the order, accents count.
    list = ListOf({"Zoë", "émile", "Ölaf", "alpha", "Beta", "straße", "ALPHA"}, 16);
    Words items = ListItems(list);
    ASSERT_EQ(items.size(), 7u);
    // "alpha" and "ALPHA" compare equal, so their order is not pinned and the check starts at the
    // third item.
    EXPECT_EQ(Words(items.begin() + 2, items.end()),
              Words({"Beta", "émile", "Ölaf", "straße", "Zoë"}));
    // Case folding turns ß into ss, so the spelling with SS finds "straße". The accent in "zoë"
    // does count, and so "zoe" is not found.
    EXPECT_EQ(VLIBCSzListCaseFind(list, "STRASSE"), 5);
    EXPECT_EQ(VLIBCSzListCaseFind(list, "zoë"), 6);
    EXPECT_EQ(VLIBCSzListCaseFind(list, "zoe"), -1);
    EXPECT_EQ(VLIBCSzListCaseFind(list, "Alpha") / 2, 0);
    VLIBCSzListFree(list);
}

TEST(SzList, GrowthDoublesTheBlockAndKeepsEveryItem)
{
    VLIBSzList *list = VLIBCSzListAlloc(512);
    std::vector<int> sizes = {list->cbTotal};
    char word[32];
    for (int i = 0; i < 2000; i++) {
        snprintf(word, sizeof(word), "item%04d", i);
        ASSERT_EQ(VLIBCSzListPush(&list, word), i);
        if (list->cbTotal != sizes.back()) {
            sizes.push_back(list->cbTotal);
        }
        ASSERT_TRUE(ListAccountingHolds(list)) << i;
    }
    for (size_t k = 1; k < sizes.size(); k++) {
        EXPECT_EQ(sizes[k], 2 * sizes[k - 1]);
    }
    // With 8-byte pointers each item costs 8 + 9 = 17 bytes. 2000 of them need 34000, more than
    // 32768, so the last doubling ends at 65536.
    EXPECT_EQ(sizes.back(), 65536);
    for (int i = 0; i < 2000; i++) {
        snprintf(word, sizeof(word), "item%04d", i);
        ASSERT_STREQ(VLIBCSzListGet(list, i), word);
    }
    VLIBCSzListFree(list);
}

// An item of the list itself pushed back onto it while the block doubles
// (once or, far past the end, several times): the text is read before its
// block is freed.
// AddressSanitizer reports any read of the freed block.
TEST(SzList, PushingItsOwnItemWhileTheListGrows)
{
    for (int sortType : {0, 1, 16}) {
        SCOPED_TRACE(sortType);
        std::string big(400, 'q');
        VLIBSzList *list = ListOf({big, "b"}, sortType);
        ASSERT_EQ(list->cbTotal, 512);
        std::vector<std::string> want = ListItems(list);
        // Both rounds force a doubling: the 401 bytes do not fit beside the 403 in the 512-byte
        // block, nor a third time in the 1024-byte one.
        for (int round = 0; round < 2; round++) {
            int at = VLIBCSzListFind(list, big.c_str());
            // A plain find is refused on a Unicode-sorted list, so its -1 is replaced by the
            // result of the case-blind search.
            if (sortType == 16) {
                at = VLIBCSzListCaseFind(list, big.c_str());
            }
            ASSERT_GE(at, 0);
            int cbTotal = list->cbTotal;
            ASSERT_GE(VLIBCSzListPush(&list, VLIBCSzListGet(list, at)), 0);
            EXPECT_GT(list->cbTotal, cbTotal);
            want.push_back(big);
        }
        if (sortType != 0) {
            // Byte order serves for both sorted types here, because the words are lower-case ASCII
            // and the two orders agree on them.
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(ListItems(list), want);
        EXPECT_TRUE(ListAccountingHolds(list));
        VLIBCSzListFree(list);
    }
    // An insertion far past the end (gap entries cost a pointer each) that
    // doubles the block three times in one call.
    std::string big(400, 'q');
    VLIBSzList *list = ListOf({big});
    // 301 pointers of 8 bytes and two copies of the 401-byte string come to 3210 bytes plus the
    // header. That is too much for 2048, so the sizes go 512, 1024, 2048, 4096.
    ASSERT_EQ(VLIBCSzListInsert(&list, 300, VLIBCSzListGet(list, 0)), 300);
    EXPECT_EQ(list->cbTotal, 4096);
    EXPECT_STREQ(VLIBCSzListGet(list, 300), big.c_str());
    EXPECT_TRUE(ListAccountingHolds(list));
    VLIBCSzListFree(list);
}

TEST(SzList, ExpansionRepacksWithoutRemovedStringsAndKeepsGaps)
{
    VLIBSzList *list = VLIBCSzListAlloc(512);
    std::string big(300, 'z');
    VLIBCSzListPush(&list, "keep");
    VLIBCSzListPush(&list, big.c_str());
    VLIBCSzListInsert(&list, 4, "tail");                   // items 2 and 3 are gap entries
    EXPECT_STREQ(VLIBCSzListRemove(list, 1), big.c_str()); // still readable
    int before = ListStringBytes(list);
    // Removal took away only the pointer. The 301 bytes of the removed string still count as used,
    // and this is why the filler below does not fit.
    EXPECT_EQ(before, 5 + 301 + 5);
    std::string filler(200, 'f');
    VLIBCSzListPush(&list, filler.c_str()); // does not fit: the block doubles
    EXPECT_EQ(list->cbTotal, 1024);
    // Repacking copies just the strings that items still point to, so the 301 bytes are gone and
    // the filler's 201 are added.
    EXPECT_EQ(ListStringBytes(list), 5 + 5 + 201);
    EXPECT_TRUE(ListAccountingHolds(list));
    EXPECT_EQ(ListItems(list), Words({"keep", "", "", "tail", filler}));
    // The new block has its own pszEmpty. Gap entries must be pointed at it, since their old
    // address lies in the block that was given up.
    EXPECT_EQ(VLIBCSzListGet(list, 1), list->pszEmpty);
    EXPECT_EQ(VLIBCSzListGet(list, 2), list->pszEmpty);
    VLIBCSzListFree(list);
}

TEST(SzList, RemoveKeepsTheStringReadableAndGivesOnePointerBack)
{
    VLIBSzList *list = ListOf({"a", "b", "c", "d"});
    int cbFree = list->cbFree;
    char *removed = VLIBCSzListRemove(list, 1);
    EXPECT_STREQ(removed, "b");
    // One pointer's worth comes back, not the string's bytes; they stay in place, so the returned
    // text can be read until the block is repacked, emptied or freed.
    EXPECT_EQ(list->cbFree, cbFree + (int)sizeof(char *));
    EXPECT_STREQ(VLIBCSzListRemoveFirst(list), "a");
    EXPECT_STREQ(VLIBCSzListRemoveLast(list), "d");
    EXPECT_EQ(ListItems(list), Words({"c"}));
    EXPECT_STREQ(removed, "b");
    EXPECT_TRUE(ListAccountingHolds(list));

    // The label is set by hand to show that emptying the list keeps it, along with the block size,
    // while all string bytes become free again.
    list->sortType = 16;
    VLIBCSzListRemoveAll(list);
    EXPECT_EQ(list->nItem, 0);
    EXPECT_EQ(list->cbTotal, 512);
    EXPECT_EQ(list->sortType, 16);
    EXPECT_EQ(list->cbFree, 512 - (int)sizeof(VLIBSzList));
    EXPECT_TRUE(ListAccountingHolds(list));
    VLIBCSzListRemoveAll(nullptr);

    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListRemove(list, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_EQ(VLIBCSzListRemoveFirst(list), nullptr);
    EXPECT_EQ(VLIBCSzListRemoveLast(list), nullptr);
    EXPECT_EQ(VLIBCSzListRemoveLast(nullptr), nullptr);
    VLIBCSzListFree(list);
}

TEST(SzList, BadArgumentsAreRefusedWithTheParameterCode)
{
    VLIBSzList *list = ListOf({"a"});
    VLIBSzList *byte = ListOf({"a"}, 1);
    VLIBSzList *unicode = ListOf({"a"}, 16);
    VLIBSzList *none = nullptr;
    // The calls run while the table is being filled, in the order written, and only their outcomes
    // are kept. The lists must therefore exist before it.
    struct Case {
        const char *what;
        bool failed;
    } cases[] = {
        {"Get NULL", VLIBCSzListGet(nullptr, 0) == nullptr},
        {"Get -1", VLIBCSzListGet(list, -1) == nullptr},
        {"Get nItem", VLIBCSzListGet(list, 1) == nullptr},
        {"Find NULL list", VLIBCSzListFind(nullptr, "a") == -1},
        {"Find NULL text", VLIBCSzListFind(list, nullptr) == -1},
        {"Find on type 16", VLIBCSzListFind(unicode, "a") == -1},
        {"CaseFind on type 1", VLIBCSzListCaseFind(byte, "a") == -1},
        {"CaseFind NULL", VLIBCSzListCaseFind(unicode, nullptr) == -1},
        {"Insert NULL pointer", VLIBCSzListInsert(nullptr, 0, "a") == -1},
        {"Insert NULL list", VLIBCSzListInsert(&none, 0, "a") == -1},
        {"Insert NULL text", VLIBCSzListInsert(&list, 0, nullptr) == -1},
        {"Insert -1", VLIBCSzListInsert(&list, -1, "a") == -1},
        {"Push NULL list", VLIBCSzListPush(&none, "a") == -1},
        {"Remove past end", VLIBCSzListRemove(list, 1) == nullptr},
        {"Remove NULL", VLIBCSzListRemove(nullptr, 0) == nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.failed) << c.what;
    }
    VLIBC_ERR_SET(0);
    VLIBCSzListFind(unicode, "a");
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListFind(list, "zz"), -1); // absence sets no code
    EXPECT_EQ(VLIBCErrGet(), 0);
    // The refused inserts above were aimed at this list and must not have left an item or a gap
    // entry in it.
    EXPECT_EQ(ListItems(list), Words({"a"}));
    VLIBCSzListFree(list);
    VLIBCSzListFree(byte);
    VLIBCSzListFree(unicode);
}

TEST(SzList, HugeInsertIndexIsAMemoryRefusalNotAWrappedSize)
{
    VLIBSzList *list = ListOf({"a"});
    VLIBSzList *before = list;
    VLIBC_ERR_SET(0);
    // This index would need 0x80000000 items, one more than an int can count.
    EXPECT_EQ(VLIBCSzListInsert(&list, 0x7FFFFFFF, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_MEMORY);
    // 200000001 pointers of 8 bytes are about 1.6 billion bytes, which an int still holds.
    // Doubling from 512 does not reach that within an int, though: after 1073741824 comes
    // 2147483648.
    EXPECT_EQ(VLIBCSzListInsert(&list, 200000000, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_MEMORY);
    EXPECT_EQ(list, before);
    EXPECT_EQ(ListItems(list), Words({"a"}));
    VLIBCSzListFree(list);
}

TEST(SzList, Dump2StrJoinsOrFailsWithThePartialJoin)
{
    VLIBSzList *list = ListOf({"a", "b", "c"});
    char out[8];
    // The size includes the terminator, so 5 characters need exactly 6.
    EXPECT_EQ(VLIBCSzListDump2Str(list, ",", out, 6), 5);
    EXPECT_STREQ(out, "a,b,c");
    VLIBC_ERR_SET(0);
    // After "a,b" the next step needs a comma, "c" and a terminator, 6 bytes in all. The join
    // stops after the last whole item and leaves no separator hanging at the end.
    EXPECT_EQ(VLIBCSzListDump2Str(list, ",", out, 5), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_JOIN);
    EXPECT_STREQ(out, "a,b");
    EXPECT_EQ(VLIBCSzListDump2Str(list, "", out, 4), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(VLIBCSzListDump2Str(list, "--", out, 8), 7);
    EXPECT_STREQ(out, "a--b--c");
    EXPECT_EQ(VLIBCSzListDump2Str(list, ",", out, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_EQ(VLIBCSzListDump2Str(list, nullptr, out, 8), -1);
    VLIBCSzListRemoveAll(list);
    // The buffer is filled first, so that the empty string found afterwards must have been written
    // by the call.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(VLIBCSzListDump2Str(list, ",", out, 8), 0);
    EXPECT_STREQ(out, "");
    VLIBCSzListFree(list);
}

TEST(SzList, SortSortsOnlyUnsortedListsAndAlwaysRelabels)
{
    VLIBSzList *list = ListOf({"b", "C", "a"});
    // Byte order puts capitals first: "C" is 0x43 and "a" is 0x61.
    VLIBCSzListSort(list, 1);
    EXPECT_EQ(ListItems(list), Words({"C", "a", "b"}));
    EXPECT_EQ(list->sortType, 1);
    VLIBCSzListSort(list, 16); // relabelled, not sorted again
    EXPECT_EQ(ListItems(list), Words({"C", "a", "b"}));
    EXPECT_EQ(list->sortType, 16);
    // Label 0 makes the list count as unsorted again, without moving anything. The next push is
    // appended, and the sort to 16 after it really sorts.
    VLIBCSzListSort(list, 0);
    VLIBCSzListPush(&list, "A");
    EXPECT_EQ(ListItems(list), Words({"C", "a", "b", "A"}));
    VLIBCSzListSort(list, 16);
    Words items = ListItems(list);
    // "a" and "A" compare equal and may come in either order, so only the items after them are
    // checked.
    EXPECT_EQ(Words(items.begin() + 2, items.end()), Words({"b", "C"}));
    VLIBCSzListFree(list);
}

// Texts that are not UTF-8 cannot be compared; the sort must still see a
// consistent order: they go last, in byte order.
TEST(SzList, UnicodeSortWithInvalidTextsStaysConsistent)
{
    Words words;
    for (int i = 0; i < 300; i++) {
        char w[16];
        // 7919 shares no factor with 1000, so the 300 numbers are distinct and well mixed. Every
        // third text starts with the byte 0xFF, which UTF-8 never contains, giving 100 invalid
        // texts and 200 valid ones.
        snprintf(w, sizeof(w), i % 3 ? "w%03d" : "\xff%03d", (i * 7919) % 1000);
        words.push_back(w);
    }
    VLIBSzList *list = ListOf(words);
    VLIBCSzListSort(list, 16);
    Words items = ListItems(list);
    ASSERT_EQ(items.size(), words.size());
    auto firstBad = std::find_if(items.begin(), items.end(),
                                 [](const std::string &s) { return s[0] == '\xff'; });
    EXPECT_EQ(firstBad - items.begin(), 200);
    EXPECT_TRUE(std::is_sorted(firstBad, items.end()));
    // The valid texts are "w" and three digits, for which Unicode order and byte order are the
    // same.
    EXPECT_TRUE(std::is_sorted(items.begin(), firstBad));
    // Sorting both sides alike shows that no text was lost or doubled. It has to come after the
    // order checks, because it rearranges the items that firstBad points into.
    std::sort(words.begin(), words.end());
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, words);

    // A text that cannot be compared has no place in the sorted list: its
    // push fails and the list stays as it was.
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListPush(&list, "\xff"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_UNICODE);
    EXPECT_EQ(list->nItem, 300);
    VLIBCSzListFree(list);
}

TEST(SzList, FailedExpansionLeavesTheListAsItWas)
{
    SKIP_WITHOUT_ALLOC_FAIL();
    VLIBSzList *list = ListOf({"one", "two"});
    VLIBSzList *before = list;
    std::string big(600, 'b');
    VLIBC_ERR_SET(0);
    // 601 bytes cannot fit in a 512-byte block, so the push must ask for a new one, and that
    // request is the one made to fail.
    AllocFailAfter(0);
    int rc = VLIBCSzListPush(&list, big.c_str());
    AllocFailOff();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_MEMORY);
    // The old block is kept until the new one exists, so the caller's pointer and both items
    // survive the failure.
    EXPECT_EQ(list, before);
    EXPECT_EQ(ListItems(list), Words({"one", "two"}));
    EXPECT_TRUE(ListAccountingHolds(list));
    VLIBCSzListFree(list);
    AllocFailAfter(0);
    VLIBSzList *none = VLIBCSzListAlloc(0);
    AllocFailOff();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_MEMORY);
}
