// The one reader of the recorder's call logs (tests/tools/record.cc): a
// line a call, its fields (the tool, then its arguments) split at tabs and
// unescaped (\\ \t \n \r \0). Needs nothing of GoogleTest, so the sandbox's
// fixture library uses it too.
#pragma once

#include <string>
#include <vector>

namespace vemotest {

// Undoes the escapes of one field of a record line.
inline std::string UnescapeField(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            char c = field[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The calls of a log's text in order, each as its fields: the tool first.
inline std::vector<std::vector<std::string>> ToolCalls(const std::string &text)
{
    std::vector<std::vector<std::string>> calls;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        for (size_t p = 0;;) {
            size_t tab = line.find('\t', p);
            fields.push_back(UnescapeField(
                line.substr(p, tab == std::string::npos ? std::string::npos : tab - p)));
            if (tab == std::string::npos) {
                break;
            }
            p = tab + 1;
        }
        calls.push_back(std::move(fields));
    }
    return calls;
}

} // namespace vemotest
