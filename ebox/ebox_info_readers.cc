// Readers of a host's "vemo_pm_info" keys.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "ebox/vemo_ebox.h"

namespace {

// cbMin is the smallest buffer a key's reader accepts; a smaller one fails before the file is
// read.
int ReadKey(EBOX_HANDLE *pHandle, const char *szKey, char *szBuf, int cbBuf, int cbMin)
{
    if (pHandle == nullptr || cbBuf < cbMin) {
        return 0;
    }
    return VEMOEBoxInfoValueGet(szKey, pHandle->szInfoPath, szBuf, cbBuf);
}

} // namespace

// Zero from the lookup counts as failure just like a negative result, so callers get only 1 or 0.
int VEMOEBoxInfoValueGet(const char *szKey, const char *szFile, char *szBuf, int cbBuf)
{
    if (szKey == nullptr || szFile == nullptr || szBuf == nullptr || cbBuf < 1) {
        return 0;
    }
    return VLIBCFileGetKeyValue(szFile, szKey, szBuf, cbBuf, 0) > 0 ? 1 : 0;
}

int VEMOEBoxVendorIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "vendorid", szBuf, cbBuf, 1);
}

int VEMOEBoxDeviceIdGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "deviceid", szBuf, cbBuf, 32);
}

// The arguments are checked here as well as in ReadKey because the log line below needs a valid
// handle for hostIndex. Bad arguments therefore return 0 without a log entry.
int VEMOEBoxHostInfoDeviceEMIDGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    if (pHandle == nullptr || cbBuf < 32) {
        return 0;
    }
    if (!ReadKey(pHandle, "EMID", szBuf, cbBuf, 32)) {
        VLIBC_LOG(LOG_ERR, "Failed to get EMID of host %u", pHandle->hostIndex);
        return 0;
    }
    return 1;
}

int VEMOEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    if (pHandle == nullptr || cbBuf < 32) {
        return 0;
    }
    if (!ReadKey(pHandle, "Unique", szBuf, cbBuf, 32)) {
        VLIBC_LOG(LOG_ERR, "Failed to get Unique of host %u", pHandle->hostIndex);
        return 0;
    }
    return 1;
}

// The buffer must hold at least 512 bytes, far more than the 32 asked for the short keys.
int VEMOEBoxDeviceListGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "vemo_device_list", szBuf, cbBuf, 512);
}

int VEMOEBoxSataHostGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "sata_host", szBuf, cbBuf, 32);
}

int VEMOEBoxPortNoGet(EBOX_HANDLE *pHandle, char *szBuf, int cbBuf)
{
    return ReadKey(pHandle, "port_no", szBuf, cbBuf, 32);
}

// A list that is present but empty counts as no list.
int VEMOEBoxDeviceListExists(EBOX_HANDLE *pHandle)
{
    char szList[512] = "";
    return VEMOEBoxDeviceListGet(pHandle, szList, sizeof(szList)) && szList[0] != '\0' ? 1 : 0;
}

// Check the return value before *pInError: a failed read or an unknown word leaves 0 there, the
// same as "no".
int VEMOEBoxHostInfoErrorProcessGet(EBOX_HANDLE *pHandle, int *pInError)
{
    if (pHandle == nullptr || pInError == nullptr) {
        return 0;
    }
    *pInError = 0;
    char szValue[256] = "";
    if (!ReadKey(pHandle, "error_handle", szValue, sizeof(szValue), 1)) {
        return 0;
    }
    // Only the leading letters are compared, so text after "no" or "yes" does not matter.
    if (strncmp(szValue, "no", 2) == 0) {
        return 1;
    }
    if (strncmp(szValue, "yes", 3) == 0) {
        *pInError = 1;
        return 1;
    }
    VLIBC_LOG(LOG_ERR, "value of [%s] is [%s]. Not right", "error_handle", szValue);
    return 0;
}

// Fails only on a null record; a missing key means no support.
int VEMOEBoxHostInfoDeepSleepSet(EBOX_HOST_INFO *pInfo)
{
    if (pInfo == nullptr) {
        return 0;
    }
    char szValue[512];
    if (!ReadKey(&pInfo->handle, "deepsleep_support", szValue, sizeof(szValue), 1)) {
        // Replaces whatever the failed read left in the buffer, so the comparison below works on
        // defined text.
        snprintf(szValue, sizeof(szValue), "%s", "no");
    }
    // The whole text must be "yes", unlike the prefix test used for "error_handle".
    pInfo->deepSleepSupport = strcmp(szValue, "yes") == 0 ? 1 : 0;
    return 1;
}
