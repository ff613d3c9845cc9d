// Internal: the parsers of the machine facts behind the vault's key.
#pragma once

#include <stddef.h>

// The interface count's text: a decimal number of 1 to 65535, optionally
// followed by a newline.
bool UPDTVaultNetifCountParse(const char *szText, unsigned *pCount);
// One line of the MAC list (len bytes with its newline): exactly 12
// hexadecimal digits and a newline, into 6 bytes.
bool UPDTVaultMacLineParse(const char *line, size_t len, unsigned char *pMac);
