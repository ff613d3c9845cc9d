// The regular-expression match of the disk databases: model keys as they
// stand in the databases match as the C library matches them, patterns that
// cost the C library's engine seconds, gigabytes or its stack are answered
// or refused, and a refused pattern matches nothing and is logged once.
#include <gtest/gtest.h>
#include <regex.h>

#include <string>

#include "disk/str_regex_match_internal.h"
#include "disk/vemo_disk.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"

namespace {

const int kCompat = REG_EXTENDED | REG_ICASE;
const char *const kModel = "WDC WD40EFRX-68N32N0";
const std::string kA1004(1004, 'a');

// x wrapped d times in "( ... )?".
std::string Nested(const char *szX, int d)
{
    std::string s(static_cast<size_t>(d), '(');
    s.append(szX);
    for (int i = 0; i < d; ++i) {
        s.append(")?");
    }
    return s;
}

std::string Times(const char *sz, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.append(sz);
    }
    return s;
}

// What the C library says of a pattern it compiles in no time.
int CLibraryMatch(const std::string &pattern, const char *szText, int compileFlags, int execFlags,
                  int isWhole)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), compileFlags) != 0) {
        return 0;
    }
    regmatch_t m[1];
    int match = 0;
    if (regexec(&re, szText, 1, m, execFlags) == 0) {
        match =
            !isWhole || (m[0].rm_so == 0 && m[0].rm_eo == static_cast<regoff_t>(strlen(szText)));
    }
    regfree(&re);
    return match;
}

struct Case {
    std::string pattern;
    const char *text;
    int flags;
    int match;
    int execFlags = 0;
    int isWhole = 0;
};

// The match's answer on one case, which it refuses or takes as told.
void CaseCheck(const Case &c, int isRefused)
{
    SCOPED_TRACE(c.pattern.substr(0, 80) + " on " + c.text);
    EXPECT_EQ(VEMOIStrRegexIsRefused(c.pattern.c_str(), c.flags, c.execFlags), isRefused);
    EXPECT_EQ(VEMOStrRegexMatch(c.text, c.pattern.c_str(), c.flags, c.execFlags, c.isWhole),
              isRefused ? 0 : c.match);
}

