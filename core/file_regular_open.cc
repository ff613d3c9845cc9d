/*
 * Opens a regular file by path, taking relative names from the current directory.
 */
#include <fcntl.h>

#include "core/vlibc_file.h"

int VLIBCFileRegularOpen(const char *szPath) { return VLIBIFileRegularOpenAt(AT_FDCWD, szPath); }
