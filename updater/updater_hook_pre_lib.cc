// Pre-upgrade hooks: the virtual-machine cluster preparation, the
// high-availability peer preparation and the page-table-isolation setting of
// the passive node; the re-seal of the key vault.
#include "updater/updater_hook_pre_lib.h"

#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <sodium.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_file_rewrite.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "ha/vemo_ha.h"
#include "updater/updater_hook.h"
#include "updater/updater_kpl.h"
#include "updater/updater_util.h"
#include "updater/updater_vault.h"

namespace {

// Supplies actions for the pre-hook table; each runs in a forked child, so they share no memory
// and hand on results through files, messages and exit codes. The peer preparation asks the pair
// tool for status, name and address, edits a fresh copy of the handler script and sends it by
// rsync. The page-table setting is read from the local web API and sent as a cluster message, and
// the peer's answer comes back as a file in the same temporary folder. The vault action mounts,
// re-seals and unmounts, and can finish the cleanup of an interrupted run.
const char kPkgInfo[] = "/var/packages/Halvane/INFO";

// One layout of the pair software.
struct PEER_LAYOUT {
    // Must equal what IsPkgLayout finds, or PreparePeer does nothing. It also picks the way the
    // peer is told: a web API request for the package, a crm_node message for the system.
    int isPkg;
    const char *szHaTool;
    const char *szHandler;
    const char *szPasswordFile;
    // Each pair becomes one sed expression, applied in array order. The package layout fills two
    // rows and needs the third as its end; a third edit would need a larger array.
    struct {
        const char *szLabel;
        const char *szBranch;
    } edits[3]; // ends at the first empty label
};

const PEER_LAYOUT kSysLayout = {
    0,
    "/usr/vemo/vemoha/sbin/vemoha",
    "/usr/vemo/vemoha/sbin/handle_ais.sh",
    "/usr/vemo/vemoha/etc/confsync/rsync.pw",
    {{"STRUCT  ", g_updtAisBranchUpdtPre}, {nullptr, nullptr}},
};

const PEER_LAYOUT kPkgLayout = {
    1,
    "/var/packages/Halvane/target/sbin/vemoha",
    "/var/packages/Halvane/target/sbin/handle_ais.sh",
    "/var/packages/Halvane/etc/confsync/rsync.pw",
    {{"P_CHKREQ", g_updtAisBranchCheckReq}, {"START   ", g_updtAisBranchStart}, {nullptr, nullptr}},
};

// The presence of the package's INFO file alone decides the layout, so of the two peer hooks in
// the table one returns 0 without touching the peer.
int IsPkgLayout() { return access(kPkgInfo, F_OK) == 0 ? 1 : 0; }

// Any answer but 1 to either question, an error included, makes the node count as not active, and
// the hooks that ask here then do nothing.
int IsActiveNode() { return HAIsRunning() == 1 && HAIsActive() == 1 ? 1 : 0; }

// A program that could not be run, or not waited for: VLIBCExecl gives -1,
// and 255 when the program cannot be executed.
int ExecFailed(int ret) { return ret < 0 || ret == 255 ? 1 : 0; }

// One word of the tool's output for the option into szWord. With isWhole
// set, a word that fills the buffer and goes on is no word: a name cut short
// names another host. 0 or -1.
int ToolWordGet(const char *szTool, const char *szOption, char *szWord, int cbWord, int isWhole)
{
    FILE *fp = VLIBCPopen(szTool, "r", szOption, NULL);
    if (fp == nullptr) {
        return -1;
    }
    char szFormat[16];
    // The width of %s leaves out the terminator, so a buffer of 64 needs "%63s"; with 64 fscanf
    // could write one byte past the end.
    snprintf(szFormat, sizeof szFormat, "%%%ds", cbWord - 1);
    int ret = fscanf(fp, szFormat, szWord) == 1 ? 0 : -1;
    // A word of exactly cbWord - 1 characters may be whole or cut, and only the character after it
    // tells: a blank, a line end or the end of output means whole. With 1024 bytes, a name of 1023
    // characters passes and one of 1024 is refused.
    if (ret == 0 && isWhole && static_cast<int>(strlen(szWord)) == cbWord - 1) {
        int next = fgetc(fp);
        if (next != EOF && next != ' ' && next != '\n' && next != '\t') {
            ret = -1;
        }
    }
    VLIBCPclose(fp);
    return ret;
}

// One line of the tool's output for the option, line end kept. 0 or -1.
int ToolLineGet(const char *szTool, const char *szOption, char *szLine, int cbLine)
{
    FILE *fp = VLIBCPopen(szTool, "r", szOption, NULL);
    if (fp == nullptr) {
        return -1;
    }
    int ret = fgets(szLine, cbLine, fp) != nullptr && szLine[0] != '\0' ? 0 : -1;
    VLIBCPclose(fp);
    return ret;
}

int PreparePeer(const PEER_LAYOUT *pLayout)
{
    // Both cases give 0, not an error, because these hooks are hard entries and any other result
    // would stop the upgrade.
    if (!IsActiveNode() || IsPkgLayout() != pLayout->isPkg) {
        return 0;
    }
    char szStatus[64] = "";
    // The status may be cut short without harm: a word of 63 characters cannot equal "healthy"
    // either way.
    if (ToolWordGet(pLayout->szHaTool, "--status", szStatus, sizeof szStatus, 0) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get HA status");
        return -1;
    }
    // A known but unhealthy state lets the upgrade go on with the peer unprepared, whereas a
    // status that cannot be read at all stops it above.
    if (strcmp(szStatus, "healthy") != 0) {
        VLIBC_LOG(LOG_ERR, "HA is not healthy(%s), skip run pre hook", szStatus);
        return 0;
    }
    char szRemoteName[1024] = "";
    if (ToolWordGet(pLayout->szHaTool, "--remote-name", szRemoteName, sizeof szRemoteName, 1) !=
            0 ||
        szRemoteName[0] == '\0') {
        VLIBC_LOG(LOG_ERR, "Failed to get remote host name");
        return -1;
    }
    char szRemoteIp[1024] = "";
    if (ToolLineGet(pLayout->szHaTool, "--remote-drbdip", szRemoteIp, sizeof szRemoteIp) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get remote drbd ip");
        return -1;
    }
    // A fresh copy every time: never edit what an earlier run left.
    if (UPDTHATmpDirPrepare() != 0 || VLIBCFileRemoveTree(UPDT_HA_HANDLER_COPY) != 0 ||
        ExecFailed(VLIBCExec("/bin/cp", "-f", pLayout->szHandler, UPDT_HA_HANDLER_COPY))) {
        VLIBC_LOG(LOG_ERR, "Failed to recover file: %s", UPDT_HA_HANDLER_COPY);
        return -1;
    }
    // A request that could not be run is logged and passed over; the edited script is still sent
    // to the peer.
    if (pLayout->isPkg &&
        VLIBCExecl(pLayout->szHaTool, VLIBC_PROC_DEFAULT, "--send-webapi-to-remote",
                   "VEMO.Core.Upgrade", "status", "1", NULL) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to send remote webapi, continue");
    }
    // Each sed pass works on the result of the one before, so the second branch is inserted into a
    // script that already holds the first.
    for (const auto &edit : pLayout->edits) {
        if (edit.szLabel == nullptr) {
            break;
        }
        char szExpr[8192];
        if (UPDTHASedInsertExpr(edit.szLabel, edit.szBranch, szExpr, sizeof szExpr) != 0 ||
            ExecFailed(VLIBCExec("/bin/sed", "-i", szExpr, UPDT_HA_HANDLER_COPY))) {
            VLIBC_LOG(LOG_ERR, "Failed to sed file: %s", UPDT_HA_HANDLER_COPY);
            return -1;
        }
    }
    std::string passwordOption = std::string("--password-file=") + pLayout->szPasswordFile;
    std::string destination = std::string("root@") + szRemoteIp + "::vemoha_root";
    // The -R option sends the copy's whole path, so it lands under the same path inside the
    // receiving module, not at its top. This has to succeed before the peer is told of the upgrade
    // below.
    if (VLIBCExecl("/usr/bin/rsync", VLIBC_PROC_DEFAULT, "--port=874", "-ltsRcp",
                   passwordOption.c_str(), UPDT_HA_HANDLER_COPY, destination.c_str(), NULL) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to sync the updated handle ais file to remote");
        return -1;
    }
    // The system layout announces the upgrade once the edited script has reached the peer, so that
    // the message finds the new branch there.
    if (!pLayout->isPkg) {
        std::string node = std::string("--node=") + szRemoteName;
        if (ExecFailed(VLIBCExec("/bin/crm_node", node.c_str(), "--mesg=UPDT_PRE"))) {
            VLIBC_LOG(LOG_ERR, "Failed to send ais to remote");
            return -1;
        }
    }
    return 0;
}

// The trusted answer file, read whole into *pText. 0 or -1 (logged).
int ResponseRead(const char *szPath, char **pText)
{
    int fd = VLIBCFileTmpTrustedOpen(szPath);
    FILE *fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr) {
        // When fdopen fails it leaves the descriptor open, so it is closed by hand; after a
        // success fclose closes both.
        if (fd >= 0) {
            close(fd);
        }
        VLIBC_LOG(LOG_ERR, "Can't open remote response file: %s", szPath);
        return -1;
    }
    // *pText has to be null on entry, because UPDTReadPipe refuses a pointer that already holds
    // something.
    size_t size = UPDTReadPipe(fp, pText);
    fclose(fp);
    // The size counts the terminator: 0 is a failed read, 1 an empty file, and "{}" would give 3.
    // For an empty file a block was still allocated, hence the free.
    if (size <= 1) {
        free(*pText);
        *pText = nullptr;
        VLIBC_LOG(LOG_ERR, "Can't read remote response: %s", szPath);
        return -1;
    }
    return 0;
}

