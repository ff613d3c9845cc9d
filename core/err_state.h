// Internal: the storage behind the error-state getters.
#pragma once

struct VLIBCErrState {
    int code;
    const char *file;
    int line;
};

extern thread_local VLIBCErrState g_vlibcErrState;
