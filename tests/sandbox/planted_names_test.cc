// What a local user without rights plants for root in /tmp, at the volume
// option, in the patch's file names and at the boot lock, against the real
// program: nothing outside the appliance's own places is written or shown,
// no run hangs, and each run ends as it would without the plant.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/vemo_boot.h"
#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "sandbox.h"

using patch_fixture::Files;
using patch_fixture::Patch;
using patch_fixture::PatchSpec;
using patch_fixture::UpgradeAppliance;
using sandbox::Appliance;
using sandbox::RunResult;

namespace {

const uid_t kUser = 1234;
const char kSecret[] = "/root/secret";
const char kSecretText[] = "root's secret\n";
const char kMountPoint[] = "/tmp/bootmnt";

// The final record of the progress file, "R:0".
std::string Final(Appliance &app)
{
    auto rec = sandbox::ParseProgress(app.TryReadFile("/tmp/update.progress").value_or(""));
    return rec ? std::string(1, rec->first) + ":" + std::to_string(rec->second) : "<none>";
}

// Runs the program and waits at most two minutes: nullopt (the program
// killed) when it hangs.
std::optional<RunResult> RunWithin(Appliance &app, const std::vector<std::string> &args)
{
    return app.RunWithin(args, std::chrono::minutes(2));
}

// --- what a user plants at a fixed name ---

struct Plant {
    const char *name;
    void (*make)(Appliance &app, const std::string &path);
};

// Where a dangling link planted at `path` points.
std::string DanglingTarget(const std::string &path)
{
    return "/etc.defaults/planted" + path.substr(path.rfind('/'));
}

void HerFile(Appliance &app, const std::string &path, const std::string &text)
{
    app.WriteFile(path, text, 0666);
    app.Chmod(path, 0666);
    ASSERT_EQ(0, chown((app.Root() + path).c_str(), kUser, kUser));
}

const Plant kPlants[] = {
    {"link to a file of root",
     [](Appliance &app, const std::string &p) { app.Symlink(kSecret, p); }},
    {"dangling link",
     [](Appliance &app, const std::string &p) { app.Symlink(DanglingTarget(p), p); }},
    {"FIFO", [](Appliance &app,
                const std::string &p) { ASSERT_EQ(0, mkfifo((app.Root() + p).c_str(), 0666)); }},
    {"folder",
     [](Appliance &app, const std::string &p) {
         app.MakeDir(p, 0777);
         app.Chmod(p, 0777);
         HerFile(app, p + "/zImage", "her kernel\n");
         ASSERT_EQ(0, chown((app.Root() + p).c_str(), kUser, kUser));
     }},
    {"file of another user",
     [](Appliance &app, const std::string &p) { HerFile(app, p, "hers\n"); }},
};

// A FIFO that its planter keeps full while the run goes on.
class FullFifo {
  public:
    FullFifo(Appliance &app, const std::string &path)
    {
        std::string host = app.Root() + path;
        if (mkfifo(host.c_str(), 0666) != 0) {
            ADD_FAILURE() << "mkfifo " << path;
            return;
        }
        fd_ = open(host.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        char junk[4096] = {};
        while (fd_ >= 0 && write(fd_, junk, sizeof junk) > 0) {
        }
    }
    ~FullFifo()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FullFifo(const FullFifo &) = delete;
    FullFifo &operator=(const FullFifo &) = delete;

  private:
    int fd_ = -1;
};

// Root's secret stays where it was and as it was; no planted link made a
// file elsewhere; and whatever stands at the names afterwards is root's own
// and shows nothing of the secret.
void ExpectNothingFollowed(Appliance &app, const std::vector<std::string> &names)
{
    EXPECT_EQ(kSecretText, app.ReadFile(kSecret));
    EXPECT_EQ(0600u, app.Stat(kSecret).st_mode & 07777);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(app.Exists(DanglingTarget(name)));
        if (!app.Exists(name)) {
            continue;
        }
        struct stat st = app.Stat(name);
        EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << std::oct << st.st_mode;
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0u, st.st_mode & (S_IWGRP | S_IWOTH));
        if (S_ISREG(st.st_mode)) {
            EXPECT_NE(kSecretText, app.ReadFile(name));
        }
    }
}

