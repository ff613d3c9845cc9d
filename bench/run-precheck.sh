#!/usr/bin/env bash
# Figures of the pre-check "updater -p" with 8 and with 72 of the maker's own
# drives (and the growth per drive) against "updater -h" and the patch's
# database archive unpacked by hand with tar, measured in the same run: mean
# wall time and peak resident memory (target <= 16 MiB).
# Usage: bench/run-precheck.sh [path/to/updater]   (RUNS=n for the run count)
# Exits 1 when a peak misses its target.
#
# The pre-check removes and writes files at fixed paths ("/tmp", "/var/lib"),
# so every run is chrooted into a fake appliance root of its own in a private
# mount namespace: nothing reaches this machine. The appliance is a 24-bay
# rack with two expansion ports (sdy, sdz), each with two 12-bay expansion
# units chained on it; "supportsas" stands for the board's answer that it
# drives units. The drives are SATA disks of a fake sysfs in that root: 8 in
# the rack, or its 24 and 48 in the units (sdya..sdyx, sdza..sdzx), all
# supported by the patch's build. No board tells the units' names there, so
# the unit drives are looked up in the database of an unnamed unit
# ("enclosure_v7.db"), installed in the root beside the host's. Their nodes
# are plain files whose IDENTIFY requests the sandbox's disk supervisor
# answers (seccomp user notification), which also runs "updater -h".
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-200}
source bench/updater-bin.sh "$@"
supervise=$(dirname "$bin")/tests/sandbox/sandbox_disk_supervise
if [ ! -x "$supervise" ]; then
    cmake --build "$(dirname "$bin")" -j 4 --target sandbox_disk_supervise >/dev/null
fi
root=$work/root
mkdir -p "$root"/{usr,proc,dev,tmp,initrd,etc.defaults,etc,patch/texts/enu,var/lib/disk-compatibility}
for l in bin sbin lib lib64; do ln -s "usr/$l" "$root/$l"; done
printf 'majorversion="7"\nminorversion="1"\nproductversion="7.1"\nbuildphase="0"\nbuildnumber="42218"\n' \
    >"$root/etc.defaults/VERSION"
printf 'unique="vemo_x86_64_vs920"\nupnpmodelname="VS920"\nusbportcfg="0x0"\n' \
    >"$root/etc.defaults/vemoinfo.conf"
printf 'esataportcfg="0x3000000"\ninternalportcfg="0xffffff"\nsupportsas="yes"\n' \
    >>"$root/etc.defaults/vemoinfo.conf"
cp "$root/etc.defaults/vemoinfo.conf" "$root/etc/vemoinfo.conf"
printf 'unique="vemo_x86_64_vs920"\nmajorversion="7"\nminorversion="2"\nproductversion="7.2"\n' \
    >"$root/patch/VERSION"
printf 'buildphase="0"\nbuildnumber="64570"\nextractsize="1"\npackageextractsize="0"\n' \
    >>"$root/patch/VERSION"
printf 'indexdbextractsize="0"\nvemohdpackimgextractsize="0"\n' >>"$root/patch/VERSION"
printf 'must_read_description_short=Read\nfull_volume_desc=Full\nfwupgrade_upgrade_vxr_warning=FW\n' \
    >"$root/patch/texts/enu/strings"
# A database archive of the size the patches carry: two models, 2 MiB each,
# and the database of the host's disks, which supports the drives' firmware
# from build 64000 on; the unnamed unit's database, the same, is installed.
mkdir -p "$work/db/disk-compatibility"
for m in vs920 vs1220; do
    head -c 2097152 /dev/urandom | base64 >"$work/db/disk-compatibility/$m.db"
    echo 1 >"$work/db/disk-compatibility/$m.version"
done
cat >"$work/db/disk-compatibility/vs920_host_v7.db" <<'EOF'
{"disk_compatbility_info": {"VEMO HAT5300-4T": {
  "FW-OK": {"vxr_ver": ["64000.0"], "compatibility_interval": [
    {"compatibility": "not_support"}, {"compatibility": "support"}]},
  "default": {"compatibility_interval": [{"compatibility": "unverified"}]}}}}
EOF
echo 1 >"$work/db/disk-compatibility/vs920_host_v7.version"
cp "$work/db/disk-compatibility/vs920_host_v7.db" "$root/var/lib/disk-compatibility/enclosure_v7.db"
tar -cf "$root/patch/DiskCompatibilityDB.tar" -C "$work/db" disk-compatibility
cp "$bin" "$root/patch/updater"

# The drives' IDENTIFY data (firmware FW-OK), in the supervisor's reply
# folder; "unverified" holds a firmware the database does not list.
identify() { # identify DIR FIRMWARE
    mkdir -p "$1"
    python3 - "$1" "$2" <<'EOF'
import sys
def ata(text, size):
    text = text.ljust(size).encode()
    return bytes(b for i in range(0, size, 2) for b in (text[i + 1], text[i]))
block = bytearray(512)
block[0] = 0x40
block[20:40] = ata("QZ-BENCH0001", 20)
block[46:54] = ata(sys.argv[2], 8)
block[54:94] = ata("VEMO HAT5300-4T", 40)
block[510] = 0xA5
block[511] = (256 - sum(block[:511]) % 256) % 256
for name in ("EC", "R30D"):
    open(sys.argv[1] + "/" + name, "wb").write(block)
EOF
}
identify "$work/replies/supported" FW-OK
identify "$work/replies/unverified" FW-NEW

