// The credential switch, as root, against a user database of our own: each
// case runs in a forked child with its own mount namespace in which passwd,
// group and nsswitch.conf are bound over /etc and a datagram socket at
// /dev/log catches the log lines. The machine's own files are never touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <filesystem>

#include "core/vlibc_cred.h"
#include "core/vlibc_proc.h"
#include "proc_test_util.h"
#include "tests/support/host_needs.h"

using namespace proctest;

namespace {

// The helper program, whose path the build supplies. It writes the ids it runs with to the file
// named by its argument, or to standard output for "-".
const char *kReport = VEMO_PROC_REPORT;
// The user tu has uid 4321 and primary group 4322. Uid 4242 is left out, so it can serve as the
// unknown owner.
const char *kPasswd = "root:x:0:0:root:/root:/bin/sh\n"
                      "daemon:x:1:1:daemon:/:/bin/false\n"
                      "tu:x:4321:4322:test user:/:/bin/false\n";
// Lists tu in daemon and tx. With the primary group from passwd this gives the set 1, 4322 and
// 4400 that the tests expect.
const char *kGroup = "root:x:0:\n"
                     "daemon:x:1:tu\n"
                     "tg:x:4322:\n"
                     "tx:x:4400:tu\n";

// The constructor prepares the files in a temporary folder, and Passes binds them over the system
// paths inside the child. Log works only within the body given to Passes, as the socket is opened
// in that child and log_ stays -1 in the parent.
class CredSandbox {
  public:
    CredSandbox()
    {
        // A program that has switched to uid 4321 must still get through this folder to reach its
        // own file and the out folder.
        chmod(dir_.path().c_str(), 0755);
        WriteFile(dir_ / "passwd", kPasswd);
        WriteFile(dir_ / "group", kGroup);
        // Restricts lookups to the plain files, so that no other source of users on the machine
        // can answer for a uid missing from passwd.
        WriteFile(dir_ / "nsswitch.conf", "passwd: files\ngroup: files\n");
        // An empty file, needed as the mount point that holds /dev/null while /dev is being
        // replaced.
        WriteFile(dir_ / "null", "");
        std::filesystem::create_directory(dir_ / "out");
        // Open to everyone because the programs write their reports here after giving up root.
        chmod((dir_ / "out").c_str(), 0777);
    }

    // A copy of the report helper owned by uid:gid.
    std::string Program(const std::string &name, uid_t uid, gid_t gid)
    {
        std::string path = dir_ / name;
        std::filesystem::copy_file(kReport, path);
        // The ids are numbers and need no entry in passwd, which lets a test make a file with an
        // unknown owner. Changing the owner takes root.
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string Out(const std::string &name) const { return dir_ / ("out/" + name); }

    // Runs body in a child inside the namespace.
    bool Passes(const std::function<void()> &body)
    {
        // The empty options keep the mount namespace that the binds below depend on; InGrandchild
        // turns it off instead.
        return vemotest::PassesIsolated({}, [&] {
            for (const char *name : {"passwd", "group", "nsswitch.conf"}) {
                std::string target = std::string("/etc/") + name;
                ASSERT_EQ(mount((dir_ / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr),
                          0);
            }
            // A /dev of our own: /dev/null kept, /dev/fd for scripts, /dev/log ours.
            ASSERT_EQ(mount("/dev/null", (dir_ / "null").c_str(), nullptr, MS_BIND, nullptr), 0);
            // Hides the machine's /dev, so the real /dev/null had to be bound aside first. The
            // empty file made next is only a mount point for binding it back.
            ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0);
            WriteFile("/dev/null", "");
            ASSERT_EQ(mount((dir_ / "null").c_str(), "/dev/null", nullptr, MS_BIND, nullptr), 0);
            ASSERT_EQ(symlink("/proc/self/fd", "/dev/fd"), 0);
            // Non-blocking, so that Log stops once the queue is empty and does not wait for a
            // message that never comes.
            log_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            struct sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            strcpy(addr.sun_path, "/dev/log");
            ASSERT_EQ(bind(log_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)), 0);
            // Processes that have already dropped to uid 4321 must be able to send here too, since
            // some refusals are logged after the switch.
            chmod("/dev/log", 0666);
            // Drops any connection the C library still holds to the former log socket, so the next
            // syslog call connects to this one.
            closelog();
            body();
        });
    }

