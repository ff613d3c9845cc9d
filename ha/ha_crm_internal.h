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

// The host of one trimmed line of "crm_resource --locate": from two
// characters after the first ':' to the next blank.
bool HACrmLocateLineHost(const std::string &line, std::string &host);

// The node name of one trimmed line of "crm_node --list": "ID NAME STATE",
// exactly three fields split at single blanks, STATE not "lost".
bool HACrmNodeListLineName(const std::string &line, std::string &name);

// The node name (everything before the first ':') and the crm state bits of
// one line of the node status file; false for a line without ':'.
bool HANodeStatusLineParse(const char *szLine, std::string &name, int *pBits);