// One kind of run and the fixed names it writes or reads in /tmp.
struct RunKind {
    const char *name;
    std::vector<std::string> names;
    std::function<void(UpgradeAppliance &)> setup;
    std::vector<std::string> args;
    int status;
    const char *final;
    std::function<void(UpgradeAppliance &)> check; // what the run must have done
};

const RunKind kRunKinds[] = {
    {"whole upgrade",
     {"/tmp/update.progress", kMountPoint, "/tmp/checksum.vemo.tmp", "/tmp/cksum.tmp",
      "/tmp/checksum.vemo.recover"},
     [](UpgradeAppliance &) {},
     {},
     0,
     "R:0",
     [](UpgradeAppliance &a) {
         EXPECT_EQ("", a.BootCheck());
         EXPECT_TRUE(a.System(".vemo/patch/checksum.vemo").has_value());
     }},
    {"refusal with a message",
     {"/tmp/update.progress", "/tmp/update.message"},
     [](UpgradeAppliance &a) { a.App().SetKey("/etc.defaults/VERSION", "buildnumber", "7320"); },
     {},
     20,
     "A:-20",
     [](UpgradeAppliance &a) {
         EXPECT_EQ("Please upgrade to VXR 6.0-7321 first.",
                   a.App().GetKey("/tmp/update.message", "extramsg").value_or("<none>"));
         EXPECT_EQ("", a.BootHoldsOld());
     }},
    {"database dump",
     {"/tmp/update.progress", "/tmp/.@DDPGDUMP.sh"},
     [](UpgradeAppliance &a) {
         Appliance &app = a.App();
         app.WriteFile(app.PatchDir() + "/noflashupdate", "");
         app.SetKey("/etc.defaults/VERSION", "buildnumber", "5873");
         app.MakeDir("/volume1/@database/pgsql");
         app.MakeDir("/var/services");
         app.Symlink("/volume1/@database/pgsql", "/var/services/pgsql");
         app.AddTool("/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh");
         app.AddTool("/usr/bin/pg_dumpall");
     },
     {"-g"},
     0,
     "R:0",
     [](UpgradeAppliance &a) {
         EXPECT_EQ(1u, a.App().Calls("/usr/bin/pg_dumpall").size());
         EXPECT_FALSE(a.App().Exists("/tmp/.@DDPGDUMP.sh"));
     }},
};

void PlantedRun(const RunKind &kind, const char *plantName,
                const std::function<void(Appliance &, const std::string &)> &plant)
{
    SCOPED_TRACE(std::string(kind.name) + ", " + plantName);
    UpgradeAppliance a;
    Appliance &app = a.App();
    patch_fixture::BuildPatch(app);
    app.MakeDir("/root", 0700);
    app.WriteFile(kSecret, kSecretText, 0600);
    kind.setup(a);
    for (const std::string &name : kind.names) {
        ASSERT_NO_FATAL_FAILURE(plant(app, name));
    }
    std::optional<RunResult> r = RunWithin(app, kind.args);
    ASSERT_TRUE(r.has_value()) << "the run hung";
    EXPECT_EQ(kind.status, r->status) << r->LogText();
    EXPECT_EQ(kind.final, Final(app));
    kind.check(a);
    ExpectNothingFollowed(app, kind.names);
}

class PlantedNames : public sandbox::SandboxTest {};

} // namespace

