// The state of one appliance, shared by its sources.
#pragma once

#include "sandbox_internal.h"

namespace sandbox {

struct Disk {
    std::string devPath; // node in the fake root
    std::string image;   // host path of the image
    std::string loop;    // host loop device
    int loopFd = -1;     // held open: the device is attached with auto-clear
    std::string fstype;
    std::string mountDir; // host folder while MountDisk holds it
};

struct Appliance::Impl {
    ApplianceOptions options;
    std::string base;        // this appliance's tmpfs (host path)
    std::string root;        // base + "/root"
    std::string scratch;     // base + "/scratch"
    std::string kernelDir;   // base + "/kernel"
    std::string runsDir;     // base + "/runs": output files of runs
    std::string procDevices; // host file shown over /proc/devices, "" for none
    int rootFd = -1;
    std::string patchDir;
    std::vector<std::string> mounts; // host targets mounted by the sandbox, in order
    std::vector<std::pair<std::string, std::string>> ownMounts; // (target in root, fstype)
    std::map<std::string, Disk> disks;
    std::unique_ptr<SyslogListener> syslog;
    int nextRun = 0;
    int nextTool = 0;
    int nextDisk = 0;

    void Mount(const std::string &source, const std::string &target, const char *fstype,
               unsigned long flags, const std::string &data);
    std::string HostPath(const std::string &path) const { return root + path; }
};

void Release(Appliance::Impl &a);

} // namespace sandbox
