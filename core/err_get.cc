/*
 * Reads back the calling thread's last recorded error code and where it was set.
 */
#include "core/err_state.h"
#include "core/vlibc_err.h"

int VLIBCErrGet() { return g_vlibcErrState.code; }

const char *VLIBCErrGetFile() { return g_vlibcErrState.file; }

int VLIBCErrGetLine() { return g_vlibcErrState.line; }
