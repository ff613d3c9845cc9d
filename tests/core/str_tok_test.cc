/*
 * Checks the splitters that append pieces of a text to a string list: one drops empty fields, one
 * keeps them, and one cuts a key=value line into two trimmed items. The list is handed over by
 * address because storing an item can move its block, so a test reads it back through the same
 * variable afterwards. Each table row works on fresh lists and frees them at its end.
 */
#include <gtest/gtest.h>

#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "sz_list_fixture.h"

using Words = std::vector<std::string>;

TEST(StrTok, TokEmptyTokensPassedOverSepKeepsThem)
{
    struct {
        const char *text;
        const char *delims;
        Words tok;
        Words sep;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
        {"one two\tthree", " \t", {"one", "two", "three"}, {"one", "two", "three"}},
        {"x,y,", ",", {"x", "y"}, {"x", "y", ""}},
        {"", ",", {}, {""}},
        {"abc", "", {"abc"}, {"abc"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        VLIBSzList *tok = VLIBCSzListAlloc(0);
        // The list already holds one item, which shows that fields are appended and that the count
        // covers new ones alone: "a,,b" returns 3 while the list then has 4 items.
        VLIBSzList *sep = ListOf({"before"});
        EXPECT_EQ(VLIBCStrTok(c.text, c.delims, &tok), (int)c.tok.size());
        EXPECT_EQ(VLIBCStrSep(c.text, c.delims, &sep), (int)c.sep.size());
        EXPECT_EQ(ListItems(tok), c.tok);
        Words sepItems = ListItems(sep);
        EXPECT_EQ(Words(sepItems.begin() + 1, sepItems.end()), c.sep);
        VLIBCSzListFree(tok);
        VLIBCSzListFree(sep);
    }
}

TEST(StrTok, BadArgumentsAndGrowth)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    VLIBSzList *none = nullptr;
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCStrTok(nullptr, ",", &list), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_EQ(VLIBCStrSep("a", nullptr, &list), -1);
    EXPECT_EQ(VLIBCStrSep("a", ",", nullptr), -1);
    EXPECT_EQ(VLIBCStrTok("a", ",", &none), -1);

    std::string text;
    for (int i = 0; i < 500; i++) {
        text += "token" + std::to_string(i) + ",";
    }
    const std::string copy = text;
    // The text ends in a comma, yet the count is 500 and not 501, because the empty last token is
    // dropped.
    EXPECT_EQ(VLIBCStrTok(text.c_str(), ",", &list), 500);
    EXPECT_EQ(text, copy); // the caller's text is not changed
    EXPECT_STREQ(VLIBCSzListGet(list, 499), "token499");
    VLIBCSzListFree(list);
}

TEST(StrTok, SepPairSplitsAtTheFirstEqualsAndTrimsBothHalves)
{
    // Only the first = splits, so later ones stay in the value. An empty value is accepted, but an
    // empty key or a missing = gives -1 and stores nothing.
    struct {
        const char *text;
        int rc;
        Words items;
    } cases[] = {
        {"k = \"v=1\"", 0, {"k", "v=1"}},
        {" key\t=value \n", 0, {"key", "value"}},
        {"\"quoted key\"=", 0, {"quoted key", ""}},
        {"a==b", 0, {"a", "=b"}},
        {"=v", -1, {}},
        {"  = v", -1, {}},
        {"kv", -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        VLIBSzList *list = VLIBCSzListAlloc(0);
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCStrSepPair(c.text, &list), c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
        }
        Words items = ListItems(list);
        // An empty value stored first in its block reads as a gap entry: still "".
        EXPECT_EQ(items, c.items);
        VLIBCSzListFree(list);
    }
    VLIBSzList *none = nullptr;
    EXPECT_EQ(VLIBCStrSepPair(nullptr, &none), -1);
    EXPECT_EQ(VLIBCStrSepPair("a=b", &none), -1);
    EXPECT_EQ(VLIBCStrSepPair("a=b", nullptr), -1);
}
