// Settings of the run: fixed by `main` during start-up and option parsing,
// read by the rest of the updater for the whole process.
#pragma once

extern char szUpdateVolume[32];  // the upgrade volume, default "/volume1"
extern char szUpdaterDir[256];   // the updater folder
extern char szLanguage[8];       // language of the pre-check texts, default "enu"
extern char szProgramPath[1024]; // first word of the command line ("-p")
extern int isGroupUpdate;        // "-g"
extern int isInstallerMode;      // "/initrd" absent
extern int isEmmcBoot;           // "support_emmc_boot"
