// A node of a high-availability pair as the pair package leaves it: the
// switches and markers, "ha.conf" with the two host names and the pair's
// serial, the node status file, the pid files of the two cluster daemons and
// this node's host name in the runs' UTS namespace.
//
// The daemons' pid files name pid 1 while they live: the program is pid 1
// of each run's PID namespace, the one process sure to be there.
#pragma once

#include <optional>
#include <string>

#include "sandbox.h"

namespace ha_pair_fixture {

constexpr char kConf[] = "/usr/vemo/etc/packages/Halvane/ha.conf";
constexpr char kConfCopy[] = "/tmp/.ha.conf";
constexpr char kNodeStatus[] = "/tmp/ha/ha_node_status";
constexpr char kRunning[] = "/tmp/.ha.running";
constexpr char kNotRunning[] = "/tmp/.ha.not.running";
constexpr char kActive[] = "/tmp/ha_role_active";

struct Pair {
    bool running = true;      // switched on, with its marker; false: supported, switched off
    bool active = true;       // this node holds the active role
    bool daemonsAlive = true; // corosync and pacemaker
    std::string hostname = "nas-a";
    std::string host0 = "nas-a";
    std::string host1 = "nas-b";
    std::optional<std::string> serial = "PAIR0SN98765"; // "ha_sn"; nullopt: no such key
    std::string nodeStatus = "nas-a:ONLINE\nnas-b:ONLINE\n";
};

inline void MakePair(sandbox::Appliance &app, const Pair &pair)
{
    app.SetHostname(pair.hostname);
    app.SetInfo("support_ha", "yes");
    app.SetKey("/etc/vemoinfo.conf", "runha", pair.running ? "yes" : "no");
    app.Remove(kNotRunning);
    if (pair.running) {
        app.WriteFile(kRunning, "");
    } else {
        app.Remove(kRunning);
    }
    if (pair.active) {
        app.WriteFile(kActive, "");
    } else {
        app.Remove(kActive);
    }
    std::string conf = "host0=\"" + pair.host0 + "\"\nhost1=\"" + pair.host1 +
                       "\"\nip0=\"169.254.1.1\"\nip1=\"169.254.1.2\"\n"
                       "ha_hostname=\"nas-pair\"\n";
    if (pair.serial) {
        conf += "ha_sn=\"" + *pair.serial + "\"\n";
    }
    app.WriteFile(kConf, conf);
    app.Remove(kConfCopy);
    app.WriteFile(kNodeStatus, pair.nodeStatus);
    // A pid that no process of a run's fresh PID namespace has.
    const char *pid = pair.daemonsAlive ? "1\n" : "30001\n";
    app.WriteFile("/run/corosync.pid", pid);
    app.WriteFile("/run/pacemaker.pid", pid);
}

} // namespace ha_pair_fixture
