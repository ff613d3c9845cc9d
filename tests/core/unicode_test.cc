/*
 * Checks the case-insensitive comparison of UTF-8 strings and the upper-casing of UTF-8 and UTF-16
 * text, together with the error codes that failures leave. A comparison answers -1, 0 or 1, and -2
 * stands for failure; upper-casing answers a length, or -1. Because the error code outlives the
 * call that set it, tests reset it before provoking a failure. The last test repeats two of the
 * calls while memory allocation is made to fail.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unicode/ustring.h>

#include "alloc_fail.h"
#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

TEST(Unicode, CaseInsensitiveOrderAcrossScripts)
{
    struct {
        const char *a;
        const char *b;
        int want;
    } cases[] = {
        {"abc", "ABC", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"αβγ", "ΑΒΓ", 0},        // Greek
        {"привет", "ПРИВЕТ", 0},  // Cyrillic
        {"straße", "STRASSE", 0}, // sharp s upper-cases to SS
        {"Straße", "strasse", 0},
        {"é", "E", 1}, // accents still count
        {"émile", "Ölaf", -1},
        {"zoë", "Zoe", 1},
        {"ΐ", "Ϊ́", 0}, // one unit upper-cases to three
        {"", "", 0},
        {"", "a", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.want) << c.a << " / " << c.b;
    }
    // Both calls must give the same pointer: the collator is shared, so a caller must not treat it
    // as its own copy.
    EXPECT_EQ(VLIBCUnicodeOpenCollator(), VLIBCUnicodeOpenCollator());
    EXPECT_NE(VLIBCUnicodeOpenCollator(), nullptr);
}

TEST(Unicode, CompareRefusesNullAndInvalidUTF8)
{
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp("a", nullptr), -2);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    // Four ways to be invalid: a byte UTF-8 never uses, a lead byte at the end of the string, a
    // lead byte without its continuation, and an encoded surrogate.
    for (const char *bad : {"\xff", "ab\xc3", "\xc3\x28", "\xed\xa0\x80"}) {
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp("a", bad), -2) << bad;
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_UNICODE);
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(bad, "a"), -2);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_UNICODE);
    }
}

TEST(Unicode, UTF8UpperCopiesSizesOrEmptiesTheOutput)
{
    char out[16];
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", out, sizeof(out)), 7);
    EXPECT_STREQ(out, "STRASSE");
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("Ärger ß", out, sizeof(out)), 9);
    EXPECT_STREQ(out, "ÄRGER SS");
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", out, 8), 7);
    EXPECT_STREQ(out, "STRASSE");
    memset(out, 'x', sizeof(out));
    // The result still tells the length needed, 7 without the NUL, so a return above 0 does not
    // prove that out holds text. Size 8 fits; size 7 empties out.
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", out, 7), 7); // one byte short
    EXPECT_STREQ(out, "");
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", nullptr, 0), 7);
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("straße", out, 0), 7);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");

    struct {
        const char *src;
        char *out;
        int size;
        int code;
    } bad[] = {
        {nullptr, out, 16, VLIBC_ERR_PARAM},
        {"a", out, -1, VLIBC_ERR_PARAM},
        {"a", nullptr, 4, VLIBC_ERR_PARAM},
        {"a\xff", out, 16, VLIBC_ERR_UNICODE},
    };
    for (const auto &c : bad) {
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.src, c.out, c.size), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
}

TEST(Unicode, UTF16UpperGrowsTheBufferWhenTheResultDoesNotFit)
{
    const UChar sharpS[] = {0x00DF, 0};
    UChar *dest = (UChar *)malloc(2 * sizeof(UChar));
    // "SS" fills the two units exactly and leaves no room for the NUL.
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(sharpS, &dest, 2), 2);
    EXPECT_EQ(dest[0], u'S');
    EXPECT_EQ(dest[1], u'S');
    EXPECT_EQ(dest[2], 0);
    const UChar greek[] = {0x0390, 0x00DF, 0}; // three units + two units
    // The buffer pointer goes in by address because growing may replace the block. Five units come
    // out of a stated room of 3, so the NUL lands at index 5.
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(greek, &dest, 3), 5);
    EXPECT_EQ(dest[5], 0);
    free(dest);

    UChar *one = (UChar *)malloc(sizeof(UChar));
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(nullptr, &one, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(sharpS, nullptr, 1), -1);
    EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(sharpS, &one, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    free(one);
}

TEST(Unicode, MemoryShortageGivesTheMemoryCode)
{
    SKIP_WITHOUT_ALLOC_FAIL();
    // Opened before the shortage, so that the loop meets only the allocations of the two calls
    // themselves.
    ASSERT_NE(VLIBCUnicodeOpenCollator(), nullptr);
    char out[8];
    for (int ok = 0; ok < 3; ok++) {
        VLIBC_ERR_SET(0);
        AllocFailAfter(ok);
        int cmp = VLIBCUnicodeUTF8StrCaseCmp("abc", "abd");
        int upper = VLIBCUnicodeUTF8StrUpper("abc", out, sizeof(out));
        // Allocation has to work again before the checks, since gtest allocates when it reports a
        // failure.
        AllocFailOff();
        EXPECT_EQ(cmp, -2) << ok;
        EXPECT_EQ(upper, -1) << ok;
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_MEMORY) << ok;
    }
}
