// The high-availability configuration file and its cached copy.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"
#include "ha/ha_conf.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"
#include "ha/ha_priority.h"

namespace {

// Reads and writes the items of ha.conf, with a second copy of the values in /tmp that spares
// reads of the main file. An item number selects a row of kItems, which gives the key in the file
// and the place in HA_CONF; virtual numbers are first turned into real ones by finding out which
// of the two hosts this is. HAConfGet asks the copy first and refills it from ha.conf, and
// HAConfSet writes both. The bulk writers change ha.conf and then remove the copy, since a stale
// one would win over the file.
const char kQuotedPair[] = "%s=\"%s\"\n";
// Items from kIndexedFirst to kRealLast exist once per interface and carry a number in their key.
// Items below have a single key, and numbers above kRealLast are virtual and have no row in
// kItems.
const int kIndexedFirst = HA_CONF_HA_IF;
const int kRealLast = HA_CONF_MAC1;

// One real item: its key (base name for indexed items), its field's width and
// place in HA_CONF.
struct Item {
    const char *szKey;
    int width;
    size_t offset;
};

// The member name doubles as the key in the file, so renaming a member of HA_CONF changes the file
// format.
#define HA_ITEM(field)                                                                             \
    Item { #field, (int)sizeof(HA_CONF::field), offsetof(HA_CONF, field) }
// The width is that of one array element, which lets Field step from one interface to the next.
#define HA_ITEM_IDX(field)                                                                         \
    Item { #field, (int)sizeof(HA_CONF::field[0]), offsetof(HA_CONF, field) }

// Rows are looked up by item number, so they must stand in the order of the HA_CONF_ constants. A
// row out of place would pair an item with another item's key and field.
const Item kItems[] = {
    HA_ITEM(drbd_if),
    HA_ITEM(drbd_if_origin),
    HA_ITEM(drbd_ip0),
    HA_ITEM(drbd_ip1),
    HA_ITEM(drbd_netmask),
    HA_ITEM(drbd_bond_mode_origin),
    HA_ITEM(drbd_mtu_origin),
    HA_ITEM(host0),
    HA_ITEM(host1),
    HA_ITEM(ip0),
    HA_ITEM(ip1),
    HA_ITEM(ping_serv_ip),
    HA_ITEM(corosync_key),
    HA_ITEM(ha_sn),
    HA_ITEM(ha_sn_custom),
    HA_ITEM(ha_model),
    HA_ITEM(ha_unique),
    HA_ITEM(ha_hostname),
    HA_ITEM(ha_if_main),
    HA_ITEM(ha_gateway),
    HA_ITEM(begin_time),
    HA_ITEM(is_hybrid),
    HA_ITEM(model_group),
    HA_ITEM(model0),
    HA_ITEM(model1),
    HA_ITEM(maxdisks0),
    HA_ITEM(maxdisks1),
    HA_ITEM(sn0),
    HA_ITEM(sn1),
    HA_ITEM(lan_num),
    HA_ITEM_IDX(ha_if),
    HA_ITEM_IDX(ha_ip),
    HA_ITEM_IDX(ha_netmask),
    HA_ITEM_IDX(ha_if_enabled),
    HA_ITEM_IDX(ha_bond_if),
    HA_ITEM_IDX(ha_bond_ip),
    HA_ITEM_IDX(ha_bond_netmask),
    HA_ITEM_IDX(ha_bond_if_enabled),
    HA_ITEM_IDX(ha_mac_),
    HA_ITEM_IDX(mac0_),
    HA_ITEM_IDX(mac1_),
};

// Virtual items 41 to 48: the real item for host direction 0 and 1.
const int kVirtual[][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0},
    {HA_CONF_HOST0, HA_CONF_HOST1},       {HA_CONF_HOST1, HA_CONF_HOST0},
    {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};

// The corosync key is kept out of the copy in /tmp, so each read of it goes to ha.conf.
bool IsCached(int realType) { return realType != HA_CONF_COROSYNC_KEY; }

// Finds the field by byte arithmetic: with a width of 16, index 2 lies 32 bytes after the start of
// the array. Nothing is checked here, so type must be a real item and index below
// HA_CONF_IF_COUNT.
char *Field(HA_CONF *pConf, int type, int index)
{
    return reinterpret_cast<char *>(pConf) + kItems[type].offset +
           (size_t)(type >= kIndexedFirst ? index : 0) * (size_t)kItems[type].width;
}

// A value is written between double quotes on one line.
bool ValueIsWritable(const char *szValue) { return strpbrk(szValue, "\"\n\r") == nullptr; }

// The copy lives at a fixed name in /tmp: it is trusted only as a regular
// file of root, never through a link. Anything else there is removed, so the
// next store creates a fresh copy.
bool CopyIsTrusted()
{
    struct stat st;
    // lstat describes a link itself, where stat would describe its target and let a link to a root
    // file pass.
    if (lstat(HA_CONF_COPY, &st) != 0) {
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    HA_LOG_WARN("Untrusted %s removed", HA_CONF_COPY);
    unlink(HA_CONF_COPY);
    return false;
}

void CopyRemove()
{
    // A copy that is already gone is the wanted state, so ENOENT is not reported.
    if (unlink(HA_CONF_COPY) != 0 && errno != ENOENT) {
        HA_LOG_WARN("Failed to remove /tmp/.ha.conf: %m");
    }
}

// Turns a real or virtual item into its real number and its key in the file. szKey needs 32 bytes,
// the size HAConfKeyNameGet prints into.
bool MapAndKey(int type, int index, int *pRealType, char *szKey)
{
    if (HAConfTypeMap(type, pRealType) != 1) {
        HA_LOG_ERR("Failed to map conf type %d to real conf type", type);
        return false;
    }
    if (HAConfKeyNameGet(*pRealType, index, szKey) != 1) {
        HA_LOG_ERR("Failed to get the key of conf type %d, idx %d", type, index);
        return false;
    }
    return true;
}

// Writes the pairs of the hash into ha.conf; the cached copy goes, so the
// next reads refill it from the file.
int WriteHash(VLIBSzHash *pHash)
{
    if (VLIBCFileSetKeys(HA_CONF_FILE, pHash, nullptr, kQuotedPair) < 1) {
        HA_LOG_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    // Removed only after the file was written. HAConfGet prefers the copy, so one left behind
    // would go on serving the old values.
    CopyRemove();
    return 0;
}

int HashPut(VLIBSzHash **ppHash, const char *szKey, const char *szValue, int type)
{
    // A double quote or line break would end the pair early: `a"b` would be stored as `key="a"b"`.
    // Such values are refused before they reach the hash, and the corosync key is masked in the
    // log.
    if (!ValueIsWritable(szValue) || VLIBCSzHashSetValue(ppHash, szKey, szValue) < 0) {
        HA_LOG_ERR("Failed to set hash, key: %s, value: %s", szKey,
                   type == HA_CONF_COROSYNC_KEY ? "***" : szValue);
        return -1;
    }
    return 0;
}

int CheckBuffer(const void *p, int cb)
{
    if (p == nullptr || cb <= 0) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    return 0;
}

} // namespace

// Builds the key of a real item and returns 1, or 0 for a virtual number or a bad index. Index 2
// of ha_if gives `ha_if2`, while host0 stays `host0` whatever the index is.
int HAConfKeyNameGet(int type, int index, char *szKey)
{
    if (szKey == nullptr || type < 0 || type > kRealLast ||
        (type >= kIndexedFirst && (index < 0 || index >= HA_CONF_IF_COUNT))) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return 0;
    }
    if (type >= kIndexedFirst) {
        snprintf(szKey, 32, "%s%d", kItems[type].szKey, index);
    } else {
        snprintf(szKey, 32, "%s", kItems[type].szKey);
    }
    return 1;
}

// Returns 1 with the real item number, or 0 on failure. Real numbers pass unchanged;
// HA_CONF_LOCAL_DRBD_IP becomes HA_CONF_DRBD_IP0 on direction 0 and HA_CONF_DRBD_IP1 on direction
// 1.
int HAConfTypeMap(int type, int *pRealType)
{
    if (pRealType == nullptr || type < 0 || type > HA_CONF_REMOTE_MAC) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return 0;
    }
    // Real items must return before the direction is asked for: HAConfHostDirection itself reads
    // host0 through HAConfGet, which comes back here, and this return ends the recursion.
    if (type <= kRealLast) {
        *pRealType = type;
        return 1;
    }
    int direction = HAConfHostDirection();
    if (direction < 0) {
        HA_LOG_ERR("Failed to get host direction");
        HA_LOG_ERR("Failed to map virtual conf type %d to real conf type", type);
        return 0;
    }
    *pRealType = kVirtual[type - HA_CONF_LOCAL_DRBD_IP][direction];
    return 1;
}

// Returns 0 when the local host name equals host0, 1 for any other name, and -1 when either name
// can't be read. host1 is not consulted.
int HAConfHostDirection()
{
    HAPriorityGuard guard;
    char szHost0[64] = {0};
    if (HAConfGet(HA_CONF_HOST0, 0, szHost0, sizeof(szHost0)) != 0) {
        HA_LOG_ERR("Failed to get conf %s", "host0");
        return -1;
    }
    char szLocal[64] = {0};
    if (HAGetLocalHostname(szLocal) != 1) {
        HA_LOG_ERR("Failed to get host name");
        return -1;
    }
    return strcmp(szLocal, szHost0) == 0 ? 0 : 1;
}

// Local and remote nodes give virtual items, which are resolved only when the item is read or
// written. An unknown node type gives HA_CONF_NONE.
int HAConfNodeTypeMap(int nodeType)
{
    switch (nodeType) {
        case HA_NODE_LOCAL: return HA_CONF_LOCAL_HOST;
        case HA_NODE_REMOTE: return HA_CONF_REMOTE_HOST;
        case HA_NODE_HOST0: return HA_CONF_HOST0;
        case HA_NODE_HOST1: return HA_CONF_HOST1;
        default: return HA_CONF_NONE;
    }
}

// Looks up one key by asking for a list of one and taking the value from the resulting hash.
// Returns 1 when found and 0 otherwise; szValue must hold 1024 bytes, as no size is passed.
int HAConfFileValueGet(const char *szPath, const char *szKey, char *szValue)
{
    if (szPath == nullptr || szKey == nullptr || szValue == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return 0;
    }
    VLIBSzList *pKeys = VLIBCSzListAlloc(1024);
    VLIBSzHash *pHash = VLIBCSzHashAlloc(1024);
    int found = 0;
    if (pKeys == nullptr || pHash == nullptr) {
        HA_LOG_ERR("%s", strerror(ENOMEM));
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
    } else if (VLIBCSzListPush(&pKeys, szKey) < 0) {
        HA_LOG_ERR("Failed to push key into list");
    } else if (VLIBCFileGetKeys(szPath, pKeys, &pHash, "=") == 1) {
        const char *szFound = VLIBCSzHashGetValue(pHash, szKey);
        if (szFound == nullptr) {
            HA_LOG_ERR("Failed to get value from hash");
        } else if (HASnprintf(szValue, 1024, "%s", szFound) < 0) {
            HA_LOG_ERR("%s", strerror(ENOBUFS));
        } else {
            found = 1;
        }
    }
    VLIBCSzListFree(pKeys);
    VLIBCSzHashFree(pHash);
    return found;
}

int HAConfGet(int type, int index, char *szBuf, int cbBuf)
{
    if (CheckBuffer(szBuf, cbBuf) != 0) {
        return -1;
    }
    int realType = 0;
    char szKey[32] = {0};
    if (!MapAndKey(type, index, &realType, szKey)) {
        return -1;
    }
    char szValue[1024] = {0};
    bool cached = IsCached(realType);
    // The order of the tests matters: the copy is read only after CopyIsTrusted accepts it, and a
    // rejected one has been unlinked by then, so the store below starts a new file.
    if (!cached || !CopyIsTrusted() || HAConfFileValueGet(HA_CONF_COPY, szKey, szValue) != 1) {
        // Drops whatever a failed lookup in the copy may have left in the buffer.
        memset(szValue, 0, sizeof(szValue));
        if (HAConfFileValueGet(HA_CONF_FILE, szKey, szValue) != 1) {
            return -1;
        }
        // The copy is quoted like ha.conf, so both read the same value.
        if (cached && VLIBCFileSetKeyValue(HA_CONF_COPY, szKey, szValue, kQuotedPair) != 1) {
            // Failing to fill the copy does not fail the read, as the value from ha.conf is
            // already at hand.
            HA_LOG_ERR("Failed to set key");
        }
    }
    // With this exact size all 31 bytes are copied and no room is kept for a NUL, so a value of 31
    // characters arrives whole but unterminated. The other branch would cut it to 30.
    if (cbBuf == 31 && realType == HA_CONF_HA_SN_CUSTOM) {
        memcpy(szBuf, szValue, 31);
    } else {
        // A longer value is cut to cbBuf - 1 characters and the call still returns 0.
        snprintf(szBuf, (size_t)cbBuf, "%s", szValue);
    }
    return 0;
}

// Writes ha.conf first and the copy second, so -1 can also mean that the file has the new value
// but the copy could not be updated.
int HAConfSet(int type, int index, const char *szValue)
{
    if (szValue == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    int realType = 0;
    char szKey[32] = {0};
    if (!MapAndKey(type, index, &realType, szKey)) {
        return -1;
    }
    if (!ValueIsWritable(szValue)) {
        HA_LOG_ERR("Invalid value for key: %s", kItems[realType].szKey);
        return -1;
    }
    if (VLIBCFileSetKeyValue(HA_CONF_FILE, szKey, szValue, kQuotedPair) != 1) {
        HA_LOG_ERR("Failed to set key: %s", kItems[realType].szKey);
        return -1;
    }
    if (IsCached(realType)) {
        // Called for its side effect: a link or foreign file at the copy's name is unlinked before
        // the write below opens that name.
        CopyIsTrusted();
        if (VLIBCFileSetKeyValue(HA_CONF_COPY, szKey, szValue, kQuotedPair) != 1) {
            HA_LOG_ERR("Failed to set key: %s", kItems[realType].szKey);
            return -1;
        }
    }
    return 0;
}

// Fills pConf straight from ha.conf, past the copy. Items without a value leave their fields
// untouched, so the caller should initialise the structure. Returns 0 once at least one item had a
// value.
int HAConfLoad(HA_CONF *pConf)
{
    if (pConf == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    bool any = false;
    for (int type = 0; type <= kRealLast; ++type) {
        bool indexed = type >= kIndexedFirst;
        for (int index = 0; index < (indexed ? HA_CONF_IF_COUNT : 1); ++index) {
            char szKey[32] = {0};
            HAConfKeyNameGet(type, index, szKey);
            char szValue[1024] = {0};
            int len = VLIBCFileGetKeyValue(HA_CONF_FILE, szKey, szValue, sizeof(szValue), 0);
            if (len < 0) {
                HA_LOG_ERR("Failed to get key:%s", szKey);
            } else if (len == 0 && indexed) {
                HA_LOG_ERR("There is no key:%s", szKey);
            } else if (len == 0) {
                HA_LOG_DEBUG("There is no key:%s", szKey);
            } else {
                // The field width bounds the value: 16 bytes keep at most 15 characters.
                snprintf(Field(pConf, type, index), (size_t)kItems[type].width, "%s", szValue);
                any = true;
            }
        }
    }
    return any ? 0 : -1;
}

int HAConfSave(const HA_CONF *pConf)
{
    VLIBSzHash *pHash = VLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        HA_LOG_ERR("Failed to alloc");
        return -1;
    }
    if (pConf == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        VLIBCSzHashFree(pHash);
        return -1;
    }
    int ret = 0;
    // Works on a copy because each field gets a NUL in its last byte, and the caller's structure
    // is const. Without it a completely filled field would run on into the next one.
    HA_CONF copy = *pConf;
    // The hash is completed before anything is written, so a refused value leaves ha.conf as it
    // was.
    for (int type = 0; type <= kRealLast && ret == 0; ++type) {
        // The corosync key in pConf is not written back; this function leaves it out of the hash.
        if (type == HA_CONF_COROSYNC_KEY) {
            continue;
        }
        bool indexed = type >= kIndexedFirst;
        for (int index = 0; index < (indexed ? HA_CONF_IF_COUNT : 1) && ret == 0; ++index) {
            char szKey[32] = {0};
            HAConfKeyNameGet(type, index, szKey);
            char *szField = Field(&copy, type, index);
            szField[kItems[type].width - 1] = '\0';
            ret = HashPut(&pHash, szKey, szField, type);
        }
    }
    if (ret == 0) {
        ret = WriteHash(pHash);
    }
    VLIBCSzHashFree(pHash);
    return ret;
}

// Restores the default file when there is one. Otherwise the keys found in ha.conf are kept and
// their values emptied.
int HAConfReset()
{
    if (VLIBCFileIsRegFile(HA_CONF_DEFAULT_FILE) == 1) {
        if (VLIBCExec("/bin/cp", "-f", HA_CONF_DEFAULT_FILE, HA_CONF_FILE) != 0) {
            HA_LOG_ERR("Failed to copy ha.conf.");
            return -1;
        }
        CopyRemove();
        return 0;
    }
    VLIBSzHash *pHash = VLIBCSzHashAlloc(1024);
    VLIBSzList *pKeys = VLIBCSzListAlloc(1024);
    int ret = -1;
    if (pHash == nullptr || pKeys == nullptr) {
        HA_LOG_ERR("Failed to alloc.");
    } else if (VLIBCFileGetPair(HA_CONF_FILE, &pHash) < 0) {
        HA_LOG_ERR("Failed to get pair.");
    } else if (VLIBCSzHashEnumKey(pHash, &pKeys) < 0) {
        HA_LOG_ERR("Failed to enum key.");
    } else {
        // The keys were listed beforehand, so the loop does not walk the hash while changing it. A
        // key that can't be emptied is logged and the others go on.
        for (int i = 0; i < pKeys->nItem; ++i) {
            const char *szKey = VLIBCSzListGet(pKeys, i);
            if (VLIBCSzHashSetValue(&pHash, szKey, "") < 0) {
                HA_LOG_ERR("Failed to set hash key(%s) for empty string value.", szKey);
            }
        }
        ret = WriteHash(pHash);
    }
    VLIBCSzListFree(pKeys);
    VLIBCSzHashFree(pHash);
    return ret;
}

// Adds one item to a caller's hash under the same key and value rules as HAConfSave, but for real
// items only. Nothing reaches ha.conf until HAConfHashWrite.
int HAConfHashSet(VLIBSzHash **ppHash, int type, const char *szValue, int index)
{
    if (ppHash == nullptr || *ppHash == nullptr || szValue == nullptr || type < 0 ||
        type > kRealLast) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    char szKey[32] = {0};
    if (type >= kIndexedFirst) {
        if (index < 0) {
            HA_LOG_ERR("Invalid index: %d", index);
            return -1;
        }
        snprintf(szKey, sizeof(szKey), "%s%d", kItems[type].szKey, index);
    } else {
        snprintf(szKey, sizeof(szKey), "%s", kItems[type].szKey);
    }
    return HashPut(ppHash, szKey, szValue, type);
}

// Writes the collected pairs and drops the copy. The hash is not freed here and stays with the
// caller.
int HAConfHashWrite(VLIBSzHash *pHash)
{
    if (pHash == nullptr) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    return WriteHash(pHash);
}
