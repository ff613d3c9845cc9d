// Per-thread error state of the core support library.
//
// A failing library call records a code of the form 0xNN00 with the source
// file and line of the failing test, then returns -1, 0 or NULL. The state is
// only overwritten, never cleared.
#pragma once

#include <syslog.h>

// Codes set by the core library.
enum {
    VLIBC_ERR_BUFFER = 0x0100, // caller's buffer too small
    VLIBC_ERR_MEMORY = 0x0200, // memory cannot be obtained
    VLIBC_ERR_LOCK = 0x0400,   // lock not obtained in time / held shared asked exclusive
    VLIBC_ERR_UNLOCK = 0x0500, // releasing a file lock failed
    VLIBC_ERR_OPEN =
        0x0900, // open/create failed; rewrite target is a dir; pid file names no process
    VLIBC_ERR_READ = 0x0A00,        // reading a file failed
    VLIBC_ERR_WRITE = 0x0B00,       // write/flush/sync/chown/chmod/close of an output failed
    VLIBC_ERR_PARAM = 0x0D00,       // bad parameter
    VLIBC_ERR_NOT_FOUND = 0x2000,   // key, item or text not there
    VLIBC_ERR_NO_SECTION = 0x2200,  // section not there or empty
    VLIBC_ERR_STAT = 0x2700,        // stat/fstat failed
    VLIBC_ERR_RENAME = 0x2800,      // rename of a temporary file failed
    VLIBC_ERR_CHILD = 0x2A00,       // a program did not run to its end
    VLIBC_ERR_PAIR_FORMAT = 0x4000, // pair format lacks "%s", "=", "%s", newline
    VLIBC_ERR_UNICODE = 0x8000,     // Unicode conversion or case mapping failed
    VLIBC_ERR_SYSCALL = 0x8100,     // a system call failed
    VLIBC_ERR_FORK = 0x9700,        // a child process cannot be created
    VLIBC_ERR_JOIN = 0xBF00,        // joined list items do not fit
    VLIBC_ERR_PCLOSE = 0xE300,      // pipe stream not ours / wait failed / closing locked fd failed
};

void VLIBCErrSet(int code, const char *file, int line);
int VLIBCErrGet();
const char *VLIBCErrGetFile();
int VLIBCErrGetLine();

// Records `code` with the file and line of the failing test.
#define VLIBC_ERR_SET(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

// Every log line starts with the source file and line.
#define VLIBC_LOG(priority, fmt, ...)                                                              \
    syslog((priority), "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The same, followed by the error state of the call that just failed.
#define VLIBC_LOG_ERR(fmt, ...)                                                                    \
    syslog(LOG_ERR, "%s:%d " fmt " [0x%04X %s:%d]", __FILE_NAME__,                                 \
           __LINE__ __VA_OPT__(, ) __VA_ARGS__, VLIBCErrGet(), VLIBCErrGetFile(),                  \
           VLIBCErrGetLine())
