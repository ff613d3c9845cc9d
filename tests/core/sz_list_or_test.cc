#include <gtest/gtest.h>

#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "sz_list_fixture.h"

using Words = std::vector<std::string>;

struct OrCase {
    const char *what;
    Words a;
    int typeA;
    Words b;
    int typeB;
    Words inPlace; // A afterwards, flags 0
    int typeInPlace;
    Words made; // the new list, flags 0x1000
    int typeMade;
};

// One row per pair of sort types, as the union defines each of them.
static const OrCase kOrCases[] = {
    {"unsorted, unsorted: repeated items of B once in place",
     {},
     0,
     {"k1", "k2", "k1"},
     0,
     {"k1", "k2"},
     0,
     {"k1", "k2", "k1"},
     0},
    {"unsorted, unsorted: only what A lacks",
     {"x", "k1"},
     0,
     {"k1", "y"},
     0,
     {"x", "k1", "y"},
     0,
     {"x", "k1", "y"},
     0},
    {"unsorted, sorted",
     {"x", "b", "y"},
     0,
     {"a", "b", "c"},
     1,
     {"x", "y", "a", "b", "c"},
     0,
     {"a", "b", "c", "x", "y"},
     0},
    {"sorted, unsorted",
     {"a", "c"},
     1,
     {"d", "a", "b"},
     0,
     {"a", "b", "c", "d"},
     1,
     {"a", "c", "d", "b"},
     0},
    {"sorted alike", {"a", "c"}, 1, {"b", "c"}, 1, {"a", "b", "c"}, 1, {"a", "b", "c"}, 1},
    {"sorted alike, A exhausted first",
     {"a"},
     1,
     {"a", "m", "z"},
     1,
     {"a", "m", "z"},
     1,
     {"a", "m", "z"},
     1},
    {"sorted alike, B exhausted first",
     {"a", "m", "z"},
     1,
     {"b"},
     1,
     {"a", "b", "m", "z"},
     1,
     {"a", "b", "m", "z"},
     1},
    {"Unicode sorted alike",
     {"apfel", "Zebra"},
     16,
     {"APFEL", "birne"},
     16,
     {"apfel", "birne", "Zebra"},
     16,
     {"apfel", "birne", "Zebra"},
     16},
    {"unsorted, Unicode sorted",
     {"Ärger", "ende"},
     0,
     {"ÄRGER", "zorn"},
     16,
     {"ende", "ÄRGER", "zorn"},
     0,
     {"ÄRGER", "zorn", "ende"},
     0},
};

TEST(SzListOr, EachPairOfSortTypesInPlaceAndIntoANewList)
{
    for (const OrCase &c : kOrCases) {
        SCOPED_TRACE(c.what);
        VLIBSzList *a = ListOf(c.a, c.typeA);
        VLIBSzList *b = ListOf(c.b, c.typeB);
        VLIBSzList *made = VLIBCSzListOr(&a, b, VLIBC_SZLIST_OR_NEW);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(ListItems(made), c.made);
        EXPECT_EQ(made->sortType, c.typeMade);
        EXPECT_EQ(ListItems(a), c.a); // A untouched
        EXPECT_EQ(ListItems(b), c.b);
        EXPECT_TRUE(ListAccountingHolds(made));
        VLIBCSzListFree(made);

        EXPECT_EQ(VLIBCSzListOr(&a, b, 0), a);
        EXPECT_EQ(ListItems(a), c.inPlace);
        EXPECT_EQ(a->sortType, c.typeInPlace);
        EXPECT_TRUE(ListAccountingHolds(a));
        VLIBCSzListFree(a);
        VLIBCSzListFree(b);
    }
}

// Pushes onto A move its block many times during the walk; the caller's
// pointer must follow and the result must hold every item (under ASan a walk
// through saved pointers of the old block is caught at once).
TEST(SzListOr, InPlaceUnionFollowsTheMovingBlock)
{
    for (auto [typeA, typeB] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
        SCOPED_TRACE(testing::Message() << typeA << "," << typeB);
        Words odd, even, all;
        for (int i = 0; i < 400; i++) {
            char w[40];
            snprintf(w, sizeof(w), "name-with-some-length-%03d", i);
            (i % 2 ? odd : even).push_back(w);
            all.push_back(w);
        }
        VLIBSzList *a = ListOf(even, typeA);
        VLIBSzList *b = ListOf(all, typeB);
        int cbBefore = a->cbTotal;
        VLIBSzList *r = VLIBCSzListOr(&a, b, 0);
        ASSERT_EQ(r, a);
        EXPECT_GE(a->cbTotal, 2 * cbBefore);
        Words got = ListItems(a);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, all);
        EXPECT_TRUE(ListAccountingHolds(a));
        VLIBCSzListFree(a);
        VLIBCSzListFree(b);
    }
}

TEST(SzListOr, GapEntriesOfBothListsAreLeftOut)
{
    VLIBSzList *a = VLIBCSzListAlloc(0);
    VLIBCSzListInsert(&a, 2, "a");
    VLIBSzList *b = VLIBCSzListAlloc(0);
    VLIBCSzListInsert(&b, 1, "b");
    VLIBSzList *made = VLIBCSzListOr(&a, b, VLIBC_SZLIST_OR_NEW);
    EXPECT_EQ(ListItems(made), Words({"a", "b"}));
    EXPECT_EQ(VLIBCSzListOr(&a, b, 0), a);
    EXPECT_EQ(ListItems(a), Words({"a", "b"}));
    VLIBCSzListFree(made);
    VLIBCSzListFree(a);
    VLIBCSzListFree(b);
}

TEST(SzListOr, RefusalsAndFailures)
{
    VLIBSzList *byte = ListOf({"a"}, 1);
    VLIBSzList *unicode = ListOf({"a"}, 16);
    VLIBSzList *none = nullptr;
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListOr(&byte, unicode, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListOr(&none, unicode, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListOr(&byte, nullptr, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListOr(&byte, byte, 0x20), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);

    // An unknown sort type ends the call without a code.
    VLIBSzList *odd = ListOf({"a"});
    VLIBCSzListSort(odd, 17);
    VLIBSzList *plain = ListOf({"b"});
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzListOr(&plain, odd, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0);

    // A Unicode comparison error ends the call; in place A keeps what was
    // merged so far (nothing: the first comparison fails) and stays
    // relabelled unsorted. (A sorted push of the invalid text fails, so the
    // list is labelled after it was filled.)
    VLIBSzList *a = ListOf({"\xff", "a"});
    a->sortType = 16;
    VLIBSzList *b = ListOf({"b"}, 16);
    EXPECT_EQ(VLIBCSzListOr(&a, b, VLIBC_SZLIST_OR_NEW), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_UNICODE);
    EXPECT_EQ(VLIBCSzListOr(&a, b, 0), nullptr);
    EXPECT_EQ(ListItems(a), Words({"\xff", "a"}));
    EXPECT_EQ(a->sortType, 0);

    // A list united with itself in place is itself.
    VLIBSzList *self = ListOf({"x", "y"});
    EXPECT_EQ(VLIBCSzListOr(&self, self, 0), self);
    EXPECT_EQ(ListItems(self), Words({"x", "y"}));

    for (VLIBSzList *l : {byte, unicode, odd, plain, a, b, self}) {
        VLIBCSzListFree(l);
    }
}
