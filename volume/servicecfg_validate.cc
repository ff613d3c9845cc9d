/*
 * Decides whether a configuration file is acceptable by parsing it and checking it against a fixed
 * table of key rules. VEMOServiceCfgValidate applies CheckRule to each row in turn and stops at
 * the first failure. Keys that the table does not name are not looked at, and neither are the
 * contents of strings.
 */
#include <cerrno>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

namespace {

// One rule of the key table: required rules fail when their key (or parent
// object) is missing; optional rules are only checked when present.
struct KeyRule {
    const char *szKey;
    // Null places the key at the top level; otherwise it names the top-level object that holds the
    // key.
    const char *szParent;
    json_type type;
    // Applies to the parent as well: a required key fails when its parent is missing.
    bool required;
};

// The smallest accepted shape is {"auto_start":"yes","init_job_map":{"upstart":["x"]}}, since
// these three rows alone are required.
const KeyRule kKeyRules[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_vemoservice", nullptr, json_type_array, false},
    {"conflict_vemoservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

bool CheckRule(json_object *pRoot, const KeyRule &rule)
{
    json_object *pContainer = pRoot;
    if (rule.szParent != nullptr) {
        // When the parent is absent the key cannot be present, so an optional rule passes without
        // looking further.
        if (!json_object_object_get_ex(pRoot, rule.szParent, &pContainer)) {
            if (!rule.required) {
                return true;
            }
            VLIBC_LOG(LOG_ERR, "required object [%s] is not exist", rule.szParent);
            return false;
        }
    }
    // Covers the root too: a file whose top level is an array fails at the first rule. A parent of
    // the wrong type fails even when the rule is optional.
    if (!json_object_is_type(pContainer, json_type_object)) {
        VLIBC_LOG(LOG_ERR, "[%s] is not a json type object",
                  rule.szParent != nullptr ? rule.szParent : "");
        return false;
    }
    json_object *pMember = nullptr;
    if (!json_object_object_get_ex(pContainer, rule.szKey, &pMember)) {
        if (rule.required) {
            VLIBC_LOG(LOG_ERR, "required key [%s] not exist", rule.szKey);
            return false;
        }
        return true;
    }
    if (!json_object_is_type(pMember, rule.type)) {
        VLIBC_LOG(LOG_ERR, "[%s] json type is not correct", rule.szKey);
        return false;
    }
    // An optional array may be left out but not left empty. Upper layers are not validated when
    // read, so there an empty array can still hide a lower layer's list.
    if (rule.type == json_type_array && json_object_array_length(pMember) == 0) {
        VLIBC_LOG(LOG_ERR, "[%s] json array is empty", rule.szKey);
        return false;
    }
    return true;
}

} // namespace

// Returns 0 for an acceptable file and -1 otherwise. VEMOServiceCfgEnum moves a file away on any
// nonzero result, so a stricter rule here also moves existing files out of the default folder.
int VEMOServiceCfgValidate(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBC_LOG(LOG_ERR, "Bad Parameters.");
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // Tested before parsing so that an unreadable file gets a different error code from a
    // malformed one.
    if (access(szPath, R_OK) != 0) {
        VLIBC_ERR_SET(errno == ENOENT ? 0x0700 : VLIBC_ERR_SYSCALL);
        return -1;
    }
    json_object *pRoot = json_object_from_file(szPath);
    if (pRoot == nullptr) {
        VLIBC_LOG(LOG_ERR, "[%s] is not a json format file.", szPath);
        VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
        return -1;
    }
    for (const KeyRule &rule : kKeyRules) {
        if (!CheckRule(pRoot, rule)) {
            VLIBC_LOG(LOG_ERR, "[%s] CheckFromat failed", szPath);
            VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
            // The root is released on this early exit as well as at the end.
            json_object_put(pRoot);
            return -1;
        }
    }
    json_object_put(pRoot);
    return 0;
}
