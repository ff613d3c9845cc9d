// Helpers of the pre-hook actions.
#pragma once

#include <stddef.h>
#include <stdio.h>

// The work folder of the pair hooks and the files in it.
#define UPDT_HA_TMP_DIR "/tmp/ha"
#define UPDT_HA_HANDLER_COPY "/tmp/ha/handle_ais.sh"
#define UPDT_HA_RESPONSE_FORMAT "/tmp/ha/ha.webapi.return.%d"
// The peer's disk information as the pair software leaves it, and the copy
// the pre-hook puts in place.
#define UPDT_HA_REMOTE_INFO "/tmp/ha/info_hd.remote"
#define UPDT_HA_REMOTE_INFO_COPY "/var/lib/ha/info_hd.remote"
// The most the copy takes: the peer's list has a line or record for each of
// its disks, some hundreds with every expansion unit attached; 1 MiB holds
// over 3000 records of the 312 bytes the local disk cache gives each disk,
// and keeps a file that never ends from filling the root file system.
#define UPDT_HA_REMOTE_INFO_MAX (1024 * 1024)

// Reads the whole stream into a new NUL-terminated heap text (*pOut must be
// NULL on entry). Its size with the NUL, or 0 on failure (nothing allocated).
size_t UPDTReadPipe(FILE *stream, char **pOut);

// vsnprintf into a 512-byte buffer: the length, or -1 when it does not fit.
int UPDTFormatString(char szBuf[512], const char *szFormat, ...)
    __attribute__((format(printf, 2, 3)));

// Makes the work folder a folder of root that only root can write, removing
// whatever else stands at its name. 0 or -1.
int UPDTHATmpDirPrepare();

// The "sed" expression that inserts szBranch (shell lines) directly before
// the line of the case label szLabel ("STRUCT  "); empty when it does not fit.
int UPDTHASedInsertExpr(const char *szLabel, const char *szBranch, char *szOut, size_t cbOut);

// The branches inserted into the peer's message handler.
extern const char g_updtAisBranchUpdtPre[];
extern const char g_updtAisBranchCheckReq[];
extern const char g_updtAisBranchStart[];
