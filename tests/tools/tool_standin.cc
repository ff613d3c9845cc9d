// Test helper: a static stand-in for an outside tool, for tests that run it
// inside a chroot. It appends its first argument ("-" for none) as a line to
// "<argv[0]>.calls" and exits with the code that "<argv[0]>.exit" gives for
// that argument: lines "ARGUMENT CODE", the first match wins; 99 when no line
// matches.
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *arg = argc > 1 ? argv[1] : "-";
    char path[4096];
    snprintf(path, sizeof(path), "%s.calls", argv[0]);
    if (FILE *calls = fopen(path, "a")) {
        fprintf(calls, "%s\n", arg);
        fclose(calls);
    }
    snprintf(path, sizeof(path), "%s.exit", argv[0]);
    FILE *answers = fopen(path, "r");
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
