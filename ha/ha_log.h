// Log lines of the high-availability part: "[HA-<level>] <file>:<line>: ".
#pragma once

#include <syslog.h>

// Writes one line to the system log (no identity, LOG_PID | LOG_CONS,
// facility LOG_USER) at the priority.
void HALog(int priority, const char *szFormat, ...) __attribute__((format(printf, 2, 3)));

#define HA_LOG(priority, level, fmt, ...)                                                          \
    HALog((priority), "[HA-%s] %s:%d: " fmt, (level), __FILE_NAME__,                               \
          __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define HA_LOG_ERR(fmt, ...) HA_LOG(LOG_ERR, "ERROR", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_LOG_WARN(fmt, ...) HA_LOG(LOG_WARNING, "WARN", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_LOG_NOTICE(fmt, ...) HA_LOG(LOG_NOTICE, "NOTICE", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_LOG_INFO(fmt, ...) HA_LOG(LOG_INFO, "INFO", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_LOG_DEBUG(fmt, ...) HA_LOG(LOG_DEBUG, "DEBUG", fmt __VA_OPT__(, ) __VA_ARGS__)
