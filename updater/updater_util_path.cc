// Paths of the patch's and the volume's files.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "updater/updater_settings.h"
#include "updater/updater_util.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_volume.h"

bool UPDTPathJoin(char *szOut, size_t cbOut, const char *szDir, const char *szName)
{
    int cb = snprintf(szOut, cbOut, "%s/%s", szDir, szName);
    return cb >= 0 && static_cast<size_t>(cb) < cbOut;
}

bool UPDTExists(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0;
}

bool UPDTVolumeArgValid(const char *szVolume)
{
    VOL_ID id;
    return szVolume != nullptr && szVolume[0] == '/' && strlen(szVolume) < sizeof(szUpdateVolume) &&
           VEMOVolumePathParse(szVolume, &id) == 1;
}

bool UPDTVolumeMounted(const char *szVolume)
{
    FS_INFO *pInfo = nullptr;
    bool mounted = VEMOFSInfoGet(szVolume, &pInfo) == 1 && pInfo != nullptr;
    VEMOFSInfoFree(pInfo);
    return mounted;
}
