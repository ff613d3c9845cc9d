// Internal: the retry rule shared by the named locks and the by-file locks.
#pragma once

// Runs attempt(ctx) until it answers 1 (obtained) or -1 (give up at once), or
// until the time-out is used up: timeoutSeconds x 100 in steps of 5 per 50 ms
// pause, -1 without end, 0 one attempt, other negative values none. 1 when an
// attempt succeeded, else 0.
int VLIBIFileLockRetry(int timeoutSeconds, int (*attempt)(void *ctx), void *ctx);
