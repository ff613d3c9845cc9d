// The recorder behind every stand-in of an outside tool in the tests:
//   record [--log FILE] [--out FILE] [--exit N] -- TOOL [ARG...]
// appends one line "TOOL<TAB>ARG<TAB>..." to FILE (/.sandbox/calls by
// default; backslash, tab, newline and carriage return escaped as \\ \t \n
// \r, read back by tests/support/tool_calls.h) in a single append, so
// concurrent calls never mix; then copies the --out file to standard output
// and exits with N.
//
// Copied under another name it is the tool itself, for a root without a
// shell: it appends its own line (argv[0] as TOOL) to "<argv[0]>.calls" and
// exits with the code that "<argv[0]>.exit" gives for its first argument
// ("-" for none): lines "ARGUMENT CODE", the first match wins; 99 when no
// line matches.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Escape(const char *s, std::string *out)
{
    for (; *s; ++s) {
        switch (*s) {
            case '\\': *out += "\\\\"; break;
            case '\t': *out += "\\t"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            default: *out += *s;
        }
    }
}

// Appends the call of argv[first..] to `log`: false when it cannot.
bool Record(const char *log, int first, int argc, char **argv)
{
    std::string line;
    for (int k = first; k < argc; ++k) {
        if (k > first) {
            line += '\t';
        }
        Escape(argv[k], &line);
    }
    line += '\n';
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// The tool's own mode: see above.
int AsTool(int argc, char **argv)
{
    const std::string self = argv[0];
    const char *arg = argc > 1 ? argv[1] : "-";
    Record((self + ".calls").c_str(), 0, argc, argv);
    FILE *answers = fopen((self + ".exit").c_str(), "r");
    if (answers == nullptr) {
        return 99;
    }
    char word[256];
    int code = 0;
    while (fscanf(answers, "%255s %d", word, &code) == 2) {
        if (strcmp(word, arg) == 0) {
            fclose(answers);
            return code;
        }
    }
    fclose(answers);
    return 99;
}

} // namespace

int main(int argc, char **argv)
{
    const char *name = strrchr(argv[0], '/');
    if (strcmp(name != nullptr ? name + 1 : argv[0], "record") != 0) {
        return AsTool(argc, argv);
    }
    const char *logFile = "/.sandbox/calls";
    const char *outFile = nullptr;
    int status = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            logFile = argv[++i];
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outFile = argv[++i];
        } else if (strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
            status = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
    }
    if (i >= argc || !Record(logFile, i, argc, argv)) {
        return 125;
    }
    if (outFile) {
        int in = open(outFile, O_RDONLY | O_CLOEXEC);
        char buf[8192];
        ssize_t n;
        while (in >= 0 && (n = read(in, buf, sizeof buf)) > 0) {
            if (write(1, buf, static_cast<size_t>(n)) != n) {
                break;
            }
        }
        if (in >= 0) {
            close(in);
        }
    }
    return status;
}
