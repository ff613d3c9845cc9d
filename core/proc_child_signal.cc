#include "core/proc_internal.h"

VLIBIChildSignalGuard::VLIBIChildSignalGuard() : changed_(false)
{
    if (sigaction(SIGCHLD, nullptr, &saved_) != 0) {
        return;
    }
    bool ignored = (saved_.sa_flags & SA_SIGINFO) == 0 && saved_.sa_handler == SIG_IGN;
    if (!ignored && (saved_.sa_flags & SA_NOCLDWAIT) == 0) {
        return;
    }
    struct sigaction waitable = saved_;
    waitable.sa_flags &= ~SA_NOCLDWAIT;
    if (ignored) {
        waitable.sa_handler = SIG_DFL;
    }
    changed_ = sigaction(SIGCHLD, &waitable, nullptr) == 0;
}

VLIBIChildSignalGuard::~VLIBIChildSignalGuard()
{
    if (changed_) {
        sigaction(SIGCHLD, &saved_, nullptr);
    }
}

// An ignored SIGCHLD is inherited through exec from whoever started us; with
// it, children that end between our waits are reaped by the kernel and their
// status is lost. The program always starts with the default disposition.
__attribute__((constructor)) static void VLIBIProcChildSignalDefault()
{
    struct sigaction current;
    if (sigaction(SIGCHLD, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN) {
        signal(SIGCHLD, SIG_DFL);
    }
}
