/*
 * Checks the string routines for trimming, splitting, lower case and replacing, a line reader that
 * copes with interrupted reads, the appending error log and the build banner. The trim and replace
 * tables run each row in place and into a separate buffer, because the input must survive only in
 * the second case. Failing reads come from a custom stdio stream and failing writes from device
 * files, while the banner is caught by pointing descriptor 1 at a temporary file.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "tests/support/files.h"

namespace {

using namespace vemotest;

struct TrimCase {
    const char *input;
    const char *expected;
};

TEST(StrTrimSpace, BlanksThenOnePairOfQuotes)
{
    // Blanks go first, then the quotes, and nothing is trimmed after that: the quoted " x " keeps
    // its inner blanks and returns 3.
    const TrimCase cases[] = {
        {"  \"a b\" \n", "a b"},
        {"\"\"", ""},
        {"\"a", "\"a"},
        {"\" x \"", " x "},
        {"\t\r\n ", ""},
        {"", ""},
        {"\va\f", "\va\f"},      // vertical tab and form feed are no blanks
        {"\"\"x\"\"", "\"x\""},  // only one pair goes
        {"\"", "\""},            // one quote is not a pair
        {" \"a\" b", "\"a\" b"}, // must both begin and end with a quote
    };
    for (const TrimCase &c : cases) {
        char in[64];
        char out[64];
        snprintf(in, sizeof in, "%s", c.input);
        // The filler makes a missing terminating NUL show up in the comparison.
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(VLIBCStrTrimSpace(in, out), static_cast<int>(strlen(c.expected))) << c.input;
        EXPECT_STREQ(out, c.expected) << c.input;
        EXPECT_STREQ(in, c.input) << "input kept when an output is given";
        // In place, with NULL and with the input itself as output.
        EXPECT_EQ(VLIBCStrTrimSpace(in, nullptr), static_cast<int>(strlen(c.expected)));
        EXPECT_STREQ(in, c.expected) << c.input;
        // The call with NULL has trimmed the buffer itself, so it is filled again for the next
        // form.
        snprintf(in, sizeof in, "%s", c.input);
        EXPECT_EQ(VLIBCStrTrimSpace(in, in), static_cast<int>(strlen(c.expected)));
        EXPECT_STREQ(in, c.expected) << c.input;
    }
}

TEST(StrTrim, CharacterSetAndNoQuoteRule)
{
    char text[] = "xx\"ab\"yx";
    char out[16];
    // The set has no order: two x go on the left, y and x on the right, and the 4 characters left
    // include the quotes, which this routine never removes.
    EXPECT_EQ(VLIBCStrTrim(text, out, "xy"), 4);
    EXPECT_STREQ(out, "\"ab\"");
    char blanks[] = " \t\"q\"\r\n";
    // NULL as output works in place, and NULL as set stands for the blanks.
    EXPECT_EQ(VLIBCStrTrim(blanks, nullptr, nullptr), 3);
    EXPECT_STREQ(blanks, "\"q\"");
}

TEST(StrTrim, RefusesNullAndAnOutputInsideTheInput)
{
    char text[] = " abc ";
    char out[8];
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCStrTrimSpace(nullptr, out), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBCErrSet(0, nullptr, 0);
    // An output that starts within the input would overwrite text still to be read; the start
    // itself is allowed, as the in-place rows show.
    EXPECT_EQ(VLIBCStrTrimSpace(text, text + 2), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCStrTrim(text, text + strlen(text), nullptr), -1); // at its NUL
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_STREQ(text, " abc ");
    // Just after the terminating NUL is another buffer.
    char joined[16] = " ab";
    // " ab" and its NUL fill the indexes 0 to 3, so 4 is the first byte outside the input.
    EXPECT_EQ(VLIBCStrTrimSpace(joined, joined + 4), 2);
    EXPECT_STREQ(joined + 4, "ab");
}

TEST(StrSepNonEmpty, PassesOverEmptyTokens)
{
    char text[] = ",,a,,b,";
    char *cursor = text;
    EXPECT_STREQ(VLIBCStrSepNonEmpty(&cursor, ","), "a");
    EXPECT_STREQ(VLIBCStrSepNonEmpty(&cursor, ","), "b");
    // What follows the last comma is an empty token, so it is passed over and the text is at its
    // end. Asking again gives NULL once more.
    EXPECT_EQ(VLIBCStrSepNonEmpty(&cursor, ","), nullptr);
    EXPECT_EQ(VLIBCStrSepNonEmpty(&cursor, ","), nullptr);
    char *nullCursor = nullptr;
    EXPECT_EQ(VLIBCStrSepNonEmpty(&nullCursor, ","), nullptr);
    EXPECT_EQ(VLIBCStrSepNonEmpty(nullptr, ","), nullptr);
    // Points at text again, so that the missing separator is the only thing wrong.
    cursor = text;
    EXPECT_EQ(VLIBCStrSepNonEmpty(&cursor, nullptr), nullptr);
}

TEST(StrCaseLower, InPlaceIntoOutputAndShortOutput)
{
    char text[] = "AbC\xC4";
    char out[8];
    // The size counts the NUL: 4 bytes of text need 5, and 4 is one short. Success returns the
    // buffer that was written, here out and further down text itself.
    EXPECT_EQ(VLIBCStrCaseLower(text, 0, out, 5), out);
    EXPECT_STREQ(out, "abc\xC4"); // per byte, C locale: non-ASCII bytes stay
    EXPECT_EQ(VLIBCStrCaseLower(text, 0, out, 4), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER);
    EXPECT_EQ(VLIBCStrCaseLower(text, 0, nullptr, 0), text);
    EXPECT_STREQ(text, "abc\xC4");
    EXPECT_EQ(VLIBCStrCaseLower(nullptr, 0, out, 8), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    // A negative size is a bad parameter, not a short buffer; in place the
    // size is ignored.
    EXPECT_EQ(VLIBCStrCaseLower(text, 0, out, -1), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_EQ(VLIBCStrCaseLower(text, 0, nullptr, -1), text);
}

struct ReplaceCase {
    const char *text;
    const char *oldText;
    const char *newText;
    int size;
    int expected;
    const char *result; // text afterwards (or output when replaced into one)
    int code;           // error code for -1
};

// The needed size is the text less the old part plus the new part plus the NUL, whether or not the
// old part occurs: "xaxa" with "bb" for "a" needs 4 - 1 + 2 + 1 = 6, so 5 fails. The result is 1
// for a replacement, 0 when nothing was found and -1 for an error.
TEST(StrReplace, FirstOccurrenceAndSizeCheckedFirst)
{
    const ReplaceCase cases[] = {
        {"xaxa", "a", "bb", 6, 1, "xbbxa", 0},
        {"xaxa", "a", "bb", 5, -1, "xaxa", VLIBC_ERR_BUFFER},
        {"xyz", "q", "r", 3, -1, "xyz", VLIBC_ERR_BUFFER}, // one short although "q" is absent
        {"xyz", "q", "r", 4, 0, "xyz", 0},
        {"abcabc", "bc", "", 5, 1, "aabc", 0}, // shrinking
        {"abc", "", "X", 5, 1, "Xabc", 0},     // an empty old text is found at once
        {"abc", "abc", "longer", 7, 1, "longer", 0},
    };
    for (const ReplaceCase &c : cases) {
        // Larger than any size in the table, so the limit under test is the size passed in.
        char inPlace[32];
        snprintf(inPlace, sizeof inPlace, "%s", c.text);
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCStrReplace(inPlace, c.oldText, c.newText, nullptr, c.size), c.expected)
            << c.text;
        EXPECT_STREQ(inPlace, c.result) << c.text;
        EXPECT_EQ(VLIBCErrGet(), c.code) << c.text;

        char text[32];
        char out[32];
        snprintf(text, sizeof text, "%s", c.text);
        snprintf(out, sizeof out, "untouched");
        EXPECT_EQ(VLIBCStrReplace(text, c.oldText, c.newText, out, c.size), c.expected) << c.text;
        EXPECT_STREQ(text, c.text);
        // The output is written only when something was replaced. After a 0 it holds no copy of
        // the text, so a caller has to go on with the input.
        EXPECT_STREQ(out, c.expected == 1 ? c.result : "untouched") << c.text;
    }
    char text[] = "a";
    EXPECT_EQ(VLIBCStrReplace(text, nullptr, "b", nullptr, 2), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
}

// A stream whose reads fail with EINTR a chosen number of times.
struct FlakyReader {
    // Reads still to fail; the data is served once this has come down to 0.
    int failures;
    int reads = 0;
    // Not copied, so it must outlive the stream.
    const char *data;
    bool served = false;
};

// Follows the contract of a stdio cookie reader: -1 with errno set for an error, 0 for end of
// file, otherwise the number of bytes.
ssize_t FlakyRead(void *cookie, char *buf, size_t size)
{
    auto *r = static_cast<FlakyReader *>(cookie);
    r->reads++;
    if (r->failures > 0) {
        r->failures--;
        errno = EINTR;
        return -1;
    }
    if (r->served) {
        return 0;
    }
    r->served = true;
    // Anything beyond size would be lost, as the data counts as served after one read.
    size_t n = strlen(r->data) < size ? strlen(r->data) : size;
    memcpy(buf, r->data, n);
    return static_cast<ssize_t>(n);
}

// The stream keeps a pointer to the reader, which must therefore outlive it. Without a close
// function fclose leaves the reader alone.
FILE *OpenFlaky(FlakyReader *r)
{
    cookie_io_functions_t io = {FlakyRead, nullptr, nullptr, nullptr};
    return fopencookie(r, "r", io);
}

TEST(ProcFgets, RetriesInterruptedReadsThreeCallsAtMost)
{
    char line[16];
    // Reads 1 and 2 fail with EINTR and read 3 delivers the line, within the limit of three.
    FlakyReader twice{2, 0, "hi\n"};
    FILE *fp = OpenFlaky(&twice);
    errno = 1234;
    EXPECT_STREQ(VLIBCProcFgets(line, sizeof line, fp), "hi\n");
    // The reader has set errno to EINTR twice, so the caller's value must have been put back.
    EXPECT_EQ(errno, 1234);
    fclose(fp);

    // Three failures use up the three tries, so the line is never fetched although a fourth read
    // would bring it.
    FlakyReader always{3, 0, "late\n"};
    fp = OpenFlaky(&always);
    errno = 1234;
    EXPECT_EQ(VLIBCProcFgets(line, sizeof line, fp), nullptr);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(always.reads, 3);
    fclose(fp);

    EXPECT_EQ(VLIBCProcFgets(line, 0, stdin), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_EQ(VLIBCProcFgets(line, sizeof line, nullptr), nullptr);
}

using ErrorLogSet = TempDirTest;

TEST_F(ErrorLogSet, AppendsLinesAndCreatesTheFile)
{
    std::string path = Path("log");
    EXPECT_EQ(VLIBCErrorLogSet(path.c_str(), "one"), 0);
    EXPECT_EQ(VLIBCErrorLogSet(path.c_str(), "two"), 0);
    // The texts are passed without a newline; the routine adds one to each.
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
}

TEST_F(ErrorLogSet, EveryFailureIsReported)
{
    // The rows follow the stages of a call: arguments, opening, flushing, syncing. Since a failed
    // sync counts as an error, 0 means more than a finished write. The last two stages share one
    // code.
    struct {
        const char *path;
        const char *text;
        int code;
    } cases[] = {
        {nullptr, "x", VLIBC_ERR_PARAM},
        {"/tmp/x", nullptr, VLIBC_ERR_PARAM},
        {"/nonexistent-dir/log", "x", VLIBC_ERR_OPEN},
        {"/dev/full", "x", VLIBC_ERR_WRITE}, // the flush fails: no space
        {"/dev/null", "x", VLIBC_ERR_WRITE}, // written, but it cannot be synced
    };
    for (const auto &c : cases) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCErrorLogSet(c.path, c.text), -1) << (c.path ? c.path : "NULL");
        EXPECT_EQ(VLIBCErrGet(), c.code) << (c.path ? c.path : "NULL");
    }
}

// Returns what the banner prints to standard output, at most 256 bytes, or an empty string if
// nothing was written or read.
std::string CaptureBanner(const char *date)
{
    // Text still buffered from before would otherwise land in the file.
    fflush(stdout);
    char tmpl[] = "/tmp/banner.XXXXXX";
    int fd = mkstemp(tmpl);
    int saved = dup(1);
    dup2(fd, 1);
    VLIBIBuildBannerPrint(date);
    // Has to happen before descriptor 1 is restored, or the banner would go to the real output and
    // the file stay empty.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out(256, '\0');
    // Reads from offset 0 explicitly, since fd shares its file position with descriptor 1, which
    // the banner has moved to the end.
    ssize_t n = pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    close(fd);
    unlink(tmpl);
    return out;
}

TEST(BuildBanner, YearOfTheBuildDateBetweenTheTwoTexts)
{
    std::string line = CaptureBanner("Mar 21 2023");
    // 19 characters of text, 4 of the year, 36 of text and the newline make 60, which puts the
    // year at index 19.
    ASSERT_EQ(line.size(), 19u + 4u + 36u + 1u);
    EXPECT_EQ(line.substr(19, 4), "2023");
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The compiler's date pads a one-digit day with a blank.
    EXPECT_EQ(CaptureBanner("Mar  1 2024").substr(19, 4), "2024");
    // A date too short to hold a year prints nothing, not even the newline.
    EXPECT_EQ(CaptureBanner("Mar21"), "");
    EXPECT_EQ(CaptureBanner(""), "");
}

} // namespace
