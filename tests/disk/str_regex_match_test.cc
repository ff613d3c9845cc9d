// The regular-expression match of the disk databases: model keys as they
// stand in the databases still match, and a pattern whose compiling or
// matching would take the C library minutes or hours is judged before it is
// compiled, matches nothing and is logged once.
#include <gtest/gtest.h>
#include <regex.h>

#include <string>

#include "disk/vemo_disk.h"
#include "tests/support/isolation.h"

namespace {

// szHead, n "+" in a run, then szTail.
std::string Pluses(const char *szHead, int n, const char *szTail = "")
{
    std::string s(szHead);
    s.append(static_cast<size_t>(n), '+');
    return s.append(szTail);
}

TEST(StrRegexMatch, RealKeysMatchAndCostlyPatternsMatchNothing)
{
    struct Case {
        std::string pattern;
        const char *text;
        int flags;
        int match;
    };
    const int kCompat = REG_EXTENDED | REG_ICASE;
    const std::string kLong = "[" + std::string(1022, 'x') + "]"; // 1024 bytes, one atom
    const char *const kModel = "WDC WD40EFRX-68N32N0";
    const Case cases[] = {
        // Keys as the databases hold them.
        {"WD40EFRX", "WDC WD40EFRX-68N32N0", REG_EXTENDED, 1},
        {"WD40EFRX", "wdc wd40efrx-68n32n0", REG_EXTENDED, 0},
        {"^HAS53[0-9]{2}-8T$", "has5310-8t", kCompat, 1},
        {"^ST[0-9]+NM[0-9]{4}[A-Z]?$", "ST4000NM0035", kCompat, 1},
        {"^(HAT5300|HAT5310)-(4|8|12|16)T", "HAT5310-16T", kCompat, 1},
        {"WD[[:digit:]]{2,3}E[FZ][AR]X", "WDC WD101EFAX-68LDBN0", kCompat, 1},
        {"ST.+", "ST8000VN004-2M2101", REG_EXTENDED, 1},
        {"E10M20", "E10M20-T1", REG_EXTENDED, 1},
        // The bounds themselves still compile: 256 atoms after expanding
        // the repetitions, 1024 bytes.
        {Pluses("E", 8), "WDC WD40EFRX", kCompat, 1},
        {"WD40E{1,252}", "WDC WD40EFRX", kCompat, 1},
        {"(WD40E{1,12}){1,16}", "WDC WD40EFRX", kCompat, 1},
        {kLong, "x", REG_EXTENDED, 1},
        // One more is refused, though the C library would match.
        {Pluses("E", 9), "WDC WD40EFRX", kCompat, 0},
        {"WD40E{1,253}", "WDC WD40EFRX", kCompat, 0},
        {"(WD40E{1,13}){1,16}", "WDC WD40EFRX", kCompat, 0},
        {"(((((WD40E+)+)+)+)+){1,64}", "WDC WD40EFRX", kCompat, 0},
        {"(WD|ST){1,64}(FRX|NM){1,64}", "WDFRX", kCompat, 0},
        {kLong + "?", "x", REG_EXTENDED, 0},
        // Counted inside brackets and intervals as the library reads them.
        {Pluses("[+{]", 8), "WD+{", kCompat, 1},
        {"a{1,1024}{2}", "aa", REG_EXTENDED, 0},
        {"WD\\+{1,254}", "WD+", REG_EXTENDED, 1},
        // A back-reference makes the match exponential in the text.
        {"(WD)\\1", "WDWD", REG_EXTENDED, 0},
        // A loop over an expression that may match empty ("a*", "a?", an
        // empty branch), repeated again or not: minutes to compile though
        // within the atoms. Each would match its text.
        {"^XX(((a*)*){1,8}){1,8}", "XX", kCompat, 0},
        {"(((.*)*){1,16}){1,16}", kModel, kCompat, 0},
        {"(((a*)*){1,7}){1,7}", kModel, kCompat, 0},
        {"(((a*)+){1,6}){1,6}", kModel, kCompat, 0},
        {"(((a?)*){1,6}){1,6}", kModel, kCompat, 0},
        {"(((a|)*){1,6}){1,6}", kModel, kCompat, 0},
        {"((((.*)*)*)*){1,256}", kModel, kCompat, 0},
        {"((.?|.?){1,128})*", kModel, kCompat, 0},
        {"(a*){2,}", kModel, kCompat, 0},
        {"(\\b)+", kModel, kCompat, 0},
        {"()*", kModel, kCompat, 0},
        // A loop over what needs a character, or a bounded repetition of an
        // empty match, stays.
        {"(((ab*)*){1,7}){1,7}", "ABBAB", kCompat, 1},
        {"((a*){1,6}){1,6}", kModel, kCompat, 1},
        {"(WD[0-9]{2,})*EFRX", kModel, kCompat, 1},
        // Assertions: at most four, and with one at most 32 atoms within
        // parts that may match empty.
        {"(^WD|^ST)[0-9]+$|^HAT", "ST4000", kCompat, 1},
        {"(^WD|^ST)[0-9]+$|^HAT$", "ST4000", kCompat, 0},
        {"(^){1,256}", kModel, kCompat, 0},
        {"\\<(.?){1,31}", kModel, kCompat, 1},
        {"\\<(.?){1,32}", kModel, kCompat, 0},
        {"^(.?){1,254}$", kModel, kCompat, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 80));
        EXPECT_EQ(VEMOStrRegexMatch(c.text, c.pattern.c_str(), c.flags, 0, 0), c.match);
    }
    EXPECT_EQ(VEMOStrRegexMatch("WD", nullptr, REG_EXTENDED, 0, 0), 0);
}

TEST(StrRegexMatch, RefusedPatternLoggedOnce)
{
    EXPECT_TRUE(vemotest::PassesIsolated({}, [] {
        vemotest::DevWithLog dev;
        dev.Setup();
        const std::string costly = Pluses("WDC WD40E", 12, "FRX");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(VEMOStrRegexMatch("WDC WD40EFRX", costly.c_str(), REG_EXTENDED, 0, 0), 0);
        }
        EXPECT_EQ(VEMOStrRegexMatch("STST", "(ST)\\1", REG_EXTENDED, 0, 0), 0);
        const std::string log = dev.Log();
        SCOPED_TRACE(log);
        size_t first = log.find("matches nothing: WDC WD40E+++");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(log.find("matches nothing: WDC WD40E", first + 1), std::string::npos);
        EXPECT_NE(log.find("matches nothing: (ST)\\1"), std::string::npos);
    }));
}

} // namespace
