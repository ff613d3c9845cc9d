// Internal to the cluster manager client.
#pragma once

#include <stdio.h>

#include <initializer_list>
#include <string>
#include <vector>

// Runs a tool (the first word is its path and argv[0]) with the caller's
// environment and waits; its exit code or -1.
int HACrmRun(std::initializer_list<const char *> words);

// Reads the output of a tool started by VLIBCPopen: its lines trimmed, empty
// ones left out. The tool's wait status, or -1 on a read error.
int HACrmReadLines(FILE *fp, std::vector<std::string> &lines);
