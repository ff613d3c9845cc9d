// The appliance's own system tools.
#pragma once

#define VEMO_SYSTEM_DUMP "/usr/vemo/sbin/vemo_system_dump"

// Runs the system status dump tool: 0, or the negative result of the run.
int VEMOSysStatusDump(void);
