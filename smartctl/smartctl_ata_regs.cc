/*
 * Translates a command code into ATA register values, which each interface then packs into its own
 * request format.
 */
#include "smartctl/smartctl_internal.h"
#include "smartctl/vemo_smart.h"

// The initialisers follow the struct's order: command, sector, feature, count, isDataIn, isSmart.
// For an unknown code *pRegs stays unset, so the result must be checked first.
int VEMOSmartAtaRegsGet(int command, SMART_ATA_REGS *pRegs)
{
    switch (command) {
        case SMART_CMD_ENABLE: *pRegs = {0xB0, 0x01, 0xD8, 0x00, 0, 1}; return 1;
        case SMART_CMD_READ_VALUES: *pRegs = {0xB0, 0x00, 0xD0, 0x01, 1, 1}; return 1;
        case SMART_CMD_READ_THRESHOLDS: *pRegs = {0xB0, 0x01, 0xD1, 0x01, 1, 1}; return 1;
        // With feature D5h the sector names the log: 06h is the self-test log, 00h the directory.
        case SMART_CMD_READ_SELFTEST_LOG: *pRegs = {0xB0, 0x06, 0xD5, 0x01, 1, 1}; return 1;
        case SMART_CMD_CHECK_POWER_MODE: *pRegs = {0xE5, 0x00, 0x00, 0x00, 0, 0}; return 1;
        case SMART_CMD_STANDBY_NOW: *pRegs = {0xE0, 0x00, 0x00, 0x00, 0, 0}; return 1;
        case SMART_CMD_IDENTIFY: *pRegs = {0xEC, 0x00, 0x00, 0x01, 1, 0}; return 1;
        case SMART_CMD_IDENTIFY_PACKET: *pRegs = {0xA1, 0x00, 0x00, 0x01, 1, 0}; return 1;
        case SMART_CMD_READ_LOG_DIRECTORY: *pRegs = {0xB0, 0x00, 0xD5, 0x01, 1, 1}; return 1;
        default: return 0;
    }
}
