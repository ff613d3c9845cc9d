// BIOS update through the patch's flashing tool and its kernel modules.
#pragma once

// 0 when the BIOS was flashed or the patch carries no image, -1 on failure.
int UPDTBiosUpdate(void);
