// A disk's vendor from sysfs; an "ATA" vendor is named after its model.
#include <regex.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"

namespace {

// szModel is an extended regular expression tried on the model without regard to case; szVendor is
// the name written when it matches.
struct VendorPattern {
    const char *szModel;
    const char *szVendor;
};

// The order counts, as the first match wins. "FIREBALL.+" and "WD.+" have no anchor and match
// anywhere in the model, the others only at its start. "DTLA-307030" fits "^D...-.+" and gives
// IBM.
const VendorPattern kVendorPatterns[] = {
    {"^ST.+", "Seagate"},          {"^D...-.+", "IBM"},         {"^IBM.+", "IBM"},
    {"^HITACHI.+", "Hitachi"},     {"^IC.+", "Hitachi"},        {"^HTS.+", "Hitachi"},
    {"^FUJITSU.+", "Fujitsu"},     {"^MP.+", "Fujitsu"},        {"^TOSHIBA.+", "Toshiba"},
    {"^MK.+", "Toshiba"},          {"^MAXTOR.+", "Maxtor"},     {"^Pioneer.+", "Pioneer"},
    {"^PHILIPS.+", "Philips"},     {"^QUANTUM.+", "Quantum"},   {"FIREBALL.+", "Quantum"},
    {"^WDC.+", "Western Digital"}, {"WD.+", "Western Digital"},
};

// The vendor of the first pattern matching the model; the buffer unchanged
// when none does.
void VendorFromModel(const char *szDevice, char *szVendor, int cbVendor)
{
    char szModel[128];
    if (VEMOLnxDiskModelGet(szDevice, szModel, sizeof(szModel)) != 0) {
        return;
    }
    for (const VendorPattern &p : kVendorPatterns) {
        regex_t re;
        // REG_NOSUB is enough because only a yes or no is needed. A pattern that does not compile
        // is skipped, and the later ones are still tried.
        if (regcomp(&re, p.szModel, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
            VLIBC_ERR_SET(VLIBC_ERR_PARAM);
            continue;
        }
        const bool match = regexec(&re, szModel, 0, nullptr, 0) == 0;
        // Freed before the result is looked at, so the early return below leaks nothing.
        regfree(&re);
        if (match) {
            snprintf(szVendor, cbVendor, "%s", p.szVendor);
            return;
        }
    }
}

} // namespace

// Returns 0 with the vendor lacking its newline, or -1 with the error code telling a missing
// attribute from a failed read.
int VEMOLnxDiskVendorGet(const char *szDevice, char *szVendor, int cbVendor)
{
    if (!szDevice || !szVendor || cbVendor < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    const char *slash = strrchr(szDevice, '/');
    char szPath[256];
    snprintf(szPath, sizeof(szPath), "/sys/block/%s/device/vendor", slash ? slash + 1 : szDevice);
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_ERR_SET(VEMO_DISK_ERR_NO_ATTR);
        return -1;
    }
    const bool read = VLIBCProcFgets(szVendor, cbVendor, fp) != nullptr;
    fclose(fp);
    if (!read) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    szVendor[strcspn(szVendor, "\n")] = '\0';
    // Three characters are compared because the vendor field is padded with blanks. A model
    // "ST4000" then turns "ATA" into "Seagate"; with no match or no readable model the text read
    // above stays, and the call still succeeds.
    if (strncmp(szVendor, "ATA", 3) == 0) {
        VendorFromModel(szDevice, szVendor, cbVendor);
    }
    return 0;
}