TEST_F(PlantedNames, EveryFixedNameInTmp)
{
    for (const RunKind &kind : kRunKinds) {
        for (const Plant &plant : kPlants) {
            PlantedRun(kind, plant.name, plant.make);
        }
        std::vector<std::unique_ptr<FullFifo>> fifos;
        PlantedRun(kind, "FIFO kept full", [&](Appliance &app, const std::string &p) {
            fifos.push_back(std::make_unique<FullFifo>(app, p));
        });
    }
}

namespace {

// A user's process that plants a link at "/tmp/bootmnt" before the run,
// waits until the run has made root's mount point there (how fast she could
// win the first creation depends on the machine's load, not on the program),
// and from then on, at every progress record of the run and in between,
// tries to put her folder or a link to it at the name. Returns its pid; it
// runs until killed.
pid_t StartSwapper(Appliance &app, const Files &herFiles)
{
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // The fake root lies in folders of root: she works from within its /tmp.
    if (chdir((app.Root() + "/tmp").c_str()) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0) {
        _exit(1);
    }
    auto herFolder = [&](const char *dir) {
        mkdir(dir, 0777);
        for (const auto &[name, content] : herFiles) {
            std::string path = std::string(dir) + "/" + name;
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd >= 0) {
                (void)!write(fd, content.data(), content.size());
                close(fd);
            }
        }
    };
    herFolder("her");
    symlink("/etc.defaults", "bootmnt");
    for (struct stat st; lstat("bootmnt", &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0;) {
        usleep(200);
    }
    std::string last;
    for (unsigned round = 0;; round++) {
        char buf[16] = {};
        int fd = open("update.progress", O_RDONLY);
        if (fd >= 0) {
            (void)!read(fd, buf, sizeof buf - 1);
            close(fd);
        }
        bool record = last != buf;
        last = buf;
        struct stat st;
        bool present = lstat("bootmnt", &st) == 0;
        if (present && st.st_uid == kUser) {
            // Her own plant: swap a link for a folder and back.
            if (S_ISLNK(st.st_mode)) {
                unlink("bootmnt");
                herFolder("bootmnt");
            } else {
                rename("bootmnt", ("old" + std::to_string(round)).c_str());
                symlink("/tmp/her", "bootmnt");
            }
        } else if (present) {
            // Root's folder: try to move it away and put a link there.
            rename("bootmnt", "moved");
            rmdir("bootmnt");
            symlink("/tmp/her", "bootmnt");
        } else if (round % 2 == 0) {
            symlink(record ? "/tmp/her" : "/etc.defaults", "bootmnt");
        } else {
            herFolder("bootmnt");
        }
        usleep(200);
    }
}

} // namespace

