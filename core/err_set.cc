/*
 * Records an error per thread, so threads do not overwrite each other's state.
 */
#include "core/err_state.h"
#include "core/vlibc_err.h"

thread_local VLIBCErrState g_vlibcErrState = {0, nullptr, 0};

void VLIBCErrSet(int code, const char *file, int line)
{
    g_vlibcErrState.code = code;
    // Only the pointer is kept, so the text must outlive later reads, as a string literal does.
    g_vlibcErrState.file = file;
    g_vlibcErrState.line = line;
}
