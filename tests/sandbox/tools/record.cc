// Recorder behind the sandbox's stand-in tools:
//   record [--out FILE] [--exit N] -- TOOL [ARG...]
// appends one line "TOOL<TAB>ARG<TAB>..." to /.sandbox/calls (backslash, tab,
// newline and carriage return escaped as \\ \t \n \r) in a single append, so
// concurrent calls never mix; then copies FILE to standard output and exits
// with N.
#include <fcntl.h>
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

} // namespace

int main(int argc, char **argv)
{
    const char *outFile = nullptr;
    int status = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outFile = argv[++i];
        } else if (strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
            status = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
    }
    if (i >= argc) {
        return 125;
    }
    std::string line;
    for (int k = i; k < argc; ++k) {
        if (k > i) {
            line += '\t';
        }
        Escape(argv[k], &line);
    }
    line += '\n';
    int fd = open("/.sandbox/calls", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return 125;
    }
    close(fd);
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
