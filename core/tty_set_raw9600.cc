/*
 * Sets a terminal to 9600 baud, 8 data bits, no parity, one stop bit and no hardware flow control.
 */
#include <string.h>
#include <termios.h>

#include "core/vlibc_flags.h"

int VLIBCTtySetRaw9600(int fd)
{
    if (fd < 0) {
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) < 0) {
        memset(&tio, 0, sizeof(tio));
    }
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    // With no local flags set, line buffering, echo and signal characters are off.
    tio.c_lflag = 0;
    // CSIZE masks the whole size field, which must be cleared before CS8 is set.
    tio.c_cflag &= ~(CRTSCTS | PARENB | CSTOPB | CSIZE);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tcsetattr(fd, TCSANOW, &tio);
    return 0;
}
