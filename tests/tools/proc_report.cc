// Test helper: writes what a child process was given (ids, groups, session,
// working folder, priority, descriptors, environment) as "key value" lines to
// the file named by its first argument ("-" for standard output), then exits
// with the code of its optional second argument.
#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

extern char **environ;

static void ReportFds(FILE *out)
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    int own = dirfd(dir);
    while (struct dirent *ent = readdir(dir)) {
        if (ent->d_name[0] == '.' || atoi(ent->d_name) == own) {
            continue;
        }
        char link[PATH_MAX + 32];
        char target[PATH_MAX] = {};
        snprintf(link, sizeof(link), "/proc/self/fd/%s", ent->d_name);
        if (readlink(link, target, sizeof(target) - 1) < 0) {
            strcpy(target, "?");
        }
        fprintf(out, "fd %s %s\n", ent->d_name, target);
    }
    closedir(dir);
}

int main(int argc, char **argv)
{
    FILE *out = argc > 1 && strcmp(argv[1], "-") != 0 ? fopen(argv[1], "w") : stdout;
    if (out == nullptr) {
        return 100;
    }
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    fprintf(out, "uid %u %u %u\n", ru, eu, su);
    fprintf(out, "gid %u %u %u\n", rg, eg, sg);
    gid_t groups[256];
    int n = getgroups(256, groups);
    fprintf(out, "groups");
    for (int i = 0; i < n; ++i) {
        fprintf(out, " %u", groups[i]);
    }
    fprintf(out, "\n");
    fprintf(out, "pid %d\nppid %d\nsid %d\npgid %d\n", getpid(), getppid(), getsid(0), getpgrp());
    char cwd[PATH_MAX];
    fprintf(out, "cwd %s\n", getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?");
    fprintf(out, "nice %d\n", getpriority(PRIO_PROCESS, 0));
    ReportFds(out);
    for (char **env = environ; *env != nullptr; ++env) {
        fprintf(out, "env %s\n", *env);
    }
    fclose(out);
    return argc > 2 ? atoi(argv[2]) : 0;
}
