#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cred_internal.h"
#include "core/proc_internal.h"
#include "core/vlibc_err.h"

void VLIBIProcExecAsOwner(const char *path, char *const argv[])
{
    if (path == nullptr) {
        VLIBI_CRED_LOG("ERROR: path shall NOT be NULL");
        return;
    }
    // The owner is read from the very file that is executed, so the file
    // cannot be swapped between the check and the exec. The descriptor stays
    // open across the exec because a script's interpreter reads it through
    // /dev/fd.
    int fd = open(path, O_PATH);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        char text[8192];
        VLIBI_CRED_LOG("ERROR: stat(%s) [%s]", path, VLIBICredErrorText(errno, text, sizeof(text)));
        return;
    }
    // Always all three ids: with root left as the real and saved ids the
    // program could take root back.
    if (!VLIBICredSwitchToUid(st.st_uid, false)) {
        return;
    }
    fexecve(fd, argv, environ);
}
