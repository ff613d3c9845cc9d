// The independent model of the key vault (tests/tools/vault_oracle.py, run
// with Debian's python3: hashlib's BLAKE2b and PyNaCl, and the processor read
// by tests/tools/vault_cpuid.c) and the machine facts that the vault's key is
// made of. Answers pass through a pipe only: tests compare them and never
// print a key.
#pragma once

#include <json-c/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/support/files.h"

namespace vemotest {

// What the appliance publishes about itself, as the vault reads it.
struct VaultFacts {
    std::string serial = "2150ABN123456";
    std::string macs = "001132a0b1c2\n001132a0b1c3\n";
    unsigned count = 2;
    std::string cpuinfo = "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU\n"
                          "cpu MHz\t\t: 2400.000\nflags\t\t: fpu vme\nbogomips\t: 4800.00\n\n";
};

// Runs one request of the oracle: its answer's members as texts ("" for a
// member that is not a string), or an empty map when it failed.
inline std::map<std::string, std::string>
VaultOracle(const std::string &op, const VaultFacts &facts,
            const std::map<std::string, std::string> &extra = {})
{
    json_object *req = json_object_new_object();
    json_object_object_add(req, "op", json_object_new_string(op.c_str()));
    json_object_object_add(req, "serial", json_object_new_string(facts.serial.c_str()));
    json_object_object_add(req, "macs", json_object_new_string(facts.macs.c_str()));
    json_object_object_add(req, "count", json_object_new_int(static_cast<int>(facts.count)));
    json_object_object_add(req, "cpuinfo", json_object_new_string(facts.cpuinfo.c_str()));
    for (const auto &[k, v] : extra) {
        json_object_object_add(req, k.c_str(), json_object_new_string(v.c_str()));
    }
    std::string text = json_object_to_json_string_ext(req, JSON_C_TO_STRING_PLAIN);
    json_object_put(req);

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl("/usr/bin/python3", "python3", VEMO_VAULT_ORACLE, VEMO_VAULT_CPUID, (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    bool sent = write(in[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(in[1]);
    std::string answer = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::map<std::string, std::string> result;
    json_object *obj = json_tokener_parse(answer.c_str());
    if (sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 && obj != nullptr) {
        json_object_object_foreach(obj, key, val)
        {
            result[key] =
                json_object_is_type(val, json_type_string) ? json_object_get_string(val) : "";
        }
    }
    json_object_put(obj);
    return result;
}

inline std::string ToHex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string FromHex(const std::string &hex)
{
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return s;
}

} // namespace vemotest
