#!/usr/bin/env bash
# Figures of the pre-check "updater -p" against "updater -h" and the patch's
# database archive unpacked by hand with tar, measured in the same run:
# mean wall time and peak resident memory (target <= 16 MiB).
# Usage: bench/run-precheck.sh [path/to/updater]   (RUNS=n for the run count)
# Exits 1 when the peak misses its target.
#
# The pre-check removes and writes files at fixed paths ("/tmp", "/var/lib"),
# so every run is chrooted into a fake appliance root of its own in a private
# mount namespace: nothing reaches this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-200}
source bench/updater-bin.sh "$@"
root=$work/root
mkdir -p "$root"/{usr,proc,dev,tmp,initrd,etc.defaults,etc,patch/texts/enu,var/lib/disk-compatibility}
for l in bin sbin lib lib64; do ln -s "usr/$l" "$root/$l"; done
printf 'majorversion="7"\nminorversion="1"\nproductversion="7.1"\nbuildphase="0"\nbuildnumber="42218"\n' \
    >"$root/etc.defaults/VERSION"
printf 'unique="vemo_x86_64_vs920"\n' >"$root/etc.defaults/vemoinfo.conf"
cp "$root/etc.defaults/vemoinfo.conf" "$root/etc/vemoinfo.conf"
printf 'unique="vemo_x86_64_vs920"\nmajorversion="7"\nminorversion="2"\nproductversion="7.2"\n' \
    >"$root/patch/VERSION"
printf 'buildphase="0"\nbuildnumber="64570"\nextractsize="1"\npackageextractsize="0"\n' \
    >>"$root/patch/VERSION"
printf 'indexdbextractsize="0"\nvemohdpackimgextractsize="0"\n' >>"$root/patch/VERSION"
printf 'must_read_description_short=Read\nfull_volume_desc=Full\n' >"$root/patch/texts/enu/strings"
# A database archive of the size the patches carry: two models, 2 MiB each.
mkdir -p "$work/db/disk-compatibility"
for m in vs920 vs1220; do
    head -c 2097152 /dev/urandom | base64 >"$work/db/disk-compatibility/$m.db"
    echo 1 >"$work/db/disk-compatibility/$m.version"
done
tar -cf "$root/patch/DiskCompatibilityDB.tar" -C "$work/db" disk-compatibility
cp "$bin" "$root/patch/updater"

export root runs work
unshare --mount --propagation private bash -euo pipefail -c '
    mount --rbind /usr "$root/usr"
    mount -o remount,bind,ro "$root/usr"
    mount -t proc proc "$root/proc"
    mount -t tmpfs vemo-bench "$root/dev"
    touch "$root/dev/null" && mount --bind /dev/null "$root/dev/null"
    mount -t tmpfs vemo-bench "$root/tmp"
    mkdir -p "$root/var/log"
    mount -t tmpfs vemo-bench "$root/var/log"
    # Each run meets an installed database older than the patch one.
    inroot() { chroot "$root" "$@"; }
    mean() { # mean seconds of a command over $runs runs
        local start end
        start=$(date +%s%N)
        for ((i = 0; i < runs; i++)); do
            echo 0 >"$root/var/lib/disk-compatibility/vs920.version"
            "$@" >/dev/null 2>&1 || true
        done
        end=$(date +%s%N)
        awk -v d=$((end - start)) -v n="$runs" "BEGIN { printf \"%.6f\", d / n / 1e9 }"
    }
    peak() { # peak resident memory in KiB
        echo 0 >"$root/var/lib/disk-compatibility/vs920.version"
        /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F": " "/Maximum resident set size/ { print \$2 }"
    }
    echo "$(mean inroot /patch/updater -p) $(mean inroot /patch/updater -h)" \
        "$(mean inroot /bin/tar -xf /patch/DiskCompatibilityDB.tar -C /patch)" \
        "$(peak chroot "$root" /patch/updater -p) $(peak chroot "$root" /patch/updater -h)" \
        "$(peak chroot "$root" /bin/tar -xf /patch/DiskCompatibilityDB.tar -C /patch)" \
        >"$work/figures"
'
read -r t_p t_h t_tar rss_p rss_h rss_tar <"$work/figures"
ms() { awk -v t="$1" 'BEGIN { printf "%.3f", t * 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
printf '%-40s %10s ms  %8s MiB\n' "updater -p" "$(ms "$t_p")" "$(mib "$rss_p")"
printf '%-40s %10s ms  %8s MiB\n' "updater -h" "$(ms "$t_h")" "$(mib "$rss_h")"
printf '%-40s %10s ms  %8s MiB\n' "tar -xf of the database archive" "$(ms "$t_tar")" "$(mib "$rss_tar")"
printf '%-40s %10s x\n' "ratio of -p to the unpack by hand" "$(awk -v a="$t_p" -v b="$t_tar" 'BEGIN { printf "%.2f", a / b }')"
echo "($runs runs each; peak target of 'updater -p' <= 16 MiB)"
awk -v k="$rss_p" 'BEGIN { exit !(k <= 16384) }' || { echo "peak OVER TARGET"; exit 1; }
