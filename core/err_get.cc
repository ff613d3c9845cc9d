#include "core/vlibc_err.h"
#include "core/err_state.h"

int VLIBCErrGet() { return g_vlibcErrState.code; }

const char *VLIBCErrGetFile() { return g_vlibcErrState.file; }

int VLIBCErrGetLine() { return g_vlibcErrState.line; }