// The peer's disk information, taken only as root's own file in root's
// "/tmp/ha" and read whole into a new heap block (*pcb bytes). 0 or -1
// (logged).
int RemoteInfoRead(char **pData, size_t *pcb)
{
    int fd = VLIBCFileTmpTrustedOpen(UPDT_HA_REMOTE_INFO);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "Not taken: %s is no regular file of root's in root's own folder (%m)",
                  UPDT_HA_REMOTE_INFO);
        return -1;
    }
    // One byte past the bound tells a file that is too large.
    char *pBuf = static_cast<char *>(malloc(UPDT_HA_REMOTE_INFO_MAX + 1));
    // A failed allocation is turned into -1 so that it shares the branch of a failed read, after
    // the descriptor has been closed on every path.
    ssize_t cb = pBuf != nullptr ? VLIBCFileReadFull(fd, pBuf, UPDT_HA_REMOTE_INFO_MAX + 1) : -1;
    close(fd);
    // An empty file is accepted with a size of 0, and so is one of exactly the bound. The block
    // passes to the caller only beyond this check.
    if (cb < 0 || cb > UPDT_HA_REMOTE_INFO_MAX) {
        free(pBuf);
        VLIBC_LOG(LOG_ERR, "Not taken: %s cannot be read or holds more than %d bytes",
                  UPDT_HA_REMOTE_INFO, UPDT_HA_REMOTE_INFO_MAX);
        return -1;
    }
    *pData = pBuf;
    *pcb = static_cast<size_t>(cb);
    return 0;
}

