// The bound a benchmark's figure is meant to stay within, as its summary
// line prints it: "(at most 0.2: met)" or "(at most 0.2: MISSED)".
#pragma once

#include <stdio.h>

#include <string>

namespace vemobench {

// value against bound; unit follows the bound (" MiB", "x" or "").
inline std::string AtMost(double value, double bound, const char *szUnit = "")
{
    char szText[96];
    snprintf(szText, sizeof szText, "(at most %g%s: %s)", bound, szUnit,
             value <= bound ? "met" : "MISSED");
    return szText;
}

} // namespace vemobench
