// What the disk benchmarks share to build their fake appliances.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <string>

namespace benchdisks {

// The kernel name of the disk of an index: sda, ..., sdz, sdaa, ...
inline std::string DiskName(int index)
{
    std::string letters;
    for (int n = index + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), char('a' + (n - 1) % 26));
    }
    return "sd" + letters;
}

// mkdir -p: true when the folder is there.
inline bool MakeDirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Writes the file anew: true when all of it was written.
inline bool WriteFile(const std::string &path, const std::string &content)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (!fp) {
        return false;
    }
    fputs(content.c_str(), fp);
    return fclose(fp) == 0;
}

} // namespace benchdisks
