/*
 * Defines the updater's shared settings with their values before start-up changes them.
 */
#include "updater/updater_settings.h"

char szUpdateVolume[32] = "/volume1";
char szUpdaterDir[256] = "";
char szLanguage[8] = "enu";
char szProgramPath[1024] = "";
int isGroupUpdate = 0;
int isInstallerMode = 0;
int isEmmcBoot = 0;
