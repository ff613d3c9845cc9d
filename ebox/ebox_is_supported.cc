#include <stdint.h>
#include <unistd.h>

#include "ebox/vemo_ebox.h"
#include "external/vemo_board_io.h"
#include "external/vemo_external.h"

int VEMOEBoxIsSupported()
{
    // Only a yes is kept: a board that said no is asked again next time.
    static int supported = 0;
    if (supported) {
        return 1;
    }
    int fd = VEMOBiosOpen();
    if (fd < 0) {
        return supported;
    }
    int32_t answer = 0;
    if (VEMOBoardIoctl(fd, VEMO_BIOS_IOCTL_EBOX_SUPPORT, &answer) >= 0 && answer != 0 &&
        answer != 3) {
        supported = 1;
    }
    close(fd);
    return supported;
}
