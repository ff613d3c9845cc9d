// SMART access to the appliance's disks: one command shape for disks behind
// the kernel's ATA layer, SCSI-ATA translating bridges, SAS and virtual SCSI
// disks, and the Marvell SoC driver's vendor pass-through; the attribute
// block readers; firmware and serial through IDENTIFY or INQUIRY. Every
// request reaches the disk through the table of smartctl/vemo_disk_io.h.
#pragma once

// Carries out one numbered command (SMART_COMMAND) on an open disk: 0 or -1.
// Data-in commands deliver 512 bytes unless their code says otherwise.
typedef int (*SMART_COMMAND_INTERFACE)(int fd, int command, unsigned char *data);

enum SMART_COMMAND {
    SMART_CMD_ENABLE = 0,
    SMART_CMD_READ_VALUES = 1,
    SMART_CMD_READ_THRESHOLDS = 2,
    SMART_CMD_READ_SELFTEST_LOG = 3,
    SMART_CMD_CHECK_POWER_MODE = 4, // data[0] receives the power state
    SMART_CMD_IDLE = 5,             // standby timer in data[0]
    SMART_CMD_STANDBY_NOW = 6,
    SMART_CMD_IDENTIFY = 7,
    SMART_CMD_IDENTIFY_PACKET = 8,
    SMART_CMD_PASS_THROUGH_PROBE = 9,
    SMART_CMD_INQUIRY = 10,        // 36 bytes
    SMART_CMD_INQUIRY_SERIAL = 11, // page 80h, 252 bytes
    SMART_CMD_LOG_READ_ERRORS = 12,
    SMART_CMD_LOG_WRITE_ERRORS = 13,
    SMART_CMD_LOG_VERIFY_ERRORS = 14,
    SMART_CMD_LOG_TEMPERATURE = 15,
    SMART_CMD_LOG_BACKGROUND_SCAN = 16,
    SMART_CMD_LOG_SELFTEST = 17,
    SMART_CMD_MODE_SELECT = 18, // 24 bytes out
    SMART_CMD_MODE_SENSE_IEC = 19,
    SMART_CMD_MODE_SENSE_IEC_CHANGEABLE = 20,
    SMART_CMD_MODE_SENSE_CONTROL = 21,
    SMART_CMD_REQUEST_SENSE = 22,
    SMART_CMD_START_STOP_UNIT = 23, // START from bit 0 of data[0]
    SMART_CMD_SYNCHRONIZE_CACHE = 24,
    SMART_CMD_TEST_UNIT_READY = 25, // data[0] receives the SCSI status
    SMART_CMD_READ_LOG_DIRECTORY = 26,
};

// Size of a SMART block and of IDENTIFY data.
#define SMART_BLOCK_SIZE 512
// Attribute ids with a temperature in their first raw byte.
#define SMART_ATTR_TEMPERATURE 194
#define SMART_ATTR_AIRFLOW_TEMPERATURE 190

// Error code of a failed ATA pass-through request.
#define VEMO_SMART_ERR_ATA 0x6C00

// ---- Command interfaces ----
// The interface for a device path or name; the ATA one is the fallback.
SMART_COMMAND_INTERFACE VEMOSmartCommandInterfaceGet(const char *szDevice);
int ata_command_interface(int fd, int command, unsigned char *data);
int sat_command_interface(int fd, int command, unsigned char *data);
int sas_command_interface(int fd, int command, unsigned char *data);
int marvell_command_interface(int fd, int command, unsigned char *data);

// ---- Attribute blocks ----
// SMART READ DATA into the 512-byte values buffer and, when given, the
// thresholds into theirs (valid only with a zero checksum): 0 or -1.
int SmartDataRead(const char *szDevPath, unsigned char *pValues, unsigned char *pThresholds);
// One SMART READ DATA on the open disk (always -1 for the SAS interface).
int SmartValuesRead(const char *szDevPath, int fd, unsigned char *pValues);
// The raw value of a 12-byte attribute entry, also as decimal text in szText
// (at least 16 bytes); -1 for NULL arguments.
long long SmartAttribRawValueParse(char *szText, const unsigned char *pEntry);
// The raw value of attribute 194, respectively 190, of a values block; -1
// without such an entry.
int SmartTemperatureAttribGet(const unsigned char *pValues);
int SmartAirflowTemperatureAttribGet(const unsigned char *pValues);
// The byte sum of a 512-byte block modulo 256.
int SmartChecksum(const unsigned char *pBlock);

// ---- Firmware and serial ----
// Firmware (at least 8 bytes) and serial (at least 20 bytes) of a disk, each
// cut to its buffer; the serial trimmed with blanks as "_", masked when
// isRaw is 0 and the masking rule says so. 0 or -1.
int DoSmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                             int cbSerial, int isRaw);
int SmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                           int cbSerial);
int SmartSerialRead(const char *szDevPath, char *szSerial, int cbSerial);
// IDENTIFY DEVICE, else IDENTIFY PACKET DEVICE, through pfnIface on the open
// disk; both strings formatted and cut to their buffers. 0 or -1.
int AtaSmartFirmAndSerialRead(SMART_COMMAND_INTERFACE pfnIface, const char *szDevPath, int fd,
                              char *szFirm, int cbFirm, char *szSerial, int cbSerial);
// ATA string data (byte pairs swapped, at most 64 bytes) as trimmed text into
// szOut of at least 65 bytes.
void SmartAtaStringFormat(char *szOut, const unsigned char *pData, int cbData);