    // The log lines caught so far.
    std::string Log()
    {
        std::string text;
        char buf[2048];
        ssize_t n;
        // Each datagram is one log message and gets its own line. Reading takes it off the queue,
        // so a second call returns only newer messages; tests that check several texts keep the
        // result in a variable.
        while ((n = recv(log_, buf, sizeof(buf), 0)) > 0) {
            text.append(buf, n);
            text += '\n';
        }
        return text;
    }

  private:
    TempDir dir_;
    int log_ = -1;
};

// Runs body in a grandchild (the switch cannot be undone).
bool InGrandchild(const std::function<void()> &body)
{
    // No new mount namespace: the grandchild inherits the sandbox's, with its user database and
    // log socket. Its changed ids end with it, so the calling body stays root.
    return vemotest::PassesIsolated({.mounts = false}, body);
}

// Looks for a part only, because log lines start with a priority, a time and a program name that
// vary.
bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Both files belong to uid 4321 but differ in group, 1 against 4322. The ids of the running
// program must come out the same for both.
TEST(Cred, ProgramRunsWithAllIdsOfItsOwner)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    CredSandbox box;
    std::string daemonGroup = box.Program("daemon_group", 4321, 1);
    std::string ownGroup = box.Program("own_group", 4321, 4322);
    bool passed = box.Passes([&] {
        const int options = VLIBC_PROC_DEFAULT | VLIBC_PROC_OWNER_CREDS;
        ASSERT_EQ(VLIBCExecl(ownGroup.c_str(), options, box.Out("own").c_str(), nullptr), 0);
        Report own = ReadReport(box.Out("own"));
        // Real, effective and saved id. All three must change, or the program could switch back.
        EXPECT_EQ(One(own, "uid"), "4321 4321 4321");
        EXPECT_EQ(One(own, "gid"), "4322 4322 4322");
        // 4322 is the primary group from passwd; 1 and 4400 come from the member lists in the
        // group file.
        EXPECT_EQ(One(own, "groups"), "1 4322 4400");

        // A program file of group 1 no longer leaves root as the real and
        // saved ids: the program could take root back with them.
        ASSERT_EQ(VLIBCExecl(daemonGroup.c_str(), options, box.Out("daemon").c_str(), nullptr), 0);
        Report daemon = ReadReport(box.Out("daemon"));
        EXPECT_EQ(One(daemon, "uid"), "4321 4321 4321");
        // The file's group is 1, yet the program runs with 4322: the gid is taken from the owner's
        // passwd entry and not from the file.
        EXPECT_EQ(One(daemon, "gid"), "4322 4322 4322");
        EXPECT_EQ(One(daemon, "groups"), "1 4322 4400");

        // The same through a pipe.
        FILE *stream = VLIBCPopen(ownGroup.c_str(), "rp", "-", nullptr);
        ASSERT_NE(stream, nullptr);
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof(line), stream), nullptr);
        EXPECT_STREQ(line, "uid 4321 4321 4321\n");
        // Reads the report to its end before closing. A program still writing into a closed pipe
        // would be killed by SIGPIPE, and the exit status would not be 0.
        while (fgets(line, sizeof(line), stream) != nullptr) {
        }
        EXPECT_EQ(VLIBCPclose(stream), 0);
        // A switch that succeeds logs nothing.
        EXPECT_EQ(box.Log(), "");
    });
    EXPECT_TRUE(passed);
}

