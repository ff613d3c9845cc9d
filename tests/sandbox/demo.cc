// The demonstration of scripts/demo.sh: a complete upgrade of a simulated
// appliance in the sandbox with the real static updater and a sample patch,
// its progress records as they are written, and what it left behind.
//
// With "--bench [MiB]" it measures the same upgrade instead (bench/run-e2e.sh):
// the updater's wall time less its fixed 5-second pause against the raw work
// of the upgrade done by hand in an identical appliance (the xz unpack, the
// image copies, the cksum runs, the syncs), and the updater's peak resident
// memory.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "fixture/patch_fixture.h"
#include "sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using patch_fixture::Patch;
using patch_fixture::UpgradeAppliance;

void Say(const std::string &text) { printf("\n== %s\n", text.c_str()); }

// The floating-point duration keeps the fraction that an integer count of seconds would drop: 1500
// ms gives 1.5.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A missing text prints "(none)", while an empty one prints the title with nothing under it. A
// final newline adds no blank line, because the loop stops once `start` reaches the size.
void ShowText(const std::string &title, const std::optional<std::string> &text)
{
    if (!text) {
        printf("%s: (none)\n", title.c_str());
        return;
    }
    printf("%s:\n", title.c_str());
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        // On a last line without a newline `end` is npos; `end - start` then still exceeds what is
        // left, and substr cuts it to the end of the text.
        printf("    %s\n", text->substr(start, end - start).c_str());
        start = end == std::string::npos ? text->size() : end + 1;
    }
}

// Files and folders under a host folder, with their sizes.
void ShowTree(const std::string &title, const std::string &hostDir)
{
    printf("%s:\n", title.c_str());
    std::vector<std::string> lines;
    std::error_code ec;
    // With the error_code forms, a folder that can't be opened or a failed step ends the walk
    // instead of throwing, so an unreadable `hostDir` is listed as "(empty)".
    for (auto it = std::filesystem::recursive_directory_iterator(hostDir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), hostDir).string();
        // ext file systems make this folder themselves; it says nothing about the upgrade, so it
        // and its contents are left out of the listing.
        if (rel == "lost+found" || rel.rfind("lost+found/", 0) == 0) {
            continue;
        }
        char line[512];
        if (it->is_directory()) {
            // Four spaces, a 10-character size column and two spaces put the name at offset 16,
            // which the sort below relies on. Folders pad an empty size to the same width, so both
            // formats must change together.
            snprintf(line, sizeof line, "    %10s  %s/", "", rel.c_str());
        } else {
            snprintf(line, sizeof line, "    %10llu  %s",
                     static_cast<unsigned long long>(it->file_size()), rel.c_str());
        }
        lines.push_back(line);
    }
    // Directory iteration has no fixed order, so the lines are sorted by the name at offset 16,
    // not by size. The slash after a folder's name puts "EFI/" directly before "EFI/boot/".
    std::sort(lines.begin(), lines.end(), [](const std::string &x, const std::string &y) {
        return x.substr(16) < y.substr(16);
    });
    for (const std::string &l : lines) {
        printf("%s\n", l.c_str());
    }
    if (lines.empty()) {
        printf("    (empty)\n");
    }
}

// ShowTree reads a host folder, so the disk is mounted for the listing and unmounted again before
// the demonstration goes on.
void ShowDisk(UpgradeAppliance &a, const std::string &title, const std::string &dev)
{
    ShowTree(title + " (" + dev + ")", a.App().MountDisk(dev));
    a.App().UnmountDisk(dev);
}

// Prints the outcome of a check ("" when it holds): true when it holds.
bool ShowCheck(const std::string &what, const std::string &against, const std::string &problem)
{
    // The strings built inside the conditional live until the printf call is over, so their
    // c_str() pointers stay valid for it.
    printf("%s %s\n", what.c_str(),
           problem.empty() ? ("verifies against " + against).c_str()
                           : ("does NOT verify against " + against + ": " + problem).c_str());
    return problem.empty();
}

