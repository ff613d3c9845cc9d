/*
 * Opens the board device; whoever calls this owns the descriptor and closes it.
 */
#include <fcntl.h>

#include "external/vemo_external.h"

int VEMOBiosOpen() { return open(VEMO_BIOS_DEVICE, O_RDWR | O_CLOEXEC); }