TEST(Cred, ProgramOfAnUnknownOwnerIsNotRun)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    CredSandbox box;
    std::string stranger = box.Program("stranger", 4242, 4242);
    bool passed = box.Passes([&] {
        int options = VLIBC_PROC_DEFAULT | VLIBC_PROC_OWNER_CREDS;
        // The program must not run under the caller's root ids when its owner cannot be looked up.
        // The absent report file below shows that it never started.
        EXPECT_EQ(VLIBCExecl(stranger.c_str(), options, box.Out("x").c_str(), nullptr), 255);
        EXPECT_FALSE(std::filesystem::exists(box.Out("x")));
        std::string log = box.Log();
        // The priority is facility plus severity: LOG_AUTH is 4 * 8 = 32 and LOG_ERR is 3,
        // together 35.
        EXPECT_TRUE(Contains(log, "<35>")) << log; // LOG_AUTH | LOG_ERR
        EXPECT_TRUE(Contains(log, " ERROR: getpwuid(4242) [UID not found]")) << log;

        FILE *stream = VLIBCPopen(stranger.c_str(), "rp", "-", nullptr);
        // Through a pipe the caller still gets a stream. The refusal shows as an immediate end of
        // file and as wait status 127 << 8, which is exit code 127.
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(fgetc(stream), EOF);
        EXPECT_EQ(VLIBCPclose(stream), 127 << 8);

        EXPECT_EQ(VLIBCExecl("/nonexistent", options, nullptr), 255);
        // The line from the refused pipe may still be queued ahead of this one, which a search for
        // a part of the text allows.
        EXPECT_TRUE(Contains(box.Log(), " ERROR: stat(/nonexistent) [No such file or directory]"));
    });
    EXPECT_TRUE(passed);
}

// The kernel starts the interpreter named on the first line, and the ids must hold for it as well.
// The id command prints the effective uid, so 4321 in the file proves the switch.
TEST(Cred, ScriptRunsAsItsOwner)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    CredSandbox box;
    std::string script = box.Out("script.sh");
    bool passed = box.Passes([&] {
        WriteFile(script, "#!/bin/sh\nid -u > \"$1\"\n");
        ASSERT_EQ(chown(script.c_str(), 4321, 4322), 0);
        chmod(script.c_str(), 0755);
        std::string out = box.Out("id");
        EXPECT_EQ(VLIBCExecl(script.c_str(), VLIBC_PROC_DEFAULT | VLIBC_PROC_OWNER_CREDS,
                             out.c_str(), nullptr),
                  0);
        EXPECT_EQ(ReadFile(out), "4321\n");
    });
    EXPECT_TRUE(passed);
}

TEST(Cred, LibrarySwitchKeepsRootForGroupOneAndJudgesLinksByTheirOwner)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    CredSandbox box;
    std::string daemonGroup = box.Program("daemon_group", 4321, 1);
    std::string rootOwned = box.Program("root_owned", 0, 0);
    std::string link = box.Out("link");
    bool passed = box.Passes([&] {
        ASSERT_EQ(symlink(rootOwned.c_str(), link.c_str()), 0);
        // lchown changes the link itself and leaves its target with root, so the two owners give
        // different answers below.
        ASSERT_EQ(lchown(link.c_str(), 4321, 4322), 0);
        uid_t r, e, s;
        gid_t rg, eg, sg;
        EXPECT_TRUE(InGrandchild([&] {
            // Group 1 on the file selects the mild switch: only the effective ids change, while
            // real and saved ids stay 0. The effective gid is again 4322 from passwd, not 1.
            ASSERT_TRUE(DoResetCredentialsByExecutable(daemonGroup, true));
            getresuid(&r, &e, &s);
            getresgid(&rg, &eg, &sg);
            EXPECT_EQ(std::vector<uid_t>({r, e, s}), std::vector<uid_t>({0, 4321, 0}));
            EXPECT_EQ(std::vector<gid_t>({rg, eg, sg}), std::vector<gid_t>({0, 4322, 0}));
            // The guard regains root from here.
            EXPECT_TRUE(ResetCredentialsByName("tu", false));
            getresuid(&r, &e, &s);
            // This switch by name sets all three ids, so after it there is no way back to root.
            EXPECT_EQ(std::vector<uid_t>({r, e, s}), std::vector<uid_t>({4321, 4321, 4321}));
        }));
        EXPECT_TRUE(InGrandchild([&] {
            // With false the link's own owner counts, which is tu. Its group 4322 is not the
            // special group 1, so all three ids change.
            ASSERT_TRUE(DoResetCredentialsByExecutable(link.c_str(), false));
            getresuid(&r, &e, &s);
            EXPECT_EQ(std::vector<uid_t>({r, e, s}), std::vector<uid_t>({4321, 4321, 4321}));
        }));
        EXPECT_TRUE(InGrandchild([&] {
            // With true the link is followed to the file owned by root, so the process stays root.
            ASSERT_TRUE(ResetCredentialsByExecutable(link, true));
            EXPECT_EQ(geteuid(), 0u);
        }));
        EXPECT_EQ(box.Log(), "");
    });
    EXPECT_TRUE(passed);
}

