// BIOS update: the patch's flashing tool "H2OFFT-Lx64" with its two kernel
// modules, run from the patch folder (the current directory).
#include "updater/updater_bios.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_util.h"

// Flashes the BIOS with the tool in the current directory, once two kernel modules and two device
// nodes are in place for it. UPDTBiosUpdate looks for the image first and calls BiosFlash only
// when there is one, so a missing image counts as success. BiosFlash runs its steps in a fixed
// order and gives up at the first that fails, leaving copied modules and created nodes where they
// are.
#define BIOS_IMAGE "bios.ROM"
#define BIOS_PLATFORM "platform.ini"
#define BIOS_TOOL "H2OFFT-Lx64"
#define BIOS_ISFL "isfl_drv_x64.ko"
#define BIOS_LFDD "lfdd_drv.ko"
#define BIOS_MODULE_DIR "/lib/modules/%s"

namespace {

// Copies both modules into /lib/modules unless both are there; kernels
// 3.2.40 take the "_3_2_40" builds.
int ModulesCopy(const char *szRelease, const char *szCwd, const char *szIsfl, const char *szLfdd)
{
    // Presence alone decides: modules already there are kept without a comparison, while one
    // missing makes both be copied.
    if (access(szIsfl, F_OK) == 0 && access(szLfdd, F_OK) == 0) {
        return 0;
    }
    const char *szIsflSrc = "isfl_drv_x64_3_2_40.ko";
    const char *szLfddSrc = "lfdd_drv_3_2_40.ko";
    // A substring match, so a release with a suffix after "3.2.40" also counts. Any other release
    // takes the plain names, and the log line is then no failure. The target names are the same in
    // both cases.
    if (strstr(szRelease, "3.2.40") == NULL) {
        VLIBC_LOG(LOG_ERR, "Can't find correct isfl and lfdd driver, insert current isfl and lfdd");
        szIsflSrc = BIOS_ISFL;
        szLfddSrc = BIOS_LFDD;
    }
    char szSrc[4096 + 64];
    snprintf(szSrc, sizeof(szSrc), "%s/%s", szCwd, szIsflSrc);
    int rc = VLIBCExec("/bin/cp", szSrc, szIsfl);
    if (rc == 0) {
        snprintf(szSrc, sizeof(szSrc), "%s/%s", szCwd, szLfddSrc);
        rc = VLIBCExec("/bin/cp", szSrc, szLfdd);
    }
    if (rc != 0) {
        VLIBC_LOG(LOG_ERR, "driver module copy fail");
        return -1;
    }
    return 0;
}

// A node that already exists counts as made, so a repeated run passes; its type and numbers are
// not compared.
int NodeMake(const char *szPath, unsigned major, unsigned minor, const char *szLog)
{
    if (mknod(szPath, S_IFCHR | 0640, makedev(major, minor)) != 0 && errno != EEXIST) {
        VLIBC_LOG(LOG_ERR, "%s, errno=%d", szLog, errno);
        return -1;
    }
    return 0;
}

// Steps 2 to 7: everything up to and including the flash.
int BiosFlash()
{
    struct utsname uts;
    if (uname(&uts) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to get architecture type");
        return -1;
    }
    char szCwd[4096];
    if (getcwd(szCwd, sizeof(szCwd)) == NULL) {
        VLIBC_LOG(LOG_ERR, "fail to get architecture type");
        return -1;
    }
    char szIsfl[64];
    char szLfdd[64];
    snprintf(szIsfl, sizeof(szIsfl), BIOS_MODULE_DIR, BIOS_ISFL);
    snprintf(szLfdd, sizeof(szLfdd), BIOS_MODULE_DIR, BIOS_LFDD);
    if (ModulesCopy(uts.release, szCwd, szIsfl, szLfdd) != 0) {
        return -1;
    }
    // Checked before any node is made or module loaded. The first two names are relative, so the
    // current directory must be the patch folder.
    if (access(BIOS_PLATFORM, F_OK) != 0 || access(BIOS_TOOL, F_OK) != 0 ||
        access(szIsfl, F_OK) != 0 || access(szLfdd, F_OK) != 0) {
        VLIBC_LOG(LOG_ERR, "Bios upgrade needed file is not exist");
        return -1;
    }
    if (NodeMake("/dev/mem", 1, 1, "fail to mknod /dev/mem") != 0 ||
        NodeMake("/dev/isfl", 100, 0, "fail to mknod /dev/isfl") != 0) {
        return -1;
    }
    if (VLIBCExec("/sbin/insmod", szIsfl) != 0 || VLIBCExec("/sbin/insmod", szLfdd) != 0) {
        VLIBC_LOG(LOG_ERR, "insert module failed!");
        return -1;
    }
    char szCmd[256];
    snprintf(szCmd, sizeof(szCmd), "./%s %s -BIOS -ALL -N", BIOS_TOOL, BIOS_IMAGE);
    int code = UPDTShellStatus(szCmd);
    // Results 0, 5 and 7 pass; any other, such as 1, fails the update.
    if (code != 0 && code != 5 && code != 7) {
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        VLIBC_LOG(LOG_ERR, "%s failed!", szCmd);
        return -1;
    }
    return 0;
}

} // namespace

int UPDTBiosUpdate(void)
{
    int result = 0;
    if (access(BIOS_IMAGE, F_OK) != 0) {
        VLIBC_LOG(LOG_ERR,
                  "No image provided, skip BIOS updating. System updating sequence continue...\n");
    } else {
        result = BiosFlash();
    }
    // Reached after a skipped or failed flash too, when the modules may not be loaded, so the
    // rmmod results do not affect the return value.
    VLIBCExec("/sbin/rmmod", "isfl_drv");
    VLIBCExec("/sbin/rmmod", "lfdd_drv");
    return result;
}