TEST_F(PlantedNames, SwapsAtTheBootMountPointDuringARollback)
{
    UpgradeAppliance a;
    Appliance &app = a.App();
    Patch patch = patch_fixture::BuildPatch(app);
    app.WriteFile(app.PatchDir() + "/hda1.tgz", "not xz data\n"); // the run rolls back
    const std::string version = app.ReadFile("/etc.defaults/VERSION");
    Files herFiles = {{"zImage", "her kernel\n"}, {"rd.gz", "her ramdisk\n"}};
    herFiles.push_back({"checksum.vemo", patch_fixture::Manifest(herFiles)});

    pid_t swapper = StartSwapper(app, herFiles);
    ASSERT_GT(swapper, 0);
    std::optional<RunResult> r = RunWithin(app, {});
    kill(swapper, SIGKILL);
    int status = 0;
    waitpid(swapper, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper did not run";
    ASSERT_TRUE(r.has_value()) << "the run hung";

    EXPECT_EQ(26, r->status) << r->LogText();
    EXPECT_EQ("", a.BootHoldsOld());
    for (const auto &[name, content] : herFiles) {
        EXPECT_FALSE(a.Boot(name) == content) << name << " is hers";
    }
    // Nothing of the run landed in her folders or in "/etc.defaults".
    EXPECT_EQ(version, app.ReadFile("/etc.defaults/VERSION"));
    for (const auto &[name, content] : patch.images) {
        EXPECT_FALSE(app.Exists("/etc.defaults/" + name)) << name;
        EXPECT_FALSE(app.TryReadFile("/tmp/her/" + name) == content) << name;
    }
    EXPECT_EQ(herFiles[2].second, app.ReadFile("/tmp/her/checksum.vemo"));
    EXPECT_EQ(0u, app.Stat(kMountPoint).st_uid);
}

// "-v" and "-r" name a mounted volume or the run ends as a bad option does,
// before anything is written.
TEST_F(PlantedNames, VolumeOptionsNameAMountedVolume)
{
    UpgradeAppliance a;
    Appliance &app = a.App();
    patch_fixture::BuildPatch(app);
    const char *kUpgradeFiles[] = {"VemoUpgrade.tar", "VemoUpgrade.tar.gz", "VemoUpgradePackages",
                                   "vemob@ckup"};
    for (const char *option : {"-v", "-r"}) {
        for (const std::string &volume :
             {std::string(""), std::string("/"), std::string("/volume9"), std::string("/volme1"),
              std::string("/volume1\n"), "/volume1" + std::string(4992, '1')}) {
            SCOPED_TRACE(std::string(option) + " [" + volume.substr(0, 40) + "]");
            app.Remove("/tmp/update.progress");
            RunResult r = app.Run({option, volume});
            EXPECT_EQ(-1, r.code) << r.LogText();
            EXPECT_EQ("A:-21", Final(app));
            EXPECT_TRUE(r.Logged(std::string("updater: invalid volume for ") + option))
                << r.LogText();
            EXPECT_EQ("", a.BootHoldsOld());
            for (const char *dir : {"/", "/volume1/"}) {
                for (const char *name : kUpgradeFiles) {
                    EXPECT_FALSE(app.Exists(dir + std::string(name))) << dir << name;
                }
            }
            EXPECT_TRUE(app.Exists(app.PatchDir() + "/hda1.tgz"));
            EXPECT_TRUE(r.mounts.empty());
        }
    }
}

// Patch files whose names look like options reach cp and grep as names:
// the migration copy holds exactly the patch and passes the recovery check.
TEST_F(PlantedNames, PatchFileNamesThatLookLikeOptions)
{
    UpgradeAppliance a;
    Appliance &app = a.App();
    PatchSpec spec;
    spec.extra = {{"-t..", "dot dot\n"}, {"--help", "help\n"}, {"-rf", "force\n"}};
    Patch patch = patch_fixture::BuildPatch(app, spec);
    RunResult r = app.Run({});
    ASSERT_EQ(0, r.status) << r.LogText();
    for (const auto &[name, content] : spec.extra) {
        EXPECT_TRUE(a.System(".vemo/patch/" + name) == content) << name;
    }
    EXPECT_FALSE(a.System(".vemo/patch/patch").has_value());
    EXPECT_FALSE(a.System(".vemo/patch/.vemo").has_value());
    EXPECT_FALSE(app.Exists("/volume1/patch"));
    // Every line of the recovery manifest is a line of the patch's.
    std::string recovered = a.System(".vemo/patch/checksum.vemo").value_or("");
    std::istringstream lines(recovered);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(std::string::npos, patch.manifest.find(line + "\n")) << line;
    }
    for (const auto &[name, content] : spec.extra) {
        EXPECT_NE(std::string::npos, recovered.find(" " + name + " ")) << name;
    }
    // The copy, taken from the system partition, passes "-a".
    for (const auto &[name, content] : patch.files) {
        if (auto copied = a.System(".vemo/patch/" + name)) {
            app.WriteFile("/X/.vemo/patch/" + name, *copied);
        }
    }
    app.WriteFile("/X/.vemo/patch/checksum.vemo", recovered);
    RunResult check = app.Run({"-a", "/X"});
    EXPECT_EQ(0, check.code) << check.LogText();
}

