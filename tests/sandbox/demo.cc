// The demonstration of scripts/demo.sh: a simulated appliance in the sandbox,
// the real static updater run in it, and what it left behind.
#include "sandbox.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Say(const std::string &text) { printf("\n== %s\n", text.c_str()); }

std::string Shown(const std::string &text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\"" + out + "\"";
}

void ShowRun(const std::string &what, const sandbox::RunResult &r) {
    printf("%s", r.out.c_str());
    if (!r.err.empty())
        printf("(stderr) %s", r.err.c_str());
    printf("-> exit code %d", r.status);
    if (r.code != r.status)
        printf(" (%d as the program's int)", r.code);
    printf(" for %s\n", what.c_str());
    for (const std::string &record : r.LockedWrites("/tmp/update.progress"))
        printf("progress record written: %s\n", Shown(record).c_str());
    for (const std::string &record : r.LockedWrites("/tmp/update.message"))
        printf("message written: %s\n", Shown(record).c_str());
    if (!r.log.empty()) {
        printf("system log of the run:\n");
        for (const sandbox::LogLine &l : r.log)
            printf("  <%d> %s\n", l.priority, l.text.c_str());
    }
}

void ShowFile(sandbox::Appliance &app, const std::string &path) {
    std::optional<std::string> text = app.TryReadFile(path);
    if (!text) {
        printf("%s: (none)\n", path.c_str());
        return;
    }
    if (text->find('\n') == std::string::npos || text->find('\n') + 1 == text->size()) {
        printf("%s: %s\n", path.c_str(), Shown(*text).c_str());
        return;
    }
    printf("%s:\n", path.c_str());
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        printf("  %s\n", text->substr(start, end - start).c_str());
        start = end == std::string::npos ? text->size() : end + 1;
    }
}

void ShowState(sandbox::Appliance &app) {
    ShowFile(app, "/tmp/update.progress");
    ShowFile(app, "/tmp/update.message");
    ShowFile(app, "/var/log/vemoupdate.log");
}

} // namespace

int main() {
    std::string why;
    if (!sandbox::Supported(&why)) {
        fprintf(stderr, "sandbox_demo: %s\n", why.c_str());
        return 1;
    }
    try {
        Say("A simulated appliance: installed system (/initrd present), /volume1 of 64 MiB,\n"
            "   installed version 7.1 build 42218; the updater in its patch folder");
        sandbox::Appliance app;
        printf("program: %s\n", app.ProgramPath().c_str());
        printf("patch VERSION:\n%s", app.ReadFile(app.PatchDir() + "/VERSION").c_str());

        Say("updater -h: the build banner and the usage");
        ShowRun("updater -h", app.Run({"-h"}));

        Say("updater -k bogus: refused, \"-k\" takes pre or post");
        ShowRun("updater -k bogus", app.Run({"-k", "bogus"}));
        ShowState(app);

        Say("updater -d /volume1/upd@te in the installed system: refused, the version\n"
            "   comparison belongs to the installer ramdisk");
        ShowRun("updater -d", app.Run({"-d", "/volume1/upd@te"}));
        ShowState(app);

        Say("updater (an upgrade) with a patch whose build 42000 is older than the installed 42218");
        app.SetInfo("supportraid", "yes");
        sandbox::DiskSpec system;
        system.sizeMiB = 64;
        app.AddDisk("/dev/md0", system);
        app.SetKey(app.PatchDir() + "/VERSION", "extractsize", "1024");
        app.SetKey(app.PatchDir() + "/VERSION", "buildnumber", "42000");
        ShowRun("updater", app.Run({}));
        ShowState(app);
    } catch (const std::exception &e) {
        fprintf(stderr, "sandbox_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
