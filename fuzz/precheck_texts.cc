// The pre-check's text formatting against a reference model: only "%s"
// expands, at most as many as there are arguments, and the result is cut to
// its buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "updater/updater_precheck.h"

namespace {

std::string FormatModel(const std::string &format, const char *const *rgArgs, int nArgs)
{
    std::string out;
    int used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && used < nArgs) {
            out += rgArgs[used++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    int nArgs = data[0] % 3;
    size_t cbOut = 1 + data[1] % 64;
    // The texts come from a key=value file: no NUL inside.
    std::string format(reinterpret_cast<const char *>(data + 2), size - 2);
    format = format.substr(0, format.find('\0'));
    const char *rgArgs[] = {"VXR 6.0-7321", "%s%n"};
    char *szOut = static_cast<char *>(malloc(cbOut));
    UPDTPrecheckFormat(szOut, cbOut, format.c_str(), rgArgs, nArgs);
    std::string want = FormatModel(format, rgArgs, nArgs).substr(0, cbOut - 1);
    if (want != szOut) {
        abort();
    }
    free(szOut);
    return 0;
}