// Without a database folder behind "/var/services/pgsql" the dump stops
// before it writes anything; the run succeeds all the same.
TEST_F(PlantedNames, DatabaseDumpWithoutItsFolder)
{
    for (bool plainFolder : {true, false}) {
        SCOPED_TRACE(plainFolder ? "a plain folder" : "missing");
        UpgradeAppliance a;
        Appliance &app = a.App();
        patch_fixture::BuildPatch(app);
        app.WriteFile(app.PatchDir() + "/noflashupdate", "");
        app.SetKey("/etc.defaults/VERSION", "buildnumber", "5873");
        if (plainFolder) {
            app.MakeDir("/var/services/pgsql");
        }
        app.AddTool("/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh");
        app.AddTool("/usr/bin/pg_dumpall");
        RunResult r = app.Run({"-g"});
        EXPECT_EQ(0, r.status) << r.LogText();
        EXPECT_TRUE(app.Calls("/usr/bin/pg_dumpall").empty());
        EXPECT_TRUE(app.Calls("/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh").empty());
        for (const char *name :
             {"/pgsql-32bit.sql", "/pg_upgrade_dump.log", "/var/services/pgsql/pgsql-32bit.sql"}) {
            EXPECT_FALSE(app.Exists(name)) << name;
        }
        EXPECT_TRUE(r.Logged("Failed to dump pgsql database.")) << r.LogText();
    }
}

