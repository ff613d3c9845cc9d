// SMART access to the appliance's disks: one command shape for disks behind
// the kernel's ATA layer, SCSI-ATA translating bridges, SAS and virtual SCSI
// disks, and the Marvell SoC driver's vendor pass-through; the attribute
// block readers; firmware and serial through IDENTIFY or INQUIRY; the disk
// status debug overrides; the disk temperature and SCT support.
#pragma once

#include <stdint.h>
#include <stdio.h>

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

// Every request that reaches a disk goes through this table; tests put a
// fake disk in its place. By default it holds ioctl(2).
struct VEMO_DISK_IO {
    int (*pfnIoctl)(int fd, unsigned long request, void *arg);
};
extern VEMO_DISK_IO g_vemoDiskIo;
// One request through the table.
int VEMODiskIoctl(int fd, unsigned long request, void *arg);

// ---- Command interfaces ----
// The interface for a device path or name; the ATA one is the fallback.
SMART_COMMAND_INTERFACE VEMOSmartCommandInterfaceGet(const char *szDevice);
int ata_command_interface(int fd, int command, unsigned char *data);
int sat_command_interface(int fd, int command, unsigned char *data);
int sas_command_interface(int fd, int command, unsigned char *data);
int marvell_command_interface(int fd, int command, unsigned char *data);

// 1 when the disk's SCSI host is driven by the Marvell SoC SATA driver
// ("mvSata"), respectively the Marvell 14xx driver ("mv14xx"); 0 when not;
// -1 for NULL or when no host file is found.
int VEMODiskIsMvSocDriver(const char *szDevPath);
int VEMODiskIsMv1475Driver(const char *szDevPath);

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
// 1 when the disk's serial is shown masked, else 0.
int VEMODiskIsMaskSerial(const char *szDevPath);

// ---- Disk status debug overrides ----
#define VEMO_DISK_STATUS_DEBUG_FILE "/tmp/.disk_status_debug"

// One SMART row of an override; the text fields are heap strings or NULL.
struct DISK_SMART_INFO {
    char *szField1;
    char *szField2;
    char *szField3;
    char *szField4;
    char *szField5;
    char *szField6;
    int reserved;
    DISK_SMART_INFO *next;
};

// Each getter: 1 when an override applies (result stored), 0 when none
// applies, -1 on error.
int VEMODiskStatusDebugGet(const char *szDevPath, const char *szKey, char *szValue);
int VEMODiskStatusDebugSmartInfoGet(const char *szDevPath, DISK_SMART_INFO **ppList);
int VEMODiskStatusDebugSmartTestGet(const char *szDevPath, int *pResult);
int VEMODiskStatusDebugAdvCodeGet(const char *szDevPath, char *szCode, int cbCode);
int VEMODiskStatusDebugUncGet(const char *szDevPath, int *pValue);
int VEMODiskStatusDebugLifeGet(const char *szDevPath, int *pValue);
int VEMODiskStatusDebugTempGet(const char *szDevPath, int *pValue);
// The rows of a "smart_info" value into a new list: 1, or -1 when memory
// runs out (nothing is left allocated).
int VEMODiskSmartInfoListParse(const char *szValue, DISK_SMART_INFO **ppList);
void VEMODiskSmartInfoListFree(DISK_SMART_INFO *pList);

// ---- Temperature and SCT ----
#define VEMO_SG_RAW_TOOL "/usr/vemo/bin/sg_raw"
#define VEMO_SG_SAT_IDENTIFY_TOOL "/usr/vemo/bin/sg_sat_identify"

// Degrees Celsius, 0 for a value above 200, or -1.
int VEMODiskTemperatureGet(const char *szDevPath);
// The SCT status temperature (0 to 100) or -1.
int VEMODiskSctTemperatureGet(const char *szDevPath);
// The cached SCT support value of a "/dev/" path, or 0.
int VEMODiskSctCmdSupportGet(const char *szDevPath);
// 1 when the disk reports SCT support, else 0.
int VEMODiskSctCmdSupportProbe(const char *szDevPath);
// 1 when the disk action database switches SCT off for the disk, else 0.
int VEMODiskIsSctOff(const char *szDevPath);
// The cached temperature of a kernel name, or -1.
int VEMODiskTemperatureCacheGet(const char *szName);
// The byte at offset 200 of a hex dump of the SCT status, read line by line
// from the tool's output: 0 to 255, or -1 without such a line.
int VEMOSmartSctDumpByte200(FILE *fp);
// Word 206 of the identify word dump after its marker line: 0 to 65535, or
// -1 without one.
int VEMOSmartIdentifyDumpWord206(FILE *fp);
