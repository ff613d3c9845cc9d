// The readers of what disks and their tools answer: IDENTIFY data, SMART
// attribute blocks, the tools' hex and word dumps, and override rows.
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "disk/vemo_disk.h"
#include "smartctl/vemo_smart.h"

namespace {

unsigned char g_reply[SMART_BLOCK_SIZE];

int ReplyInterface(int fd, int command, unsigned char *data)
{
    memcpy(data, g_reply, sizeof(g_reply));
    return command == SMART_CMD_IDENTIFY && fd == 1 ? -1 : 0;
}

void ReadDump(const std::string &text, int (*pfnRead)(FILE *))
{
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (fp) {
        pfnRead(fp);
        fclose(fp);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Rejected replies are logged: in a mount namespace of its own the
    // system-log socket is /dev/null, so nothing reaches this machine's log.
    if (getuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    memset(g_reply, 0, sizeof(g_reply));
    memcpy(g_reply, data, size < sizeof(g_reply) ? size : sizeof(g_reply));

    char szFirm[8], szSerial[20];
    AtaSmartFirmAndSerialRead(ReplyInterface, "/dev/sda", size & 1, szFirm, sizeof(szFirm),
                              szSerial, sizeof(szSerial));
    char szText[65];
    SmartAtaStringFormat(szText, g_reply, static_cast<int>(size));
    SmartTemperatureAttribGet(g_reply);
    SmartAirflowTemperatureAttribGet(g_reply);
    SmartChecksum(g_reply);

    const std::string text(reinterpret_cast<const char *>(data), size);
    ReadDump(text, VEMOSmartSctDumpByte200);
    ReadDump(text, VEMOSmartIdentifyDumpWord206);

    DISK_SMART_INFO *pRows = nullptr;
    if (VEMODiskSmartInfoListParse(text.c_str(), &pRows) == 1) {
        VEMODiskSmartInfoListFree(pRows);
    }
    return 0;
}
