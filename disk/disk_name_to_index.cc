// Disk index of a name: the letters after "sd" as a bijective base-26
// number (sda 0, sdz 25, sdaa 26, sdba 52).
#include <limits.h>
#include <string.h>

#include "disk/vemo_disk.h"

int VEMODiskNameToIndex(const char *szName)
{
    if (!szName) {
        return -1;
    }
    const char *p = szName;
    if (strncmp(p, "/dev/", 5) == 0) {
        p += 5;
    }
    if (strncmp(p, "sd", 2) == 0) {
        p += 2;
    }
    long long index = -1;
    for (; *p >= 'a' && *p <= 'z'; p++) {
        index = (index + 1) * 26 + (*p - 'a');
        if (index > INT_MAX) {
            return -1;
        }
    }
    return static_cast<int>(index);
}
