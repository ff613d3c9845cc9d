// Trimming, replacement and shell quoting against simple reference models.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/vlibc_str.h"
#include "updater/updater_util.h"

namespace {

// Checks three text routines against small reference models, and aborts on the first difference.
// The entry function splits the input into a text, a search text and a replacement. It compares
// trimming with TrimSpaceModel and replacement with std::string, then reads the quoted text back
// through Unquote, which must return the original.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string TrimSpaceModel(const std::string &text)
{
    // Blanks go first, then one pair of double quotes. Blanks inside the quotes stay, so `  " a" `
    // becomes ` a`, and a lone `"` is kept because a pair needs two characters.
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsBlank(text[start])) {
        start++;
    }
    while (end > start && IsBlank(text[end - 1])) {
        end--;
    }
    if (end - start >= 2 && text[start] == '"' && text[end - 1] == '"') {
        start++;
        end--;
    }
    return text.substr(start, end - start);
}

// The shell's reading of a word made only of single-quoted runs and \' .
bool Unquote(const std::string &quoted, std::string *word)
{
    // For `'it'\''s'` the runs give `it`, then `'`, then `s`. An empty input succeeds with an
    // empty word.
    word->clear();
    size_t i = 0;
    while (i < quoted.size()) {
        if (quoted[i] == '\'') {
            size_t close = quoted.find('\'', i + 1);
            if (close == std::string::npos) {
                return false;
            }
            word->append(quoted, i + 1, close - i - 1);
            i = close + 1;
        } else if (quoted.compare(i, 2, "\\'") == 0) {
            word->push_back('\'');
            i += 2;
        } else {
            return false; // an unquoted character the shell would interpret
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input as up to three NUL-free texts separated by 0x01 bytes.
    std::string input(reinterpret_cast<const char *>(data), size);
    // An embedded NUL would end the text early for the C routines, while the models would still
    // see the rest.
    for (char &c : input) {
        if (c == '\0') {
            c = ' ';
        }
    }
    std::string parts[3];
    size_t n = 0;
    for (char c : input) {
        // Only the first two separators split; a third 0x01 stays in the last part.
        if (c == '\x01' && n < 2) {
            n++;
        } else {
            parts[n].push_back(c);
        }
    }
    const std::string &text = parts[0];

    std::string trimmed(text.size() + 1, '\0');
    std::string copy = text;
    int len = VLIBCStrTrimSpace(copy.data(), trimmed.data());
    if (len < 0 || trimmed.c_str() != TrimSpaceModel(text)) {
        abort();
    }
    // A null destination trims copy itself, so the result is read from copy and must match the
    // first call.
    if (VLIBCStrTrimSpace(copy.data(), nullptr) != len || copy.c_str() != TrimSpaceModel(text)) {
        abort();
    }

    const std::string &oldText = parts[1];
    const std::string &newText = parts[2];
    std::string expected = text;
    // An empty search text is found at position 0, so the replacement is expected in front of the
    // text.
    size_t pos = text.find(oldText);
    if (pos != std::string::npos) {
        expected.replace(pos, oldText.size(), newText);
    }
    // For `abc` with `b` replaced by `xyz` this is 3 + 1 + 3 - 1 = 6: `axyzc` and its NUL.
    int need =
        static_cast<int>(text.size() + 1 + newText.size()) - static_cast<int>(oldText.size());
    int room = need > static_cast<int>(text.size() + 1) ? need : static_cast<int>(text.size() + 1);
    std::string buffer = text;
    buffer.resize(static_cast<size_t>(room), '\0');
    int replaced = VLIBCStrReplace(buffer.data(), oldText.c_str(), newText.c_str(), nullptr, need);
    if (replaced != (pos != std::string::npos ? 1 : 0) || buffer.c_str() != expected) {
        abort();
    }

    // The largest case is a text of quotes only: four characters for each `'\''`, two outer quotes
    // and the NUL.
    std::string quoted(text.size() * 4 + 3, '\0');
    std::string word;
    len = UPDTShellQuote(text.c_str(), quoted.data(), static_cast<int>(quoted.size()));
    if (len < 0 || !Unquote(quoted.c_str(), &word) || word != text) {
        abort();
    }
    return 0;
}