// Taken, and answered as the C library answers.
TEST(StrRegexMatch, KeysMatchAsTheCLibraryMatchesThem)
{
    const std::string models20 =
        "WDC WD40EFRX-68N32N0|WDC WD60EFRX-68L0BN1|WDC WD80EFZX-68UW8N0|WDC WD101EFAX-68LDBN0|"
        "WDC WD40EFZX-68AWUN0|ST4000VN008-2DR166|ST6000VN001-2BB186|ST8000VN004-2M2101|"
        "ST10000VN0008-2PJ103|ST12000VN0008-2YS101|TOSHIBA MG04ACA400E|TOSHIBA MG06ACA800E|"
        "TOSHIBA MG07ACA14TE|TOSHIBA MG08ACA16TE|HGST HUS726T4TALA6L4|HGST HUH721008ALE600|"
        "VEMO HAT5300-4T|VEMO HAT5300-8T|VEMO HAT5310-8T|VEMO HAT5310-16T";
    const std::string toshiba =
        "^(TOSHIBA |TOSHIBA-TR |KIOXIA )?MG0[4-9]ACA[0-9]{2}[0-9T]E[AY]?(-[0-9A-Z]{7})?$";
    const std::string wd40 = "^WDC WD40EFRX(-68N32N0|-68WT0N0|-68AX9N0|-68LDBN0)?$";
    const std::string seagate = "^ST4000VN008$|^ST6000VN001$|^ST8000VN004$";
    const Case cases[] = {
        // Keys as the databases hold them.
        {"WD40EFRX", kModel, REG_EXTENDED, 1},
        {"WD40EFRX", "wdc wd40efrx-68n32n0", REG_EXTENDED, 0},
        {"^HAS53[0-9]{2}-8T$", "has5310-8t", kCompat, 1},
        {"^ST[0-9]+NM[0-9]{4}[A-Z]?$", "ST4000NM0035", kCompat, 1},
        {"^(HAT5300|HAT5310)-(4|8|12|16)T", "HAT5310-16T", kCompat, 1},
        {"WD[[:digit:]]{2,3}E[FZ][AR]X", "WDC WD101EFAX-68LDBN0", kCompat, 1},
        {"ST.+", "ST8000VN004-2M2101", REG_EXTENDED, 1},
        {"E10M20", "E10M20-T1", REG_EXTENDED, 1},
        // Keys that a bound on the pattern's shape refused.
        {models20, "WDC WD101EFAX-68LDBN0", kCompat, 1},
        {models20, "WDC WD102EFAX-68LDBN0", kCompat, 0},
        {"^(" + models20 + ")$", "vemo hat5310-16t", kCompat, 1},
        {"^(" + models20 + ")$", "VEMO HAT5310-16TB", kCompat, 0},
        {toshiba, "TOSHIBA MG07ACA14TE", kCompat, 1},
        {toshiba, "KIOXIA MG09ACA18TEY-1234ABC", kCompat, 1},
        {toshiba, "TOSHIBA MG03ACA400E", kCompat, 0},
        {wd40, kModel, kCompat, 1},
        {wd40, "WDC WD40EFRX", kCompat, 1},
        {wd40, "WDC WD40EFRX-68N32N1", kCompat, 0},
        {seagate, "ST8000VN004", kCompat, 1},
        {seagate, "ST8000VN0040", kCompat, 0},
        {"^.{0,32}EFRX", kModel, kCompat, 1},
        {"^.{0,3}EFRX", kModel, kCompat, 0},
        {"WD40E+++++++++FRX", kModel, kCompat, 1},
        {"WD40E{1,252}", kModel, kCompat, 1},
        {"[" + std::string(1022, 'x') + "]", "x", REG_EXTENDED, 1}, // 1024 bytes
        // Read as the C library reads them, where RE2's own syntax differs.
        {"WD\\+{1,254}", "WD+", REG_EXTENDED, 1},
        {"[\\d]", "\\", REG_EXTENDED, 1}, // a backslash in brackets is one
        {"[\\d]", "7", REG_EXTENDED, 0},
        {"\\n", "n", REG_EXTENDED, 1},
        {"\\n", "\n", REG_EXTENDED, 0},
        {"^a{,2}$", "aa", REG_EXTENDED, 1},
        {"^a{,2}$", "aaa", REG_EXTENDED, 0},
        {"a)", "a)", REG_EXTENDED, 1},
        {"]}", "]}", REG_EXTENDED, 1},
        {"^\\s$", "\v", REG_EXTENDED, 1},
        {"^\\w+\\W", "WD_40-", REG_EXTENDED, 1},
        {"a.b", "a\nb", REG_EXTENDED, 1},
        {"^[^x]$", "\n", REG_EXTENDED, 1},
        {"[[:upper:]]", "wd", kCompat, 1},
        {"[[:lower:]]+", "WD", REG_EXTENDED, 0},
        {"[]a-]", "-", REG_EXTENDED, 1},
        {"[!--]", ",", REG_EXTENDED, 1},
        {"[0-Z]", "q", kCompat, 1},
        {"\\bEFRX", kModel, REG_EXTENDED, 0},
        {"\\BEFRX\\b", kModel, REG_EXTENDED, 1},
        {"(^)*WD|a**", kModel, REG_EXTENDED, 1},
        {"a+?b", "b", REG_EXTENDED, 1},
        {"()|", "", REG_EXTENDED, 1},
        // Exec flags and the whole text.
        {"Ultra$", "AdapterUltra", REG_EXTENDED, 0, REG_NOTEOL},
        {"Ultra\\'", "AdapterUltra", REG_EXTENDED, 1, REG_NOTEOL},
        {"Ultra$|Adapter", "AdapterUltra", REG_EXTENDED, 1, REG_NOTEOL},
        {"^Adapter", "AdapterUltra", REG_EXTENDED, 0, REG_NOTBOL},
        {"\\`Adapter", "AdapterUltra", REG_EXTENDED, 1, REG_NOTBOL},
        {"EFRX", kModel, REG_EXTENDED, 0, 0, 1},
        {"WDC.*EFRX|WDC.*", kModel, REG_EXTENDED, 1, 0, 1},
        {"WD40EFRX", "WD40EFRX", REG_EXTENDED | REG_NOSUB, 1, 0, 0},
        {"wdc wd40efrx-68n32n0", kModel, kCompat, 1, 0, 1},
        {"", kModel, REG_EXTENDED, 1},
        {"", "", REG_EXTENDED, 1, 0, 1},
        // The same pattern under other flags, each compiled on its own.
        {"^wdc.*efrx", kModel, REG_EXTENDED, 0},
        {"^wdc.*efrx", kModel, kCompat, 1},
        {"Ultra$", "AdapterUltra", REG_EXTENDED, 1},
    };
    for (const Case &c : cases) {
        CaseCheck(c, 0);
        EXPECT_EQ(CLibraryMatch(c.pattern, c.text, c.flags, c.execFlags, c.isWhole), c.match)
            << c.pattern.substr(0, 80) << " on " << c.text;
    }
    EXPECT_EQ(VEMOStrRegexMatch("WD", nullptr, REG_EXTENDED, 0, 0), 0);
    EXPECT_EQ(VEMOStrRegexMatch(nullptr, "WD", REG_EXTENDED, 0, 0), 0);
}