// Puts the peer's disk information in place for the pair software: a whole
// new file of root's, readable by all as cp made it, renamed over the old.
// 0 or -1 (logged).
int RemoteInfoCopy()
{
    char *pData = nullptr;
    size_t cb = 0;
    if (RemoteInfoRead(&pData, &cb) != 0) {
        return -1;
    }
    VLIBCFileRewriteScope scope;
    int ret = -1;
    // The steps are chained so that the commit is reached only when all bytes were taken by the
    // stream; a short write never replaces the old copy.
    if (VLIBCFileRewriteBegin(&scope.rw, UPDT_HA_REMOTE_INFO_COPY) == 0 &&
        fwrite(pData, 1, cb, scope.rw.fp) == cb &&
        VLIBCFileRewriteCommit(&scope.rw, UPDT_HA_REMOTE_INFO_COPY, 0, 0, 0644) == 0) {
        ret = 0;
    } else {
        VLIBC_LOG(LOG_ERR, "Cannot write %s: %m", UPDT_HA_REMOTE_INFO_COPY);
    }
    free(pData);
    return ret;
}

// The value of "data"."enable_spectre_meltdown_mitigation" of the local web
// API's answer. 0 or -1 (logged).
int LocalKptiGet(bool *pEnabled)
{
    FILE *fp =
        VLIBCPopen("/usr/vemo/bin/vemowebapi", "r", "--exec",
                   "api=VEMO.Core.Hardware.SpectreMeltdown", "method=get", "version=1", NULL);
    if (fp == nullptr) {
        VLIBC_LOG(LOG_ERR, "Failed to get KPTI setting");
        return -1;
    }
    char *szOutput = nullptr;
    // Read to the end before the close, which then waits for the program; the size is judged
    // afterwards so that the child is reaped even when it printed nothing.
    size_t size = UPDTReadPipe(fp, &szOutput);
    VLIBCPclose(fp);
    if (size <= 1) {
        free(szOutput);
        VLIBC_LOG(LOG_ERR, "Failed to read process output");
        return -1;
    }
    json_object *root = json_tokener_parse(szOutput);
    free(szOutput);
    json_object *data = nullptr;
    json_object *value = nullptr;
    int ret = -1;
    // Text that is no JSON parses to null, which is of no type and so fails the first test. The
    // value must be a real boolean: json-c would also convert a number or a string, and a wrong
    // answer would then be sent to the peer as a setting.
    if (json_object_is_type(root, json_type_object) &&
        json_object_object_get_ex(root, "data", &data) &&
        json_object_is_type(data, json_type_object) &&
        json_object_object_get_ex(data, "enable_spectre_meltdown_mitigation", &value) &&
        json_object_is_type(value, json_type_boolean)) {
        *pEnabled = json_object_get_boolean(value) != 0;
        ret = 0;
    } else {
        VLIBC_LOG(LOG_ERR, "Failed to check KPTI resposne");
    }
    // data and value are borrowed from root and go with it, so they get no release of their own
    // and the result is copied out beforehand. A null root is accepted.
    json_object_put(root);
    return ret;
}

} // namespace

