// The container class of a port type.
#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// pContainer may be null when only the existence of a class matters. On -1 it is not written, so
// callers set their own default, as VEMODiskPathParse does.
int VEMODiskPortToContainer(DISK_PORT_TYPE portType, int *pContainer)
{
    int container;
    switch (portType) {
        case DISK_PORT_INTERNAL: container = DISK_CONTAINER_INTERNAL; break;
        case DISK_PORT_EUNIT: container = DISK_CONTAINER_EUNIT; break;
        // Three port types share the USB class, so the port type cannot be derived back from the
        // container.
        case DISK_PORT_USB:
        case DISK_PORT_OTHER:
        case DISK_PORT_MMC: container = DISK_CONTAINER_USB; break;
        case DISK_PORT_ESATA: container = DISK_CONTAINER_ESATA; break;
        case DISK_PORT_M2: container = DISK_CONTAINER_M2; break;
        case DISK_PORT_SYSD: container = DISK_CONTAINER_SYSD; break;
        default: VLIBC_LOG(LOG_DEBUG, "Unknown diskType"); return -1;
    }
    if (pContainer) {
        *pContainer = container;
    }
    return 0;
}