// Patterns that take the C library seconds and gigabytes a call, or
// overflow its compiler's stack: answered by the program RE2 compiles
// within its budget. None of these is run through the C library here.
TEST(StrRegexMatch, CostlyPatternsAnswered)
{
    const char *const kLong = "WDC WD40EFRX-68N32N0 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
    const Case cases[] = {
        {"(" + Nested("a", 90) + "){1,256}", kModel, kCompat, 1},
        {"(" + Nested("a", 100) + "){1,255}", kModel, kCompat, 1},
        {"(" + Nested(".", 100) + "){1,255}Q", kLong, kCompat, 1},
        {"(" + Nested(".", 100) + "){1,255}Q", kModel, kCompat, 0},
        {"(" + Nested("a", 32) + "){1,256}", kModel, kCompat, 1},
        {"(" + Nested("a", 24) + "){1,256}$", kModel, kCompat, 1},
        {"(" + Nested(".", 18) + "){1,256}", kModel, kCompat, 1},
        {"(\\b(" + Nested(".", 8) + "){1,7}){1,4}X", kModel, kCompat, 1},
        {"(\\b(" + Nested(".", 8) + "){1,7}){1,4}Y", kModel, kCompat, 0},
        {"((\\b|\\B)(.?){1,8}){1,32}X", kModel, kCompat, 1},
        {"^(.?){1,254}$", kModel, kCompat, 1},
        {"((((.*)*)*)*){1,256}", kModel, kCompat, 1},
        {"(((a*)*){1,7}){1,7}", kModel, kCompat, 1},
        {"((.?|.?){1,128})*", kModel, kCompat, 1},
        {"(^){1,256}WD", kModel, kCompat, 1},
        {"(.?){1,255}x", kModel, kCompat, 1},
        {"^(.?){1,255}xyz", kModel, kCompat, 0},
        // Nested counts that multiply to 1,000 at most, along each nesting.
        {"((a{2}){2}){250}", kA1004.c_str(), REG_EXTENDED, 1},
        {"^((a{2}){2}){250}$", kA1004.c_str(), REG_EXTENDED, 0},
        {"(a{2}b{3}){1,300}", "aabbb", REG_EXTENDED, 1},
    };
    for (const Case &c : cases) {
        CaseCheck(c, 0);
    }
}