// Makes the folder or takes over a fitting one, in at most three turns, since the name can be
// taken again between a removal and the next mkdir. Callers run it before they put or await
// anything in the folder.
int UPDTHATmpDirPrepare()
{
    for (int attempt = 0; attempt < 3; attempt++) {
        if (mkdir(UPDT_HA_TMP_DIR, 0755) == 0) {
            // The umask can take bits from mkdir's mode: with 077 the folder would come out as
            // 0700. chmod sets the full 0755.
            return chmod(UPDT_HA_TMP_DIR, 0755) == 0 ? 0 : -1;
        }
        struct stat st;
        // errno is tested first, before lstat can change it. lstat does not follow a link, so a
        // link to a folder is seen as a link and removed below instead of being used.
        if (errno != EEXIST || lstat(UPDT_HA_TMP_DIR, &st) != 0) {
            continue;
        }
        // A folder of root keeps the pair's files; anything else at the name goes.
        if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
            // Only write permission for group or others is corrected: 0775 has the bit 020 and is
            // set to 0755, while 0700 stays as it is.
            return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || chmod(UPDT_HA_TMP_DIR, 0755) == 0
                       ? 0
                       : -1;
        }
        VLIBCFileRemoveTree(UPDT_HA_TMP_DIR);
    }
    return -1;
}