// The patch files that the migration copy leaves out: the system archive,
// the index database and the hdpack image go to the volume, and the copy
// gets a manifest of its own.
bool LeftOutOfMigration(const std::string &name)
{
    static const char *const excluded[] = {"hda1.tgz", "indexdb.txz", "vemohdpack_img.txz",
                                           "checksum.vemo"};
    // `name` is a std::string, so `==` compares characters, not pointers, and the whole name must
    // match: "hda1.tgz.old" would not be excluded.
    return std::find_if(std::begin(excluded), std::end(excluded),
                        [&](const char *e) { return name == e; }) != std::end(excluded);
}

// The lines of the patch's manifest for the files that the migration copy
// holds.
std::string MigrationLines(const std::string &manifest)
{
    std::istringstream lines(manifest);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string crc, size, name;
        // The fields are read only to judge the name; the line itself is kept unchanged. "11 22
        // zImage" stays, "11 22 hda1.tgz" goes, and a line with fewer than three fields is
        // dropped.
        if (fields >> crc >> size >> name && !LeftOutOfMigration(name)) {
            out += line + "\n";
        }
    }
    return out;
}

// --- the demonstration ---

int Demo()
{
    Say("A simulated appliance: installed version 7.1 build 42218, model vemo_x86_64_vs920;\n"
        "   boot partition /dev/vemoboot2 and factory partition /dev/vemoboot1 (ext2 loop "
        "images),\n"
        "   system partition /dev/md0 (ext4 loop image), volume /volume1 (64 MiB)");
    UpgradeAppliance a;
    sandbox::Appliance &app = a.App();
    ShowDisk(a, "boot partition", "/dev/vemoboot2");
    ShowDisk(a, "factory partition", "/dev/vemoboot1");
    ShowText("installed /etc.defaults/VERSION", app.TryReadFile("/etc.defaults/VERSION"));

    Say("A sample patch in " + app.PatchDir() +
        ": boot images, boot loader, system archive hda1.tgz\n"
        "   (a tar packed by xz), packages, and the manifest checksum.vemo of them all");
    Patch patch = patch_fixture::BuildPatch(app);
    ShowTree("patch folder", app.Root() + app.PatchDir());
    ShowText("VERSION", app.TryReadFile(app.PatchDir() + "/VERSION"));
    ShowText("checksum.vemo", patch.manifest);

    Say("The upgrade: " + app.ProgramPath() +
        " (no options), its progress records as it writes them\n"
        "   (\"/tmp/update.progress\", polled) and its system-log lines");
    // Log lines present before the start are counted as seen, so the polling prints only those
    // that come after.
    size_t logSeen = app.Syslog().size();
    Clock::time_point start = Clock::now();
    sandbox::Process run = app.Start({});
    std::string last;
    // Prints what is new since the previous call, using `logSeen` and `last` as its memory. The
    // times are those of the poll, not of the write, and within one poll log lines come before the
    // progress record whatever their real order.
    auto poll = [&] {
        // A missing file reads as "", which equals the initial `last`, so nothing is printed until
        // the first record appears.
        std::string now = app.TryReadFile("/tmp/update.progress").value_or("");
        std::vector<sandbox::LogLine> log = app.Syslog();
        for (; logSeen < log.size(); logSeen++) {
            printf("  %6.2f s   log  %s\n", Seconds(Clock::now() - start),
                   log[logSeen].text.c_str());
        }
        if (now != last) {
            auto rec = sandbox::ParseProgress(now);
            // A record that ParseProgress can't read is printed as it stands.
            printf("  %6.2f s   progress  %s\n", Seconds(Clock::now() - start),
                   rec ? (std::string(1, rec->first) + " " + std::to_string(rec->second)).c_str()
                       : now.c_str());
            last = now;
        }
        // stdout is fully buffered when it goes to a pipe or file; without the flush the lines
        // would not appear as the upgrade proceeds.
        fflush(stdout);
    };
    while (run.Running()) {
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sandbox::RunResult r = run.Wait();
    // One more poll after the exit catches log lines and a final record written since the last
    // pass of the loop.
    poll();
    printf("  the polling shows the records that stayed long enough; every record written, in "
           "order:\n   ");
    // A record overwritten within the 5 ms between two polls escapes the loop above, so the full
    // sequence is taken from the run's result instead.
    for (const std::string &text : r.LockedWrites("/tmp/update.progress")) {
        auto rec = sandbox::ParseProgress(text);
        printf(" %s", rec ? (std::string(1, rec->first) + ":" + std::to_string(rec->second)).c_str()
                          : "?");
    }
    printf("\n");

    char took[32];
    // std::to_string would print six decimals, so the time is formatted here with two.
    snprintf(took, sizeof took, "%.2f", Seconds(Clock::now() - start));
    Say("Exit code of the updater: " + std::to_string(r.code) + " (after " + took +
        " s, 5 s of it the fixed pause\n   between the image install and its verification)");
    ShowText("update log /var/log/vemoupdate.log", app.TryReadFile("/var/log/vemoupdate.log"));
    ShowText("final record /tmp/update.progress", app.TryReadFile("/tmp/update.progress"));

    Say("What the upgrade left behind");
    ShowDisk(a, "boot partition", "/dev/vemoboot2");
    ShowText("its checksum.vemo", a.Boot("checksum.vemo"));
    bool ok = ShowCheck("the boot partition", "its new manifest", a.BootCheck());
    ShowDisk(a, "factory partition", "/dev/vemoboot1");
    ShowText("its GRUB_VER", a.Factory("GRUB_VER"));
    ShowText("its EFI/boot/checksum.vemo", a.Factory("EFI/boot/checksum.vemo"));
    // `&=` evaluates its right side even when `ok` is already false, so one failed check does not
    // keep the later ones from running and printing.
    ok &= ShowCheck("the factory partition's EFI/boot", "its checksum.vemo",
                    a.DiskCheck("/dev/vemoboot1", "EFI/boot"));
    // The volume is a folder under the appliance's root, so it is listed without the mount that
    // the disks need.
    ShowTree("volume /volume1", app.Root() + "/volume1");
    std::optional<std::string> volumeManifest = a.Volume("checksum.vemo");
    ShowText("its checksum.vemo", volumeManifest);
    ok &=
        ShowCheck("the unpacked system archive", "the volume's checksum.vemo",
                  patch_fixture::CheckManifest(volumeManifest.value_or(""),
                                               [&](const std::string &n) { return a.Volume(n); }));
    ShowDisk(a, "system partition, with the patch copied for system migration", "/dev/md0");
    // The expected lines come from the patch's manifest as built, filtered by MigrationLines,
    // rather than from the manifest stored beside the copy.
    ok &= ShowCheck("the migration copy .vemo/patch",
                    "the patch's manifest (all but hda1.tgz, indexdb.txz, vemohdpack_img.txz)",
                    a.DiskCheck("/dev/md0", ".vemo/patch", MigrationLines(patch.manifest)));
    // Success needs both a zero exit code of the updater and all the checks above.
    return r.code == 0 && ok ? 0 : 1;
}

// --- the benchmark ---

// The updater's peak resident memory in KiB, polled from /proc while it
// runs; -1 before the program is the updater (the sandbox's child before its
// exec shares the memory of this process).
long PeakKiB(pid_t pid)
{
    // If the process is already gone the file doesn't open, the loop reads nothing and the result
    // is -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool updater = false;
    while (std::getline(in, line)) {
        if (line.rfind("Name:", 0) == 0) {
            // The kernel writes "Name:" ahead of the memory lines, so the flag is settled before
            // "VmHWM:" is reached.
            updater = line.find("updater") != std::string::npos;
        } else if (updater && line.rfind("VmHWM:", 0) == 0) {
            // stol skips the leading blanks and stops at the unit, so "VmHWM:   5120 kB" gives
            // 5120. The value is a high-water mark: a poll after the peak still sees it, but
            // growth after the last poll is missed.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The work of the upgrade, done by hand with the same tools in the same kind
// of appliance: back up, install and verify the boot images; write and verify
// the boot loader; copy the patch onto the system partition; unpack and sum
// the system archive; move the packages; sync.
const char kRawWork[] = R"(set -e
P=$1; V=$2; shift 2
B=/tmp/bootmnt
mkdir -p $B /tmpRoot "$V/vemob@ckup"
mount -t ext2 /dev/vemoboot2 $B
for f in zImage rd.gz grub_cksum.vemo; do cp -f "$B/$f" "$V/vemob@ckup/$f"; done
for f in zImage rd.gz grub_cksum.vemo; do cp -f "$P/$f" "$B/$f"; done
grep -i -F -e zImage -e rd.gz -e grub_cksum.vemo "$P/checksum.vemo" > /tmp/checksum.vemo.tmp
cp -f /tmp/checksum.vemo.tmp $B/checksum.vemo
sync
umount $B
mount -t ext2 /dev/vemoboot2 $B
for f in zImage rd.gz grub_cksum.vemo; do cksum -o 3 "$B/$f" > /tmp/cksum.tmp; done
umount $B
mount -t ext2 /dev/vemoboot1 $B
cp -af "$P/VemoBootLoader.efi" $B/EFI/boot/
grep -i -F VemoBootLoader.efi "$P/checksum.vemo" > $B/EFI/boot/checksum.vemo
cp -f "$P/GRUB_VER" $B/GRUB_VER
umount $B
mount -t ext2 /dev/vemoboot1 $B
cksum -o 3 $B/EFI/boot/VemoBootLoader.efi > /tmp/cksum.tmp
umount $B
mount /dev/md0 /tmpRoot
mkdir -p /tmpRoot/.vemo/patch
: > /tmp/checksum.vemo.recover
for f in "$@"; do
    cp -rf "$P/$f" /tmpRoot/.vemo/patch/
    grep -i -F "$f" "$P/checksum.vemo" >> /tmp/checksum.vemo.recover
done
cp -af /tmp/checksum.vemo.recover /tmpRoot/.vemo/patch/checksum.vemo
umount /tmpRoot
xz -cd "$P/hda1.tgz" > "$V/VemoUpgrade.tar"
cksum -o 3 "$V/VemoUpgrade.tar" > /tmp/cksum.tmp
mv -f "$P/packages" "$V/VemoUpgradePackages"
mv -f "$P/indexdb.txz" "$V/VemoUpgradeIndexdb.txz"
mv -f "$P/vemohdpack_img.txz" "$V/VemoUpgradeVemohdpackImg.txz"
rm -rf "$V/vemob@ckup"
sync
)";

// Sizes the disks by the archive: 64 MiB gives a volume of 64 * 2 + 64 = 192 MiB and a system
// partition of 64 + 48 = 112 MiB. The volume has to take the unpacked archive besides the moved
// packages.
patch_fixture::ApplianceSpec BenchSpec(size_t archiveMiB)
{
    patch_fixture::ApplianceSpec spec;
    spec.volumeMiB = static_cast<unsigned>(archiveMiB * 2 + 64);
    spec.systemMiB = static_cast<unsigned>(archiveMiB + 48);
    return spec;
}

struct Round {
    double updater = 0; // seconds, less the pause
    double raw = 0;     // seconds
    // Stays -1 when no poll caught the updater running.
    long peakKiB = -1;
};

// Times the updater and then the raw script, each in a fresh appliance with a patch built from the
// same spec. They can't share one, since the work moves files out of the patch folder and rewrites
// the disks.
Round BenchRound(size_t archiveMiB)
{
    patch_fixture::PatchSpec patchSpec;
    // MiB to bytes: 64 << 20 is 67108864.
    patchSpec.archiveBytes = archiveMiB << 20;
    Round round;
    sandbox::RunOptions quiet;
    // Both runs get these options, so neither carries a tracing cost that the other lacks.
    quiet.traceLocks = false;
    {
        UpgradeAppliance a(BenchSpec(archiveMiB));
        patch_fixture::BuildPatch(a.App(), patchSpec);
        // The clock starts after the appliance and patch are built, keeping their cost out of the
        // time.
        Clock::time_point t0 = Clock::now();
        sandbox::Process run = a.App().Start({}, quiet);
        while (run.Running()) {
            // The maximum keeps an earlier reading when a later poll returns -1.
            round.peakKiB = std::max(round.peakKiB, PeakKiB(run.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sandbox::RunResult r = run.Wait();
        round.updater = Seconds(Clock::now() - t0) - 5.0;
        // A failed run throws, so its time can't enter the medians; main prints the message and
        // returns 1.
        if (r.status != 0) {
            throw std::runtime_error("the upgrade failed:\n" + r.LogText());
        }
    }
    {
        UpgradeAppliance a(BenchSpec(archiveMiB));
        Patch patch = patch_fixture::BuildPatch(a.App(), patchSpec);
        // With `sh -c`, the word after the script becomes $0, here "raw". The patch folder is then
        // $1 and the volume $2; after the script's `shift 2`, "$@" holds the file names appended
        // below, which it copies for migration.
        std::vector<std::string> argv = {"/bin/sh",          "-c",           kRawWork, "raw",
                                         a.App().PatchDir(), a.Spec().volume};
        for (const auto &file : patch.files) {
            if (!LeftOutOfMigration(file.first)) {
                argv.push_back(file.first);
            }
        }
        Clock::time_point t0 = Clock::now();
        sandbox::RunResult r = a.App().RunCommand(argv, quiet);
        round.raw = Seconds(Clock::now() - t0);
        // The script runs under `set -e`, so a failing simple command ends it with a nonzero
        // status that shows here.
        if (r.status != 0) {
            throw std::runtime_error("the raw work failed: " + r.err);
        }
    }
    return round;
}

int Bench(size_t archiveMiB)
{
    const int rounds = 5;
    std::vector<Round> all;
    printf("upgrade with a %zu MiB system archive, %d rounds\n", archiveMiB, rounds);
    for (int i = 0; i < rounds; i++) {
        Round r = BenchRound(archiveMiB);
        printf("round %d: updater %.3f s (less the 5 s pause), raw work %.3f s, ratio %.3f, peak "
               "RSS %ld KiB\n",
               i + 1, r.updater, r.raw, r.updater / r.raw, r.peakKiB);
        fflush(stdout);
        all.push_back(r);
    }
    // Takes the middle of the sorted values, so one slow round has no pull: 1.02, 1.30, 1.05,
    // 1.10, 1.04 gives 1.05. The index is the exact middle because `rounds` is odd; an even count
    // would give the upper of the two middle values.
    auto median = [&](auto field) {
        std::vector<double> v;
        for (const Round &r : all) {
            v.push_back(field(r));
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Starting from 0, rounds without a reading (-1) don't count, and the result is 0 if none had
    // one.
    long peak = 0;
    for (const Round &r : all) {
        peak = std::max(peak, r.peakKiB);
    }
    // The median of the per-round ratios, which pairs runs made close together; it can differ from
    // the ratio of the two medians printed beside it.
    const double ratio = median([](const Round &r) { return r.updater / r.raw; });
    // The bounds, a ratio of 1.15 and a peak of 16 MiB, only add text to this line; the return
    // value is 0 either way.
    printf("median: updater %.3f s, raw work %.3f s, ratio %.3f %s, updater less raw work %.3f s; "
           "peak RSS %ld KiB (%.1f MiB) %s\n",
           median([](const Round &r) { return r.updater; }),
           median([](const Round &r) { return r.raw; }), ratio,
           vemobench::AtMost(ratio, 1.15).c_str(),
           median([](const Round &r) { return r.updater - r.raw; }), peak, peak / 1024.0,
           vemobench::AtMost(peak / 1024.0, 16, " MiB").c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string why;
    if (!sandbox::Supported(&why)) {
        fprintf(stderr, "sandbox_demo: %s\n", why.c_str());
        return 1;
    }
    // Errors thrown in either mode end here with status 1, including the one from std::stoul for a
    // size that isn't a number.
    try {
        if (argc > 1 && strcmp(argv[1], "--bench") == 0) {
            // "--bench" counts only as the first argument, and the archive is 64 MiB when no size
            // follows.
            return Bench(argc > 2 ? std::stoul(argv[2]) : 64);
        }
        return Demo();
    } catch (const std::exception &e) {
        fprintf(stderr, "sandbox_demo: %s\n", e.what());
        return 1;
    }
}