// Refused, so matching nothing, though each would match its text: forms
// with no counterpart in RE2's syntax, forms the C library refuses to
// compile (which matched nothing before), and programs over the budget.
TEST(StrRegexMatch, RefusedPatternsMatchNothing)
{
    const Case cases[] = {
        {"(WD)\\1", "WDWD", REG_EXTENDED, 1},
        {"\\<WD40", kModel, REG_EXTENDED, 1},
        {"EFRX\\>", "WD40EFRX", REG_EXTENDED, 1},
        {"[[.W.]]D", kModel, REG_EXTENDED, 1},
        {"[[=W=]]D", kModel, REG_EXTENDED, 1},
        {"[[:word:]]", kModel, REG_EXTENDED, 1},
        {"[_-a]", "A", kCompat, 1}, // RE2 would take "A", the C library refuses the range
        {"[a-Z]", "a", kCompat, 1},
        {"[W-d]", "\\", kCompat, 1}, // the C library takes "W" to "D" case-blind
        {"[a-z-9]", "9", REG_EXTENDED, 1},
        {"[[:alpha:]-z]", "-", REG_EXTENDED, 1},
        {"WD\xc3\xa9", "WD\xc3\xa9", REG_EXTENDED, 1},
        {"W\\D", "WD", kCompat, 1}, // the C library takes "\\D" for "d" and "D", "\\d" for none
        {"^*WD", kModel, REG_EXTENDED, 1},
        {"\\b+WD", kModel, REG_EXTENDED, 1},
        {"*WD", kModel, REG_EXTENDED, 1},
        {"WD|*40", kModel, REG_EXTENDED, 1},
        {"WD{", kModel, REG_EXTENDED, 1},
        {"WD{1,2,3}", kModel, REG_EXTENDED, 1},
        {"(WD", kModel, REG_EXTENDED, 1},
        {"[WD", kModel, REG_EXTENDED, 1},
        {"WD\\", kModel, REG_EXTENDED, 1},
        {"WD", kModel, 0, 1},                          // a basic expression
        {"WD", kModel, REG_EXTENDED | REG_NEWLINE, 1}, // lines
        {"WD", kModel, REG_EXTENDED, 1, REG_STARTEND},
        // Counts that multiply past 1,000, which RE2 takes in no program.
        {"(a{1,10}){1,101}", kA1004.c_str(), REG_EXTENDED, 1},
        {"((a{2}){2}){251}", kA1004.c_str(), REG_EXTENDED, 1},
        {"a{1001}|WD", kModel, REG_EXTENDED, 1},
        {"(a{1,100}){1,100}|WD", kModel, REG_EXTENDED, 1},
        // Over the budget.
        {"[" + std::string(1023, 'x') + "]", "x", REG_EXTENDED, 1}, // 1025 bytes
        {Times("[A-Z]{1,999}", 6), kModel, kCompat, 1},
        {Times("(.?){1,999}", 4), kModel, kCompat, 1},
    };
    for (const Case &c : cases) {
        CaseCheck(c, 1);
    }
}

TEST(StrRegexMatch, RefusedPatternLoggedOnce)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(vemotest::PassesIsolated({}, [] {
        vemotest::DevWithLog dev;
        dev.Setup();
        const std::string costly = "WDC WD40E" + Times("[A-Z]{1,999}", 6);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(VEMOStrRegexMatch(kModel, costly.c_str(), REG_EXTENDED, 0, 0), 0);
        }
        EXPECT_EQ(VEMOStrRegexMatch("STST", "(ST)\\1", REG_EXTENDED, 0, 0), 0);
        const std::string log = dev.Log();
        SCOPED_TRACE(log);
        EXPECT_NE(log.find("Pattern too costly to compile, matches nothing: WDC WD40E[A-Z]{1,999}"),
                  std::string::npos);
        const size_t first = log.find("matches nothing: WDC WD40E");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(log.find("matches nothing: WDC WD40E", first + 1), std::string::npos);
        EXPECT_NE(log.find("Pattern in a form the match does not read, matches nothing: (ST)\\1"),
                  std::string::npos);
    }));
}

// Counts that multiply past 1,000 are a form RE2 does not read, however
// small their program: refused before RE2 is asked, and logged as a form.
TEST(StrRegexMatch, CountsMultipliedPastTheBoundLoggedAsAForm)
{
    EXPECT_TRUE(vemotest::PassesIsolated({}, [] {
        vemotest::DevWithLog dev;
        dev.Setup();
        // Each is met here first: a pattern is logged once in a process.
        const char *const rgPatterns[] = {
            "(x{1,10}){1,101}", "((x{2}){2}){251}",
            "x{2}{501}",        // the count of a repeated repetition
            "(x{2,}){501}",     // an open count counts its least
            "((x{600}){0}){2}", // a count of 0 counts 1
            "x{1001}",
        };
        const std::string text(1004, 'x');
        for (const char *szPattern : rgPatterns) {
            EXPECT_EQ(VEMOStrRegexMatch(text.c_str(), szPattern, REG_EXTENDED, 0, 0), 0)
                << szPattern;
        }
        const std::string log = dev.Log();
        SCOPED_TRACE(log);
        for (const char *szPattern : rgPatterns) {
            EXPECT_NE(log.find(std::string("Pattern in a form the match does not read, matches "
                                           "nothing: ") +
                               szPattern + "\n"),
                      std::string::npos);
        }
    }));
}

} // namespace