// Reads a stream to its end into a heap block that the caller frees, and returns the length with
// the terminator. On failure it returns 0 and leaves *pOut null, so callers may free it without a
// test.
size_t UPDTReadPipe(FILE *stream, char **pOut)
{
    if (stream == nullptr || pOut == nullptr || *pOut != nullptr) {
        VLIBC_LOG(LOG_ERR, "Bad parameters");
        return 0;
    }
    const size_t block = 1024;
    char *buf = static_cast<char *>(calloc(block, 1));
    if (buf == nullptr) {
        VLIBC_LOG(LOG_ERR, "Can't calloc: %m");
        return 0;
    }
    // Room for one more block and the terminator before every read.
    size_t len = 0;
    for (;;) {
        // An output of 1500 bytes comes as 1024 and 476: the short second read ends the loop with
        // 1500 bytes in a block of 2048. One of exactly 1024 needs another turn, which reads 0 and
        // leaves room for the terminator at index 1024.
        size_t n = fread(buf + len, 1, block, stream);
        len += n;
        if (n < block) {
            break;
        }
        // The result goes into a pointer of its own: a failed realloc keeps the old block alive,
        // and overwriting buf would lose it.
        char *grown = static_cast<char *>(realloc(buf, len + block));
        if (grown == nullptr) {
            VLIBC_LOG(LOG_ERR, "Can't realloc: %m");
            free(buf);
            return 0;
        }
        buf = grown;
    }
    // A short read means either the end or an error, and only ferror tells them apart. What was
    // read before an error is dropped, so callers never parse half an answer.
    if (ferror(stream)) {
        VLIBC_LOG(LOG_ERR, "Can't read from pipe: %m");
        free(buf);
        return 0;
    }
    buf[len] = '\0';
    // Failing to shrink does no damage: the larger block is still valid and is handed out instead.
    char *shrunk = static_cast<char *>(realloc(buf, len + 1));
    *pOut = shrunk != nullptr ? shrunk : buf;
    return len + 1;
}

