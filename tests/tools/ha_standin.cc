// Test helper: the quick front of the cluster tools' stand-in script of the
// high-availability tests (tests/ha/ha_fixture.h), installed under each
// tool's name. The calls that a long wait repeats, "crm ..." and
// "crm_resource --resource NAME --locate", are recorded and answered here as
// the script answers them, when the scenario holds no hook for the tool;
// every other call runs the script itself, "/var/standin.sh", with the same
// name and arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// One field of the call log, escaped as the test kit's recorder escapes it
// (tests/tools/record.cc).
void Escaped(const char *sz, FILE *fp)
{
    for (; *sz != '\0'; sz++) {
        switch (*sz) {
            case '\\': fputs("\\\\", fp); break;
            case '\t': fputs("\\t", fp); break;
            case '\n': fputs("\\n", fp); break;
            case '\r': fputs("\\r", fp); break;
            default: fputc(*sz, fp); break;
        }
    }
}

// The call, recorded as the script records it, and its environment line.
void Record(const char *szTool, int argc, char **argv)
{
    if (FILE *calls = fopen("/var/calls", "a")) {
        Escaped(szTool, calls);
        for (int i = 1; i < argc; i++) {
            fputc('\t', calls);
            Escaped(argv[i], calls);
        }
        fputc('\n', calls);
        fclose(calls);
    }
    if (FILE *env = fopen("/var/calls.env", "a")) {
        const char *szPath = getenv("PATH");
        const char *szOcfRoot = getenv("OCF_ROOT");
        fprintf(env, "%s PATH=%s OCF_ROOT=%s\n", szTool, szPath != nullptr ? szPath : "",
                szOcfRoot != nullptr ? szOcfRoot : "<unset>");
        fclose(env);
    }
}

void Print(const std::string &path)
{
    if (FILE *fp = fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
            fwrite(buf, 1, n, stdout);
        }
        fclose(fp);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *szSlash = strrchr(argv[0], '/');
    const char *szTool = szSlash != nullptr ? szSlash + 1 : argv[0];
    const std::string tool = szTool;
    const bool locate = tool == "crm_resource" && argc > 3 && strcmp(argv[3], "--locate") == 0;
    if ((tool == "crm" || locate) && !Exists("/var/scenario/" + tool + ".hook")) {
        Record(szTool, argc, argv);
        if (locate) {
            Print(std::string("/var/scenario/locate-") + argv[2]);
        }
        return 0;
    }
    // sh -c '. SCRIPT' NAME ARGS...: the script sees $0 and its arguments as
    // if it had been started under the tool's name.
    char **args = static_cast<char **>(calloc(argc + 4, sizeof(char *)));
    args[0] = const_cast<char *>("sh");
    args[1] = const_cast<char *>("-c");
    args[2] = const_cast<char *>(". /var/standin.sh");
    for (int i = 0; i < argc; i++) {
        args[3 + i] = argv[i];
    }
    execv("/bin/sh", args);
    perror("ha_standin: /bin/sh");
    return 127;
}
