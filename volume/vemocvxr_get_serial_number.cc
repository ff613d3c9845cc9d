// The virtual edition of the system and its serial number.
#include "core/vlibc_err.h"
#include "volume/devinfo_internal.h"
#include "volume/vemo_devinfo.h"

// Reports that the system is not the virtual edition, and separately offers that edition's serial,
// read from its own file by the shared serial reader.
int VEMOIsCVXR() { return 0; }

int VEMOCVXRGetSerialNumber(char *szSerial, int cbSize)
{
    if (szSerial == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szSerial", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (cbSize < 1) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "0 < cbSize", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // The last two arguments let callers tell a missing file from an unreadable one.
    return VEMODevInfoSerialFileRead(VEMO_DEVINFO_CVXR_SERIAL, szSerial, cbSize, VLIBC_ERR_OPEN,
                                     VLIBC_ERR_READ);
}
