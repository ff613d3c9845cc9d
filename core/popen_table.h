// Internal: the process-wide table of pipes opened by VLIBCPopenArgv and its
// spin lock word (0 free, 1 held).
#pragma once

#include "core/vlibc_proc.h"

extern VLIBCPopenEntry *g_vlibcPopenTable;
extern int g_vlibcPopenLock;
