// A private appliance for the high-availability library: inside a child of
// InNamespace it gets its own UTS and network namespace (host name
// chosen by the test), tmpfs over /tmp, /run and /var, an overlay over /usr
// for "/usr/vemo", a /dev with "null" and a system-log socket, and the
// recording stand-ins of the cluster manager's tools.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ha/ha_crm.h"
#include "ha/ha_node.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/tool_calls.h"
#include "tests/support/usr_overlay.h"

namespace hatest {

// Runs a body of test assertions in a child with its own mount namespace.
inline void InNamespace(const std::function<void()> &body)
{
    EXPECT_TRUE(vemotest::PassesIsolated({}, body));
}

inline std::vector<unsigned> g_sleeps;

inline void RecordSleep(unsigned seconds) { g_sleeps.push_back(seconds); }

const char kConf[] = "/usr/vemo/etc/packages/Halvane/ha.conf";
const char kCib[] = "/var/cib.xml";
const char kCalls[] = "/var/calls";
const char kScenario[] = "/var/scenario";

// The stand-ins: every call is recorded in /var/calls in the test kit's
// recorder's form (tests/support/tool_calls.h reads it) and appends
// "tool PATH=... OCF_ROOT=..." to /var/calls.env, then runs the tool's part
// below. A file /var/scenario/<tool>.hook, when present, is sourced first
// and may exit on its own (forced exits, signals, node status changes).
// Each tool is the quick front tests/tools/ha_standin.cc, which records and
// answers the calls of "crm" and "crm_resource --locate" without a hook
// itself, in the same way, and runs this script, /var/standin.sh, for all
// others. The front and the test kit's recorder are copies in /var, taken
// before the private /tmp hides a build folder under /tmp.
const char kStandInScript[] = "/var/standin.sh";
const char kRecord[] = "/var/record";
const char kStandIn[] = R"SH(#!/bin/sh
tool=$(basename "$0")
/var/record --log /var/calls -- "$tool" "$@"
echo "$tool PATH=$PATH OCF_ROOT=${OCF_ROOT-<unset>}" >> /var/calls.env
[ -f "/var/scenario/$tool.hook" ] && . "/var/scenario/$tool.hook"
sticky() { [ -f /var/scenario/sticky ]; }
query() { /usr/bin/xmllint --xpath "$1" /var/cib.xml >/dev/null 2>&1; }
ids() { /usr/bin/xmllint --xpath "$1/@id" /var/cib.xml 2>/dev/null | grep -o 'id="[^"]*"' | sed 's/^id="//; s/"$//'; }
dropline() { grep -vF "$1" /var/cib.xml > /var/cib.new; mv /var/cib.new /var/cib.xml; }
case "$tool" in
cibadmin)
  case "$1" in
  -Ql) query "$3"; exit $? ;;
  --query) [ "$2" = --local ] && shift; query "$3"; exit $? ;;
  --create)
    sticky && exit 0
    line=$(printf '%s' "$3" | grep -o '<rsc_location [^>]*/>')
    sed "s|</constraints>|$line\n</constraints>|" /var/cib.xml > /var/cib.new && mv /var/cib.new /var/cib.xml ;;
  --delete)
    sticky && exit 0
    if [ "$2" = --xpath ]; then
      for id in $(ids "$3"); do dropline "<rsc_location id=\"$id\""; done
    else
      uname=$(printf '%s' "$5" | sed 's/.*uname="\([^"]*\)".*/\1/')
      dropline "uname=\"$uname\""
    fi ;;
  esac
  exit 0 ;;
crm_resource)
  if [ "$3" = --locate ]; then
    [ -f "/var/scenario/locate-$2" ] && cat "/var/scenario/locate-$2"
    exit 0
  fi
  sticky && exit 0
  id="$2-meta_attributes-$4"
  dropline "id=\"$id\""
  if [ "$3" = --set-parameter ]; then
    sed "s|</meta>|<nvpair id=\"$id\" name=\"$4\" value=\"$7\"/>\n</meta>|" /var/cib.xml > /var/cib.new && mv /var/cib.new /var/cib.xml
  fi
  exit 0 ;;
crm_node)
  if [ "$1" = --list ]; then
    [ -f /var/scenario/list ] && cat /var/scenario/list
  fi
  exit 0 ;;
esac
exit 0
)SH";

// The configuration of a small pair: nodes, meta attributes and constraints
// one a line.
const char kCibText[] = R"XML(<cib><configuration><nodes>
<node id="nas-a" uname="nas-a"/>
<node id="nas-b" uname="nas-b"/>
</nodes><meta>
</meta><constraints>
</constraints></configuration><status>
</status></cib>
)XML";

