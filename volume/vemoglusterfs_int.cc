// The cluster file-system role of this host.
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "volume/vemo_glusterfs.h"

namespace {

// Derives this host's cluster role and id from two files: one says whether the host joined, the
// other holds the role and id. The mask test goes through the joined role, which demands the flag,
// then an id, then a role in range. Zero and negative results pass up unchanged, so "none" stays
// distinct from failure.
constexpr int kRoleMin = 1;
constexpr int kRoleMax = 15;
constexpr int kIdSize = 64;

// Any result but 1, a failed lookup included, counts as not joined.
int IsJoined()
{
    return VLIBCFileCheckKeyValue(VEMO_GLUSTERFS_JOIN_CONF, VEMO_GLUSTERFS_JOIN_KEY, "yes", 0) == 1;
}

// The reader's result for the id, with an empty id counted as none: a host
// without a cluster id has not joined in practice.
int IdOrNone(int ret, const char *szId) { return (ret > 0 && szId[0] == '\0') ? 0 : ret; }

} // namespace

int VEMOGlusterfsConfGet(const char *szKey, char *szValue, int cbValue)
{
    if (!szKey) {
        VLIBC_LOG(LOG_ERR, "Bad Parameter");
        return -1;
    }
    // The buffer is still untouched on this return, so callers must check the result before
    // reading it.
    if (!VLIBCFileIsRegFile(VEMO_GLUSTERFS_CONF)) {
        return 0;
    }
    if (szValue && cbValue > 0) {
        memset(szValue, 0, cbValue);
    }
    return VLIBCFileGetKeyValue(VEMO_GLUSTERFS_CONF, szKey, szValue, cbValue, 0);
}

int VEMOGlusterfsRoleGet()
{
    char szRole[8];
    int ret = VEMOGlusterfsConfGet("role", szRole, sizeof(szRole));
    if (ret <= 0) {
        return ret;
    }
    // Text without a leading number converts to 0, which the range check turns into no role.
    long role = strtol(szRole, nullptr, 10);
    if (role < kRoleMin || role > kRoleMax) {
        return 0;
    }
    return static_cast<int>(role);
}

int VEMOGlusterfsJoinedRoleGet()
{
    if (!IsJoined()) {
        return 0;
    }
    char szId[kIdSize];
    int ret = IdOrNone(VEMOGlusterfsConfGet("gluster_id", szId, sizeof(szId)), szId);
    if (ret <= 0) {
        return ret;
    }
    return VEMOGlusterfsRoleGet();
}

int VEMOGlusterfsRoleHas(int mask)
{
    int role = VEMOGlusterfsJoinedRoleGet();
    if (role <= 0) {
        return role;
    }
    // Role 5 holds bits 1 and 4, so mask 1 gives 1; role 6 gives 0.
    return (role & mask) != 0 ? 1 : 0;
}

int VEMOGlusterfsIsStorageNode() { return VEMOGlusterfsRoleHas(VEMO_GLUSTERFS_ROLE_STORAGE_NODE); }

int VEMOGlusterfsIdGet(char *szId, int cbId)
{
    if (!IsJoined()) {
        return 0;
    }
    int role = VEMOGlusterfsRoleGet();
    if (role <= 0) {
        return role;
    }
    // Checked this late, a bad buffer fails only on a joined host with a role; others get 0.
    if (!szId || cbId < kIdSize) {
        VLIBC_LOG(LOG_ERR, "Bad Parameter");
        return -1;
    }
    int ret = VEMOGlusterfsConfGet("gluster_id", szId, cbId);
    return IdOrNone(ret, szId);
}
