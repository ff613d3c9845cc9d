#!/usr/bin/env bash
# Start-up figures of the static updater, against a do-nothing static program
# measured in the same run:
#   - size of the binary (target <= 8 MiB),
#   - mean start-up time of "updater -h" (target <= 5 ms),
#   - peak resident memory of "updater -h" (target <= 4 MiB).
# Usage: bench/run-startup.sh [path/to/updater]   (RUNS=n for the run count)
# Exits 1 when a figure misses its target.
#
# "updater -h" logs its start and appends to /var/log/vemoupdate.log, so the
# measurements run in a private mount namespace with a tmpfs on /var/log and
# the system-log socket hidden: nothing reaches this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-2000}
source bench/updater-bin.sh "$@"
# The baseline: a static program that only returns.
printf 'int main(void) { return 0; }\n' >"$work/baseline.c"
cc -O2 -static -o "$work/baseline" "$work/baseline.c"

export bin runs work
unshare --mount --propagation private bash -euo pipefail -c '
    mount -t tmpfs vemo-bench /var/log
    if [ -S /dev/log ]; then mount --bind /dev/null /dev/log; fi
    mean() { # mean seconds of a program run over $runs runs
        if command -v hyperfine >/dev/null; then
            rm -f "$work/h.json"
            hyperfine -N --warmup 100 --runs "$runs" --export-json "$work/h.json" \
                "$(printf "%q " "$@")" >/dev/null 2>&1
            for key in mean min; do
                grep -o "\"$key\": *[0-9.e+-]*" "$work/h.json" | head -1 | sed "s/.*: *//"
            done | tr "\n" " "
        else
            local start end
            start=$(date +%s%N)
            for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
            end=$(date +%s%N)
            awk -v d=$((end - start)) -v n="$runs" "BEGIN { printf \"%.9f -\", d / n / 1e9 }"
        fi
    }
    peak() { # peak resident memory in KiB
        /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F": " "/Maximum resident set size/ { print \$2 }"
    }
    echo "$(mean "$bin" -h) $(mean "$work/baseline") $(peak "$bin" -h) $(peak "$work/baseline")" >"$work/figures"
'
read -r t_updater min_updater t_base min_base rss_updater rss_base <"$work/figures"
size=$(stat -c %s "$bin")


report() { # name value unit target verdict-test
    printf '%-34s %12s %-4s (target <= %s)%s\n' "$1" "$2" "$3" "$4" "$5"
}
verdict() { if awk -v v="$1" -v t="$2" 'BEGIN { exit !(v <= t) }'; then echo ""; else echo "  OVER TARGET"; fi; }

size_mib=$(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1048576 }')
ms_updater=$(awk -v t="$t_updater" 'BEGIN { printf "%.3f", t * 1000 }')
ms_base=$(awk -v t="$t_base" 'BEGIN { printf "%.3f", t * 1000 }')
ratio=$(awk -v a="$t_updater" -v b="$t_base" 'BEGIN { printf "%.2f", a / b }')
rss_mib=$(awk -v k="$rss_updater" 'BEGIN { printf "%.2f", k / 1024 }')

echo "updater: $bin"
report "binary size" "$size_mib" "MiB" "8 MiB" "$(verdict "$size_mib" 8)"
report "start-up of 'updater -h' (mean)" "$ms_updater" "ms" "5 ms" "$(verdict "$ms_updater" 5)"
report "  do-nothing static program" "$ms_base" "ms" "-" ""
report "  ratio to it" "$ratio" "x" "-" ""
if [ "$min_updater" != "-" ]; then
    report "fastest run of 'updater -h'" "$(awk -v t="$min_updater" 'BEGIN { printf "%.3f", t * 1000 }')" "ms" "-" ""
    report "  do-nothing static program" "$(awk -v t="$min_base" 'BEGIN { printf "%.3f", t * 1000 }')" "ms" "-" ""
fi
report "peak resident memory, 'updater -h'" "$rss_mib" "MiB" "4 MiB" "$(verdict "$rss_mib" 4)"
report "  do-nothing static program" "$(awk -v k="$rss_base" 'BEGIN { printf "%.2f", k / 1024 }')" "MiB" "-" ""
echo "($runs runs each$(command -v hyperfine >/dev/null && echo ', hyperfine' || echo ', shell loop'))"
[ "$(verdict "$size_mib" 8)$(verdict "$ms_updater" 5)$(verdict "$rss_mib" 4)" = "" ] || exit 1