inline void Write(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    vemotest::WriteFile(path, text, mode);
}

inline std::string Read(const std::string &path) { return vemotest::ReadFile(path); }

// The stand-in's quick front (`front`, the program's bytes) under the
// tool's path.
inline void InstallStandIn(const std::string &path, const std::string &front)
{
    Write(path, front, 0755);
}

inline void AppendFile(const std::string &path, const std::string &text)
{
    Write(path, Read(path) + text);
}

inline bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The recorded calls, one vector of words per call.
inline std::vector<std::vector<std::string>> Calls()
{
    return vemotest::ToolCalls(Exists(kCalls) ? Read(kCalls) : "");
}

inline void ClearCalls()
{
    unlink(kCalls);
    unlink("/var/calls.env");
}

struct Appliance {
    vemotest::DevWithLog dev;

    // Call first in the namespace child.
    void Setup(const char *szHostname = "nas-a")
    {
        ASSERT_EQ(0, unshare(CLONE_NEWUTS | CLONE_NEWNET));
        ASSERT_EQ(0, sethostname(szHostname, strlen(szHostname)));
        const std::string front = Read(VEMO_HA_STANDIN);
        const std::string record = Read(VEMO_TOOL_RECORD);
        ASSERT_FALSE(front.empty() || record.empty());
        for (const char *dir : {"/tmp", "/run", "/var"}) {
            ASSERT_EQ(0, mount("tmpfs", dir, "tmpfs", 0, "mode=0755")) << dir;
        }
        chmod("/tmp", 01777);
        ASSERT_EQ(0, symlink("/run", "/var/run"));
        ASSERT_TRUE(vemotest::UsrOverlay("/var/ovl"));
        std::filesystem::create_directories("/usr/vemo/etc/packages/Halvane");
        std::filesystem::create_directories("/var/lib/ha");
        std::filesystem::create_directories("/run/vemosdk/lock");
        std::filesystem::create_directories(kScenario);
        dev.Setup();
        log = std::make_shared<LogSink>();
        std::thread(Drain, dev.logFd, log).detach();
        g_sleeps.clear();
        HASleepHook = RecordSleep;
        Write(kStandInScript, kStandIn);
        Write(kRecord, record, 0755);
        for (const char *tool :
             {"crm", "crm_resource", "crm_node", "cibadmin", "corosync-objctl"}) {
            InstallStandIn(std::string(HA_TARGET_DIR "/usr/bin/") + tool, front);
        }
        InstallStandIn(HA_IP_AGENT, front);
        Write(kCib, kCibText);
    }

    // A running pair with both cluster daemons alive.
    void Running(const std::string &host0 = "nas-a", const std::string &host1 = "nas-b")
    {
        Write("/tmp/.ha.running", "");
        Write("/var/run/corosync.pid", std::to_string(getpid()) + "\n");
        Write("/var/run/pacemaker.pid", std::to_string(getpid()) + "\n");
        Write(kConf, "host0=\"" + host0 + "\"\nhost1=\"" + host1 +
                         "\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n");
    }

    void NodeStatus(const std::string &text) { Write("/tmp/ha/ha_node_status", text); }

    void Hook(const std::string &tool, const std::string &body)
    {
        Write(std::string(kScenario) + "/" + tool + ".hook", body);
    }

    // Every log line since the last call, one a line.
    std::string Log()
    {
        // Lines sent just now reach the drain: wait until the socket holds
        // none (two seconds at most, for a loaded machine), then a moment
        // for the last one to be stored.
        usleep(20 * 1000);
        for (int i = 0; i < 2000 && LogPending(); i++) {
            usleep(1000);
        }
        usleep(2000);
        std::lock_guard<std::mutex> hold(log->mutex);
        std::string text;
        text.swap(log->text);
        return text;
    }

  private:
    bool LogPending() const
    {
        pollfd pfd = {dev.logFd, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
    }

    // The log socket is drained all the time, so no sender ever waits.
    struct LogSink {
        std::mutex mutex;
        std::string text;
    };
    std::shared_ptr<LogSink> log;

    static void Drain(int fd, std::shared_ptr<LogSink> sink)
    {
        char buf[4096];
        for (;;) {
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, -1) < 0) {
                continue;
            }
            ssize_t n;
            while ((n = recv(fd, buf, sizeof(buf) - 1, 0)) > 0) {
                buf[n] = '\0';
                const char *p = strstr(buf, ": "); // after the tag
                std::lock_guard<std::mutex> hold(sink->mutex);
                sink->text += p != nullptr ? p + 2 : buf;
                sink->text += "\n";
            }
        }
    }
};

} // namespace hatest
