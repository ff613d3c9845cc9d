// Internal: the tokenisers' common splitter.
#pragma once

#include "core/vlibc_szlist.h"

// Splits a copy of text with strsep and pushes the tokens (empty ones only
// when keepEmpty); the number pushed, -1 on error.
int VLIBIStrSplit(const char *text, const char *delimiters, VLIBSzList **pList, bool keepEmpty);
