/*
 * Repeats an attempt until it succeeds, gives up or runs out of time.
 */
#include <unistd.h>

#include "core/file_lock_internal.h"

int VLIBIFileLockRetry(int timeoutSeconds, int (*attempt)(void *ctx), void *ctx)
{
    // Computed in 64 bits so that a large time-out cannot overflow.
    const long long budget = static_cast<long long>(timeoutSeconds) * 100;
    const bool forever = timeoutSeconds == -1;
    // With a time-out of 1 the budget is 100 and elapsed runs 0, 5, 10 up to 100, which makes 21
    // attempts.
    for (long long elapsed = 0; forever || elapsed <= budget; elapsed += 5) {
        int result = attempt(ctx);
        if (result != 0) {
            return result > 0 ? 1 : 0;
        }
        if (budget == 0) {
            break;
        }
        usleep(50000);
    }
    return 0;
}
