// This host's place in the cluster file system: the join flag of
// "/etc/vemoinfo.conf" and the role and cluster id that the cluster
// management package keeps in its own key=value file.
#pragma once

#define VEMO_GLUSTERFS_CONF "/var/packages/Varnofs/etc/vemogluster.conf"
#define VEMO_GLUSTERFS_JOIN_CONF "/etc/vemoinfo.conf"
#define VEMO_GLUSTERFS_JOIN_KEY "join_vxr_qzm"

// Duty bits of the role (valid roles are 1 to 15).
#define VEMO_GLUSTERFS_ROLE_STORAGE_NODE 0x1

// Reads one key of the role file into szValue (zero-filled over cbValue
// first): the reader's size, 0 when the file is no regular file or has no
// such key, -1 on failure.
int VEMOGlusterfsConfGet(const char *szKey, char *szValue, int cbValue);
// The role in 1..15, 0 for none or a value out of range, the reader's
// non-positive result when it cannot be read.
int VEMOGlusterfsRoleGet();
// The role of a joined host with a cluster id, else 0 (or the reader's
// negative result).
int VEMOGlusterfsJoinedRoleGet();
// 1 when the joined role shares a bit with mask, 0 when not, negative on
// failure.
int VEMOGlusterfsRoleHas(int mask);
int VEMOGlusterfsIsStorageNode();
// The cluster id of a joined host with a role into szId (at least 64 bytes):
// the reader's size, 0 when not joined, without role or without id, -1 on
// failure.
int VEMOGlusterfsIdGet(char *szId, int cbId);
