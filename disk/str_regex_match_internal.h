// Below the face of disk/str_regex_match.cc, for its tests and fuzz target.
#pragma once

// 1 when VEMOStrRegexMatch refuses the pattern under these flags (it then
// matches nothing), else 0; nothing is logged.
int VEMOIStrRegexIsRefused(const char *szPattern, int compileFlags, int execFlags);