TEST(Cred, FailuresAreRefusedAndLogged)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    CredSandbox box;
    bool passed = box.Passes([&] {
        EXPECT_TRUE(InGrandchild([&] {
            // Group before user: once the uid is no longer 0, the process may not change its gid
            // to a new value. With all three ids set, no saved root id remains.
            ASSERT_EQ(setresgid(4322, 4322, 4322), 0);
            ASSERT_EQ(setresuid(4321, 4321, 4321), 0);
            struct passwd *pw = getpwnam("daemon");
            ASSERT_NE(pw, nullptr);
            // Each entry point needs root and must refuse before changing anything, as the
            // unchanged effective uid afterwards confirms.
            EXPECT_FALSE(ResetCredentials(false, pw));
            EXPECT_FALSE(ResetCredentialsByName(std::string("daemon"), false));
            EXPECT_FALSE(ResetCredentialsByExecutable("/bin/sh", true));
            EXPECT_EQ(geteuid(), 4321u);
        }));
        std::string log = box.Log();
        EXPECT_TRUE(Contains(log, " ERROR: You shall not pass by ResetCredentials!")) << log;
        EXPECT_TRUE(Contains(log, " ERROR: You shall not pass by ResetCredentialsByName!")) << log;
        EXPECT_TRUE(Contains(log, " ERROR: You shall not pass by ResetCredentialsByExecutable!"))
            << log;
        // Each refusal is one line: the failed regain of root logs nothing
        // of its own.
        EXPECT_FALSE(Contains(log, "setresgid(")) << log;
        EXPECT_FALSE(Contains(log, "setresuid(")) << log;
        // Called on its own, the switch logs its failed change.
        EXPECT_TRUE(InGrandchild([&] {
            ASSERT_EQ(setresgid(4322, 4322, 4322), 0);
            ASSERT_EQ(setresuid(4321, 4321, 4321), 0);
            // Neither the real nor the saved id is 0 in this process, so the kernel refuses the
            // change.
            EXPECT_FALSE(SetEffectiveIds(0, 0));
        }));
        log = box.Log();
        // The group is changed first, so the failure names setresgid. The -1 values leave the real
        // and saved gid as they are.
        EXPECT_TRUE(Contains(log, " ERROR: setresgid(-1, 0, -1) [Operation not permitted]")) << log;

        // These two fail before any id is touched, so they can run in the body itself without a
        // grandchild. The geteuid check further down makes sure of it.
        EXPECT_FALSE(DoResetCredentialsByName("nosuchuser", false));
        // The cast picks the const char pointer form, as a std::string must not be built from a
        // null pointer.
        EXPECT_FALSE(DoResetCredentialsByExecutable(static_cast<const char *>(nullptr), true));
        log = box.Log();
        EXPECT_TRUE(Contains(log, " ERROR: getpwnam(nosuchuser) [Name not found]")) << log;
        EXPECT_TRUE(Contains(log, " ERROR: path shall NOT be NULL")) << log;
        EXPECT_EQ(geteuid(), 0u);
        // Group 1 is the one that limits a switch to the effective ids, as with daemon_group
        // above; group 0 does not.
        EXPECT_TRUE(IsEffectiveOnlyGid(1));
        EXPECT_FALSE(IsEffectiveOnlyGid(0));
    });
    EXPECT_TRUE(passed);
}
