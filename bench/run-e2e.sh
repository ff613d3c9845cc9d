#!/usr/bin/env bash
# Whole-upgrade figures of the static updater in the appliance sandbox
# (needs root): the demonstration's upgrade with a system archive of
# MIB MiB (default 64; several sizes may be given), five rounds each:
#   - the updater's wall time less its fixed 5-second pause, against the
#     raw work of the same upgrade done by hand with the same tools in an
#     identical appliance in the same run (the xz unpack, the image copies,
#     the cksum runs, the syncs, the mounts they need); target ratio <= 1.15;
#   - the updater's peak resident memory (VmHWM, polled); target <= 16 MiB.
# Usage: bench/run-e2e.sh [MIB...]
set -euo pipefail
cd "$(dirname "$0")/.."
demo=build/release/tests/sandbox/sandbox_demo
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target sandbox_demo >/dev/null
for mib in "${@:-64}"; do
    "$demo" --bench "$mib"
done