# A fake sysfs of N drives: the rack's bays first, then the units' bays, 24
# behind each expansion port (sdya.., sdza..); disk index i on ATA port
# i + 1, the maker's vendor, the model of the database.
sysfs() { # sysfs DIR N
    local k i n name dev block
    mkdir -p "$1/block"
    for ((k = 0; k < $2; k++)); do
        i=$k
        if ((k >= 24)); then
            i=$(((24 + (k - 24) / 24 + 1) * 26 + (k - 24) % 24))
        fi
        name=sd
        for ((n = i + 1; n > 0; n = (n - 1) / 26)); do
            name=sd$(printf "\\$(printf %o $((97 + (n - 1) % 26)))")${name#sd}
        done
        dev=devices/pci0000:00/0000:00:17.0/ata$((i + 1))/host$i/target$i:0:0/$i:0:0:0
        block=$1/$dev/block/$name
        mkdir -p "$block/queue" "$1/$dev/../../scsi_host/host$i"
        echo ahci >"$1/$dev/../../scsi_host/host$i/proc_name"
        echo "VEMO HAT5300-4T " >"$1/$dev/model"
        echo Vemora >"$1/$dev/vendor"
        echo running >"$1/$dev/state"
        echo "8:$((16 * k))" >"$block/dev"
        echo 7814037168 >"$block/size"
        echo 512 >"$block/queue/logical_block_size"
        echo 1 >"$block/queue/rotational"
        ln -s "../../../$i:0:0:0" "$block/device"
        ln -s "../$dev/block/$name" "$1/block/$name"
        echo "$name" >>"$1/names"
    done
}
sysfs "$work/sys8" 8
sysfs "$work/sys72" 72

export root runs work supervise
unshare --mount --propagation private bash -euo pipefail -c '
    mount --rbind /usr "$root/usr"
    mount -o remount,bind,ro "$root/usr"
    mount -t proc proc "$root/proc"
    mount -t tmpfs vemo-bench "$root/dev"
    touch "$root/dev/null" && mount --bind /dev/null "$root/dev/null"
    mount -t tmpfs vemo-bench "$root/tmp"
    mkdir -p "$root/var/log" "$root/sys"
    mount -t tmpfs vemo-bench "$root/var/log"
    disks=()
    while read -r name; do
        touch "$root/dev/$name"
        disks+=(--disk "$root/dev/$name=$work/replies/supported")
    done <"$work/sys72/names"
    drives() { # drives N: the fake sysfs of N drives at /sys
        umount "$root/sys" 2>/dev/null || true
        mount --bind "$work/sys$1" "$root/sys"
    }
    supervised=("$supervise" "${disks[@]}" -- chroot "$root")
    # Each run meets an installed database older than the patch one.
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
    # Every drive is asked: with the last one (the last drive of the last unit)
    # unverified, the note comes.
    drives 72
    last=$(tail -n 1 "$work/sys72/names")
    "${supervised[@]:0:${#disks[@]}+1}" --disk "$root/dev/$last=$work/replies/unverified" -- \
        chroot "$root" /patch/updater -p >/dev/null 2>&1 || true
    grep -qx "reason=FW<br>" "$root/tmp/customized_reason" ||
        { echo "the last drive was not asked" >&2; exit 1; }
    "${supervised[@]}" /patch/updater -p >/dev/null 2>&1
    grep -qx "reason=" "$root/tmp/customized_reason" ||
        { echo "the supported drives gave a note" >&2; exit 1; }
    drives 8
    t8=$(mean "${supervised[@]}" /patch/updater -p); rss8=$(peak "${supervised[@]}" /patch/updater -p)
    drives 72
    t72=$(mean "${supervised[@]}" /patch/updater -p); rss72=$(peak "${supervised[@]}" /patch/updater -p)
    echo "$t8 $t72 $(mean "${supervised[@]}" /patch/updater -h)" \
        "$(mean chroot "$root" /bin/tar -xf /patch/DiskCompatibilityDB.tar -C /patch)" \
        "$rss8 $rss72 $(peak "${supervised[@]}" /patch/updater -h)" \
        "$(peak chroot "$root" /bin/tar -xf /patch/DiskCompatibilityDB.tar -C /patch)" \
        >"$work/figures"
'
read -r t_8 t_72 t_h t_tar rss_8 rss_72 rss_h rss_tar <"$work/figures"
ms() { awk -v t="$1" 'BEGIN { printf "%.3f", t * 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
row() { printf '%-40s %10s ms  %8s MiB\n' "$1" "$(ms "$2")" "$(mib "$3")"; }
row "updater -p, 8 own drives" "$t_8" "$rss_8"
row "updater -p, 72 own drives (48 in units)" "$t_72" "$rss_72"
printf '%-40s %10s ms  %8s KiB\n' "growth per drive (8 to 72)" \
    "$(awk -v a="$t_8" -v b="$t_72" 'BEGIN { printf "%.3f", (b - a) * 1000 / 64 }')" \
    "$(awk -v a="$rss_8" -v b="$rss_72" 'BEGIN { printf "%.1f", (b - a) / 64 }')"
row "updater -h" "$t_h" "$rss_h"
row "tar -xf of the database archive" "$t_tar" "$rss_tar"
printf '%-40s %10s x\n' "ratio of -p (8 drives) to the unpack" \
    "$(awk -v a="$t_8" -v b="$t_tar" 'BEGIN { printf "%.2f", a / b }')"
echo "($runs runs each, -p and -h under the disk supervisor; peak target of 'updater -p' <= 16 MiB)"
awk -v a="$rss_8" -v b="$rss_72" 'BEGIN { exit !(a <= 16384 && b <= 16384) }' ||
    { echo "peak OVER TARGET"; exit 1; }
