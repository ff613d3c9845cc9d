#include "core/popen_table.h"

VLIBCPopenEntry *g_vlibcPopenTable = nullptr;
int g_vlibcPopenLock = 0;

// A fork can happen while the lock is held; the child must start with it
// free. Registered before main, from the file that every user of the table
// links in.
__attribute__((constructor)) static void VLIBIPopenStartUp() { VLIBCPopenForkHandlerInit(); }
