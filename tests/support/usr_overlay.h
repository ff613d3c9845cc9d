// Inside an isolated body (tests/support/isolation.h): this machine's /usr
// under an overlay, so that a test or benchmark writes its stand-ins into
// "/usr" without touching the machine.
#pragma once

#include <stdio.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace vemotest {

// Mounts the overlay over /usr with its upper layer and work folder below
// `dir`: false, with the reason on stderr, when it cannot.
inline bool UsrOverlay(const std::string &dir)
{
    std::error_code ignored;
    std::filesystem::create_directories(dir + "/upper", ignored);
    std::filesystem::create_directories(dir + "/work", ignored);
    const std::string options = "lowerdir=/usr,upperdir=" + dir + "/upper,workdir=" + dir + "/work";
    if (mount("overlay", "/usr", "overlay", 0, options.c_str()) != 0) {
        perror("overlay on /usr");
        return false;
    }
    return true;
}

} // namespace vemotest
