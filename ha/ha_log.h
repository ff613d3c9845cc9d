// Log lines of the high-availability part: "[HA-<level>] <file>:<line>: ".
#pragma once

#include <syslog.h>

#define HA_LOG(priority, level, fmt, ...)                                                          \
    syslog((priority), "[HA-%s] %s:%d: " fmt, (level), __FILE_NAME__,                              \
           __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define HA_LOG_ERR(fmt, ...) HA_LOG(LOG_ERR, "ERROR", fmt __VA_OPT__(, ) __VA_ARGS__)
