// Process helpers: programs run to completion with option bits, programs on a
// pipe, plain forks, pid files, the process search over /proc, and read and
// write calls that survive interrupted system calls.
#pragma once

#include <stdio.h>
#include <sys/types.h>

// Option bits of VLIBCProcForkEx and VLIBCExecl, applied in the child in
// this order: 0x80, 0x08, 0x02/0x04 (lock files), 0x01, 0x04 (descriptors),
// 0x40, 0x20, 0x10, 0x100.
enum {
    VLIBC_PROC_NULL_STDIO = 0x01,     // stdin, stdout and stderr on "/dev/null"
    VLIBC_PROC_CLOSE_LOCKS = 0x02,    // close the thread's named lock files
    VLIBC_PROC_CLOSE_FDS = 0x04,      // close lock files and every descriptor from 3 up
    VLIBC_PROC_CLEAN_ENV = 0x08,      // clear the environment, keeping PATH
    VLIBC_PROC_CHDIR_ROOT = 0x10,     // change directory to "/"
    VLIBC_PROC_SETSID = 0x20,         // start a new session
    VLIBC_PROC_DETACH = 0x40,         // fork twice; the parent waits for the middle child
    VLIBC_PROC_RESET_PRIORITY = 0x80, // scheduling priority 0
    VLIBC_PROC_OWNER_CREDS = 0x100,   // VLIBCExecl only: run as the program file's owner

    VLIBC_PROC_DEFAULT = 0xBB,  // the options of VLIBCExec
    VLIBC_PROC_KEEP_DIR = 0xAB, // VLIBC_PROC_DEFAULT without changing directory
    VLIBC_PROC_KEEP_ENV = 0xB3, // VLIBC_PROC_DEFAULT keeping the environment
};

// One open pipe of VLIBCPopenArgv; the process-wide table is a list with the
// newest node first.
struct VLIBCPopenEntry {
    FILE *stream; // the parent's end of the pipe
    pid_t pid;    // the child
    VLIBCPopenEntry *next;
};

// Runs `path` with argv[0] = path and the arguments up to a NULL, waits, and
// returns its exit code (0-255); -1 with 0x2A00 when the child cannot be
// created, is killed by a signal or cannot be waited for. A program that
// cannot be executed exits with 255.
int VLIBCExecl(const char *path, int options, const char *argument, ...);

// VLIBCExecl with an argument vector (argv[0] included). With pStartErr set
// it tells a program that could not be started (not found, not executable,
// the owner's credentials not taken) from one that exited with 255: then -1
// with 0x2A00 and *pStartErr the errno of the failed start; otherwise
// *pStartErr is 0 and the answer is VLIBCExecl's. The report needs its pipe:
// option 0x04 with pStartErr set is refused (0x0D00, -1). With pStartErr NULL
// a program that cannot be started exits with 255, as in VLIBCExecl.
int VLIBCProcExecReport(const char *path, int options, char *const argv[], int *pStartErr);

// VLIBCExecl with VLIBC_PROC_DEFAULT and up to four arguments (a NULL ends the
// list early).
int VLIBCExec(const char *path, const char *a1 = nullptr, const char *a2 = nullptr,
              const char *a3 = nullptr, const char *a4 = nullptr);

// Runs `path` with `argv` and its standard streams on /dev/null. With wait set,
// the exit code or -1 (signal, wait failed); with wait 0 the program is
// detached through a double fork: 0 once the middle child exited with 0, else -1.
int VLIBCExecv(const char *path, char *const argv[], int wait);

// fork with the option bits: the child's pid in the parent (with 0x40: 1 when
// the middle child exited with 0, else -1), 0 in the child or grandchild, -1
// with 0x9700 when fork fails.
pid_t VLIBCProcForkEx(int options);

// fork whose child has its standard streams on /dev/null; -1 on failure.
pid_t VLIBCProcFork();

// Starts `path` with `argv` on a pipe. Mode letters: one of 'r' (read the
// child's stdout) and 'w' (write its stdin); 'B' stderr too, 'E' stderr only,
// 'e' keep close-on-exec on the parent's end, 'p' run as the file's owner.
// The parent's stream, or NULL (0x0D00, 0x8100, 0x0200, 0x9700, 0x0900).
FILE *VLIBCPopenArgv(const char *path, const char *mode, char *const argv[]);

// VLIBCPopenArgv with argv[0] = path and the arguments up to a NULL.
FILE *VLIBCPopen(const char *path, const char *mode, const char *argument, ...);

// Closes a stream of VLIBCPopenArgv and waits for its child: the raw wait
// status, or -1 (0x0D00 NULL stream, 0xE300 not in the table or wait failed).
int VLIBCPclose(FILE *stream);

// Runs `path` with `argv` as VLIBCExecl does with `options` (neither
// VLIBC_PROC_CLOSE_FDS nor VLIBC_PROC_DETACH), its error output (and with
// isOutputToo its standard output) on a pipe, and appends each non-empty
// line of what it writes there, time-stamped, to the log file `log`
// (VLIBCErrorLogStampedSet), and with isSyslog to the system log too. The
// raw wait status, or -1 when no child was started or waited for.
int VLIBCProcLinesLog(const char *path, int options, bool isOutputToo, char *const argv[],
                      const char *log, bool isSyslog);

// The number read with "%u\n" from a pid file; -1 when the path is NULL or the
// file cannot be opened, 0 when it holds no number. Sets no code.
int VLIBCProcPidFileRead(const char *path);

// Sends `signal` to the process of the pid file; 0, or -1 with 0x0D00 (NULL
// path, negative signal), 0x0900 (no pid above 0) or 0x8100 (kill failed).
int VLIBCProcSignalByPidFile(const char *path, int signal);

// 1 when the process of the pid file runs, else 0.
int VLIBCProcAliveByPidFile(const char *path);

// 1 when process `pid` (above 0) runs, else 0.
int VLIBCProcAlive(pid_t pid);

// The number of processes whose command line (or stat line) contains `name`:
// with pids NULL it stops at the first and returns 1, else it stores up to
// maxPids pids and returns how many; -1 on error.
int VLIBCProcPs(const char *name, int *pids, int maxPids);

// 1 when a process matching `name` runs; 0 (0x0D00 for NULL) otherwise.
int VLIBCProcIsProcAlive(const char *name);

// 1 when the first line of "/proc/<pid>/cgroup" is readable, not empty and
// does not contain "docker"; 0 otherwise.
int VLIBCProcIsOutsideContainer(pid_t pid);

// 1 when "/proc/<pid>/cmdline" (its first 255 bytes, arguments separated by
// blanks), or else "/proc/<pid>/stat", contains `name`.
int VLIBCProcMatchName(unsigned pid, const char *name);

// read and write retried on EINTR, at most three calls; errno is restored to
// its value at entry. -1 with 0x0D00 for a negative fd, NULL buffer, zero count.
ssize_t VLIBCProcRead(int fd, void *buffer, size_t count);
ssize_t VLIBCProcWrite(int fd, const void *buffer, size_t count);

// Registers the popen table's at-fork child handler; runs before main.
void VLIBCPopenForkHandlerInit();

// The popen table's spin lock (internal; the unlock is also the at-fork child
// handler).
void VLIBIPopenTableLock();
void VLIBIPopenTableUnlock();