int UPDTFormatString(char szBuf[512], const char *szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    int len = vsnprintf(szBuf, 512, szFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs: 511 just fits with its terminator, 512
    // means it was cut. The size in the parameter is not enforced by the language, so callers must
    // really pass 512 bytes.
    return len < 0 || len >= 512 ? -1 : len;
}

int UPDTHookHAPassiveSkipKpl()
{
    if (VEMOKplIsRunning() != 1) {
        return 0;
    }
    // Without running high availability there is no passive role, so a single node goes on to the
    // preparation.
    if (HAIsRunning() == 1 && HAIsActive() != 1) {
        VLIBC_LOG(LOG_ERR, "Passvie node for HQV, skip virtella analyze");
        return 0;
    }
    // The results are remapped to codes that fit into a child's exit status; a negative value
    // falls under 57. The hook is hard, so 56, 57 or 58 ends the walk and is what UPDTHookRunAll
    // returns.
    switch (VEMOKplUpgradePrepare()) {
        case 0:
        case 1: return 0;
        case 2: return 56;
        case 3: return 58;
        default: return 57;
    }
}

int UPDTHookHAPreparePeerSys() { return PreparePeer(&kSysLayout); }

int UPDTHookHAPreparePeerPkg() { return PreparePeer(&kPkgLayout); }

int UPDTHookHACopyRemoteInfo()
{
    // The failure stays in the log because this entry is hard too: returning it would stop the
    // upgrade over a missing copy.
    if (HAIsRunning() == 1 && RemoteInfoCopy() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to copy " UPDT_HA_REMOTE_INFO);
    }
    return 0;
}

// The process id ties question and answer together: it is part of the request and of the name of
// the file in which the reply is awaited.
bool UPDTHARemoteKptiSet(bool enable)
{
    int isPkg = IsPkgLayout();
    char szName[1024] = "";
    if (ToolLineGet(isPkg ? "/usr/local/bin/vemoha" : "/usr/vemo/vemoha/sbin/vemoha",
                    "--remote-name", szName, sizeof szName) != 0 ||
        szName[0] == '\n') {
        VLIBC_LOG(LOG_ERR, "Failed to get remote host name");
        VLIBC_LOG(LOG_ERR, "Failed to get remote hostname");
        return false;
    }
    // The name is passed on as one argument, and the line end kept by ToolLineGet would become
    // part of it. A line holding nothing else was refused above.
    szName[strcspn(szName, "\n")] = '\0';
    char szRequest[512];
    // The id is padded to at least eight places, so 1234 is written with four spaces before it and
    // "--exec" follows at once.
    if (UPDTFormatString(szRequest,
                         "API_REQ %8d--exec api=VEMO.Core.Hardware.SpectreMeltdown method=set "
                         "version=1 enable_spectre_meltdown_mitigation=%s",
                         getpid(), enable ? "true" : "false") < 0) {
        VLIBC_LOG(LOG_ERR, "Buffer too small");
        return false;
    }
    char szResponse[512];
    if (UPDTFormatString(szResponse, UPDT_HA_RESPONSE_FORMAT, getpid()) < 0) {
        VLIBC_LOG(LOG_ERR, "Buffer too small");
        return false;
    }
    // An answer left by an earlier process of the same pid is not ours.
    if (UPDTHATmpDirPrepare() != 0 || VLIBCFileRemoveTree(szResponse) != 0) {
        VLIBC_LOG(LOG_ERR, "Command failure");
        return false;
    }
    // Sent only after the old answer is gone: the reply may come at once, and a removal after this
    // point could delete it.
    if (VLIBCExec(isPkg ? "/usr/local/bin/crm_node" : "/usr/bin/crm_node", "--node", szName,
                  "--mesg", szRequest) < 0) {
        VLIBC_LOG(LOG_ERR, "Command failure");
        return false;
    }
    // The first test comes without a pause, so 42 tests contain 41 pauses of 250 ms, and the wait
    // ends after about 10.25 seconds.
    const int tests = 42;
    int found = 0;
    for (int i = 0; i < tests && !found; i++) {
        if (i > 0) {
            usleep(250 * 1000);
        }
        found = VLIBCFileIsRegFile(szResponse);
    }
    if (!found) {
        VLIBC_LOG(LOG_ERR, "No response: %s", szResponse);
        return false;
    }
    char *szText = nullptr;
    if (ResponseRead(szResponse, &szText) != 0) {
        return false;
    }
    json_object *root = json_tokener_parse(szText);
    free(szText);
    json_object *success = nullptr;
    // An answer that is no JSON, has no "success" or holds something other than a boolean there
    // counts as a refusal, just like false.
    bool ok = json_object_is_type(root, json_type_object) &&
              json_object_object_get_ex(root, "success", &success) &&
              json_object_is_type(success, json_type_boolean) &&
              json_object_get_boolean(success) != 0;
    json_object_put(root);
    if (!ok) {
        VLIBC_LOG(LOG_ERR, "WebAPI failure: %s", szResponse);
    }
    return ok;
}

int UPDTHookKptiSync()
{
    // Cases in which there is nothing to carry over return 0, as this hook is a hard entry; -1 is
    // left for a setting that should have reached the peer and did not.
    if (!IsActiveNode()) {
        return 0;
    }
    VLIBC_LOG(LOG_ERR, "Start synchronizing KPTI setting");
    if (HAClusterStatusCheck() == 0) {
        VLIBC_LOG(LOG_ERR, "Cluster without passive server, skip synchronizing KPTI setting");
        return 0;
    }
    if (VLIBCFileCheckKeyValue(VLIBC_CONF_DEFAULTS_FILE, "support_spectre_meltdown_mitigation",
                               "yes", 0) != 1) {
        VLIBC_LOG(LOG_ERR, "Do not support KPTI");
        return 0;
    }
    VLIBC_LOG(LOG_ERR, "Retrieving KPTI setting");
    bool enabled = false;
    // The result has to be checked before enabled is used: after a failure it still holds false,
    // and going on would switch the setting off on the peer.
    if (LocalKptiGet(&enabled) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get local KPTI setting");
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "KPTI setting: %s", enabled ? "enabled" : "disabled");
    VLIBC_LOG(LOG_ERR, "Setting remote KPTI");
    if (!UPDTHARemoteKptiSet(enabled)) {
        VLIBC_LOG(LOG_ERR, "Failed to set remote KPTI");
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "Succeeded in synchronizing KPTI setting");
    return 0;
}

namespace {

// The packages' copies of the vault library that knew only the legacy key.
const char *const kVaultLibraryCopies[] = {
    "/var/packages/Docker/target/lib/libvemopki.so",
    "/var/packages/Docker/target/lib/libvemopki.so.6",
    "/var/packages/Virtella/target/lib/libvemopki.so",
    "/var/packages/Virtella/target/lib/libvemopki.so.6",
    "/var/packages/Postvane-Server/target/lib/libvemopki.so",
    "/var/packages/Postvane-Server/target/lib/libvemopki.so.6",
    "/var/packages/BriskoServer/target/lib/libvemopki.so",
    "/var/packages/BriskoServer/target/lib/libvemopki.so.6",
};

void LeftOverLog(const char *szPath)
{
    VLIBC_LOG(LOG_ERR, "remove %s left by an unfinished vault update", szPath);
}

// Removes the library copies; with isLeftOver, those a re-seal killed after
// its rename left behind, each logged.
void VaultLibraryCopiesRemove(bool isLeftOver)
{
    for (const char *szPath : kVaultLibraryCopies) {
        // A failed unlink is passed over, as a package that is not installed has no such file.
        if (unlink(szPath) == 0 && isLeftOver) {
            LeftOverLog(szPath);
        }
    }
}

// Removes the names that a re-seal cut after its rename left beside the
// vault (the old one is a copy sealed with the legacy key), emptied in a
// flush before each goes, each logged. 0, or -1 logged.
int VaultNamesLeftRemove()
{
    for (const char *szPath : {VEMO_PKI_VAULT_OLD, VEMO_PKI_VAULT_NEW}) {
        if (!UPDTExists(szPath)) {
            continue;
        }
        // Stops at the first name that cannot be removed. VaultReseal then fails before it touches
        // the library copies.
        if (UPDTDurableRemove(szPath, VEMO_BOOT_MOUNT_POINT) != 0) {
            return -1;
        }
        LeftOverLog(szPath);
    }
    return 0;
}

int VaultReseal()
{
    // A vault already under the current key makes a repeated run harmless: it only finishes the
    // removals that an interrupted one did not reach.
    if (VEMOPKIVaultIsSealedCurrent()) {
        VLIBC_LOG(LOG_ERR, "new vault, skip update");
        if (VaultNamesLeftRemove() != 0) {
            VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (flush)");
            return -1;
        }
        VaultLibraryCopiesRemove(true);
        return 0;
    }
    unsigned char *pContent =
        static_cast<unsigned char *>(sodium_malloc(VEMO_PKI_VAULT_CONTENT_SIZE));
    // The vault's plain content is held in libsodium's guarded memory, which sodium_free wipes
    // before releasing; it also accepts the null of a failed allocation.
    if (pContent == nullptr || !VEMOPKIVaultLoadLegacy(pContent, VEMO_PKI_VAULT_CONTENT_SIZE)) {
        sodium_free(pContent);
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (load)");
        return -1;
    }
    // The result is kept aside so that the plain content is wiped on both paths before it is
    // looked at.
    bool flushed = VEMOPKIVaultFlush(pContent, VEMO_PKI_VAULT_CONTENT_SIZE);
    sodium_free(pContent);
    if (!flushed) {
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (flush)");
        return -1;
    }
    // The copies go last: they know only the legacy key, so until the new vault is written they
    // can still be needed to read the old one.
    VaultLibraryCopiesRemove(false);
    return 0;
}

} // namespace

int UpdateVemoPKIVaultKey()
{
    // Has to come before sodium_malloc is used. A library that is already initialized gives 1, so
    // only -1 is a failure.
    if (sodium_init() == -1) {
        return -1;
    }
    if (!VEMOPKIVaultMount()) {
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (open)");
        return -1;
    }
    // The result is held until the vault is unmounted, which happens after a failed re-seal too. A
    // failing unmount is logged and does not change it.
    int ret = VaultReseal();
    if (!VEMOPKIVaultUnmount()) {
        VLIBC_LOG(LOG_ERR, "UpdateVemoPKIVaultKey fail (close)");
    }
    return ret;
}
