// Internal: the reader shared by the kernel and the virtual-edition serials.
#pragma once

// Reads the first 35 bytes of szPath, cuts one trailing newline and copies
// the text into the buffer, or zeroes the buffer with 0x0D00 when it does not
// fit (result 0 all the same). -1 when the file cannot be opened or read,
// with errOpen or errRead set when not 0.
int VEMODevInfoSerialFileRead(const char *szPath, char *szSerial, int cbSerial, int errOpen,
                              int errRead);