namespace {

const uid_t kLocalUser = 1000; // the first local user an appliance makes
const char kRemoteInfo[] = "/tmp/ha/info_hd.remote";
const char kRemoteInfoCopy[] = "/var/lib/ha/info_hd.remote";
const char kOldCopy[] = "old peer disks\n";

void HersAt(Appliance &app, const std::string &path)
{
    ASSERT_EQ(0, lchown((app.Root() + path).c_str(), kLocalUser, kLocalUser));
}

// "/tmp/ha" made first by the local user, as on a passive node.
void HerHaFolder(Appliance &app)
{
    app.MakeDir("/tmp/ha", 01777);
    app.Chmod("/tmp/ha", 01777);
    HersAt(app, "/tmp/ha");
}

// The names in a folder of the fake root, sorted.
std::vector<std::string> Names(Appliance &app, const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir((app.Root() + dir).c_str())) {
        while (dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct RemoteInfoCase {
    const char *name;
    std::function<void(Appliance &)> plant;
    const char *copy; // what "/var/lib/ha/info_hd.remote" holds afterwards
};

} // namespace

// The peer's disk information copied by "-k pre" while the pair runs, on a
// passive node where "/tmp/ha" may be a local user's: only root's own file in
// root's own folder is put in place, whole, by a new file renamed over the
// old; anything else is logged, the old copy kept, and the hooks go on.
TEST_F(PlantedNames, PeerDiskInformationInTmpHa)
{
    const std::string big(1024 * 1024 + 1, 'd');
    const RemoteInfoCase cases[] = {
        {"root's file in root's folder",
         [](Appliance &app) {
             app.MakeDir("/tmp/ha", 0755);
             app.WriteFile(kRemoteInfo, "peer disks\n");
         },
         "peer disks\n"},
        {"her folder, a link to root's secret",
         [](Appliance &app) {
             HerHaFolder(app);
             app.Symlink(kSecret, kRemoteInfo);
             HersAt(app, kRemoteInfo);
         },
         kOldCopy},
        {"her folder, her file",
         [](Appliance &app) {
             HerHaFolder(app);
             app.WriteFile(kRemoteInfo, "forged disks\n", 0644);
             HersAt(app, kRemoteInfo);
         },
         kOldCopy},
        {"her folder, a link to /dev/zero",
         [](Appliance &app) {
             HerHaFolder(app);
             app.Symlink("/dev/zero", kRemoteInfo);
             HersAt(app, kRemoteInfo);
         },
         kOldCopy},
        {"her folder, a FIFO",
         [](Appliance &app) {
             HerHaFolder(app);
             ASSERT_EQ(0, mkfifo((app.Root() + kRemoteInfo).c_str(), 0666));
             HersAt(app, kRemoteInfo);
         },
         kOldCopy},
        {"her folder holding a file of root's",
         [](Appliance &app) {
             HerHaFolder(app);
             app.WriteFile(kRemoteInfo, "root's disks\n");
         },
         kOldCopy},
        {"her link to a folder of root's",
         [](Appliance &app) {
             app.WriteFile("/root/ha/info_hd.remote", kSecretText, 0600);
             app.Symlink("/root/ha", "/tmp/ha");
             HersAt(app, "/tmp/ha");
         },
         kOldCopy},
        {"root's file past the bound",
         [&](Appliance &app) {
             app.MakeDir("/tmp/ha", 0755);
             app.WriteFile(kRemoteInfo, big);
         },
         kOldCopy},
    };
    for (const RemoteInfoCase &c : cases) {
        SCOPED_TRACE(c.name);
        Appliance app;
        app.SetKey("/etc.defaults/VERSION", "buildnumber", "30000");
        app.WriteFile("/tmp/.ha.running", ""); // the pair runs; this node is passive
        app.MakeDir("/root", 0700);
        app.WriteFile(kSecret, kSecretText, 0600);
        // Its own small file system: a copy that never ends fills only it.
        app.AddVolume("/var/lib/ha", 4);
        app.WriteFile(kRemoteInfoCopy, kOldCopy);
        ASSERT_NO_FATAL_FAILURE(c.plant(app));

        std::optional<RunResult> r = RunWithin(app, {"-k", "pre"});
        ASSERT_TRUE(r.has_value()) << "the run hung";
        EXPECT_EQ(0, r->status) << r->LogText();
        const bool taken = std::string(c.copy) != kOldCopy;
        EXPECT_EQ(!taken, r->Logged("Failed to copy /tmp/ha/info_hd.remote")) << r->LogText();
        EXPECT_EQ(!taken, !r->LogContaining("Not taken: /tmp/ha/info_hd.remote").empty())
            << r->LogText();
        const std::string copy = app.ReadFile(kRemoteInfoCopy);
        EXPECT_TRUE(copy == c.copy) << copy.size() << " bytes: " << copy.substr(0, 40);
        struct stat st = app.Stat(kRemoteInfoCopy);
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0644u, st.st_mode & 07777);
        EXPECT_EQ(std::vector<std::string>{"info_hd.remote"}, Names(app, "/var/lib/ha"));
        EXPECT_EQ(kSecretText, app.ReadFile(kSecret));
    }
}

// A boot lock semaphore that a user made and holds never stops the run.
TEST_F(PlantedNames, BootLockHeldByAUser)
{
    UpgradeAppliance a;
    Appliance &app = a.App();
    patch_fixture::BuildPatch(app);
    int old = semget(VEMO_BOOT_SEM_KEY, 1, 0); // left by an earlier run of this process
    if (old >= 0) {
        semctl(old, 0, IPC_RMID);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setresuid(kUser, kUser, kUser) != 0) {
            _exit(1);
        }
        int id = semget(VEMO_BOOT_SEM_KEY, 1, IPC_CREAT | 0666);
        _exit(id >= 0 && semctl(id, 0, SETVAL, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::optional<RunResult> r = RunWithin(app, {});
    ASSERT_TRUE(r.has_value()) << "the run waited for the user's semaphore";
    EXPECT_EQ(0, r->status) << r->LogText();
    EXPECT_EQ("", a.BootCheck());
    int id = semget(VEMO_BOOT_SEM_KEY, 1, 0);
    struct semid_ds ds;
    ASSERT_EQ(0, semctl(id, 0, IPC_STAT, &ds));
    EXPECT_EQ(0u, ds.sem_perm.uid);
    EXPECT_EQ(0600u, ds.sem_perm.mode & 0777);
}
