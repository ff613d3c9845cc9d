// The updater's fixed paths, each said once.
#pragma once

// The boundary files.
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_UPDATE_LOG "/var/log/vemoupdate.log"
// Mount point of the system partition.
#define UPDT_ROOT_MOUNT "/tmpRoot"
// Version record of the installed system.
#define UPDT_SYS_VERSION_FILE "/etc.defaults/VERSION"
// Folder of the recovery patch (the migration copy) under a root mount point.
#define UPDT_RECOVER_PATCH_DIR "/.vemo/patch"
// Held for the whole upgrade run: one run at a time.
#define UPDT_RUN_LOCK "/run/updater.lock"
