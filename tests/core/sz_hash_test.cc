/*
 * Tests a string hash that keeps its slots and its strings in one block: an array of slots, then a
 * string area that fills upwards. A key's number picks its home slot, collisions move on to later
 * slots, and replaced or removed strings stay as dead bytes until a rehash copies the live ones
 * into a new block. A set can therefore move the hash, which is why it takes the address of the
 * caller's pointer. Several tests read the block's counters directly, so their byte counts depend
 * on this layout and on the first sizes of 31 slots and 512 string bytes.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "alloc_fail.h"
#include "core/sz_hash_internal.h"
#include "core/vlibc_err.h"
#include "sz_list_fixture.h"

// Live bytes: what a rehash would keep.
static int HashLiveBytes(const VLIBSzHash *hash)
{
    int bytes = 0;
    for (int i = 0; i < hash->nSlot; i++) {
        const VLIBSzHashSlot &s = VLIBISzHashSlots(hash)[i];
        if (s.key) {
            // The 2 stands for the two terminators: key "k" with value "v" takes 4 bytes.
            bytes += (int)(strlen(s.key) + strlen(s.value) + 2);
        }
    }
    return bytes;
}

// The string area begins right after the last slot, and cbTotal counts that area alone. Bytes up
// to pszNext are used whether live or dead, so cbFree does not say how much a rehash would win
// back.
static bool HashAccountingHolds(const VLIBSzHash *hash)
{
    const char *area = (const char *)(VLIBISzHashSlots(hash) + hash->nSlot);
    return hash->cbFree == hash->cbTotal - (int)(hash->pszNext - area) && hash->cbFree >= 0;
}

TEST(SzHash, KeyFunctionReadsLittleEndianWords)
{
    // The key is summed as 4-byte words with the first character lowest, and the sum is taken
    // modulo nSlot. "abcde" gives one full word plus 0x65, which lands on 21. "ab" and "abcd" both
    // land on 13, the collision that the next test is built on.
    struct {
        const char *key;
        int nSlot;
        int want;
    } cases[] = {
        {"ab", 31, 13}, // 0x6261 = 25185
        {"ba", 31, 6},
        {"abcd", 31, 13},
        {"abcde", 31, (int)((0x64636261u + 0x65u) % 31)},
        {"\xff\xff\xff\xff\xff\xff\xff\xff", 119, (int)(0xFFFFFFFEu % 119)}, // the sum wraps
        {"", 31, 0},
        {nullptr, 31, -1},
        {"ab", 0, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VLIBISzHashKey(c.key, c.nSlot), c.want) << (c.key ? c.key : "NULL");
    }
}

TEST(SzHash, CollidingKeysProbeOnAndRemovalKeepsChains)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    EXPECT_EQ(hash->nSlot, 31);
    EXPECT_EQ(hash->cbTotal, 512);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "ab", "1"), 13);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "ba", "2"), 6);
    // The home slot 13 is held by "ab", so "abcd" goes to 14. Setting it again must walk the same
    // way and replace the value there, without adding an item.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "abcd", "3"), 14);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "abcd", "4"), 14);
    EXPECT_EQ(hash->nItem, 3);
    EXPECT_STREQ(VLIBCSzHashRemoveKey(hash, "ab"), "1"); // still readable
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, "ab"), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "ab"), nullptr);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "abcd"), "4"); // its chain ran through slot 13
    EXPECT_EQ(hash->nItem, 2);

    VLIBSzList *keys = VLIBCSzListAlloc(0);
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &keys), 2);
    EXPECT_EQ(ListItems(keys), std::vector<std::string>({"ba", "abcd"})); // slot order
    // Without a list the call only counts the keys.
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, nullptr), 2);

    // The removed home slot is not reused before a rehash.
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "ab", "5"), 15);
    EXPECT_TRUE(HashAccountingHolds(hash));
    VLIBCSzListFree(keys);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, TwentyFifthPairGrowsTheSlotsAndEveryPairStaysReadable)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    char key[16], value[16];
    for (int i = 0; i < 25; i++) {
        snprintf(key, sizeof(key), "k%02d", i);
        snprintf(value, sizeof(value), "v%02d", i);
        ASSERT_GE(VLIBCSzHashSetValue(&hash, key, value), 0);
        // 24 pairs fit in 31 slots; storing the 25th is what moves the hash to 119.
        EXPECT_EQ(hash->nSlot, i < 24 ? 31 : 119) << i;
        ASSERT_TRUE(HashAccountingHolds(hash));
    }
    // The slots and the string area grow for separate reasons: 25 pairs of 8 bytes use only 200 of
    // the 512, so this size stays.
    EXPECT_EQ(hash->cbTotal, 512);
    for (int i = 0; i < 25; i++) {
        snprintf(key, sizeof(key), "k%02d", i);
        snprintf(value, sizeof(value), "v%02d", i);
        EXPECT_STREQ(VLIBCSzHashGetValue(hash, key), value);
    }
    VLIBSzList *keys = VLIBCSzListAlloc(0);
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &keys), 25);
    VLIBCSzListFree(keys);
    VLIBCSzHashFree(hash);

    // 31, 119, 471, 1879: four times the count minus five.
    hash = VLIBCSzHashAlloc(0);
    std::vector<int> counts = {31};
    for (int i = 0; i < 1400; i++) {
        snprintf(key, sizeof(key), "key%d", i);
        ASSERT_GE(VLIBCSzHashSetValue(&hash, key, "v"), 0);
        if (hash->nSlot != counts.back()) {
            counts.push_back(hash->nSlot);
        }
    }
    EXPECT_EQ(counts, std::vector<int>({31, 119, 471, 1879}));
    VLIBCSzHashFree(hash);
}

TEST(SzHash, ShorterValuesReuseBytesLongerOnesTakeNewBytes)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    VLIBCSzHashSetValue(&hash, "k", "long value");
    int cbFree = hash->cbFree;
    EXPECT_EQ(cbFree, 512 - 2 - 11);
    // A shorter value is written over the old one, so no bytes are taken and the 9 left over are
    // not given back.
    VLIBCSzHashSetValue(&hash, "k", "v");
    EXPECT_EQ(hash->cbFree, cbFree);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "k"), "v");
    // The new text needs 19 characters and a terminator. It goes to fresh bytes, so cbFree falls
    // by the full 20 although the old value's bytes are now dead.
    VLIBCSzHashSetValue(&hash, "k", "a much longer value");
    EXPECT_EQ(hash->cbFree, cbFree - 20);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "k"), "a much longer value");

    // A value taken from the block itself, stored while the block grows.
    std::string big(600, 'b');
    VLIBCSzHashSetValue(&hash, "big", big.c_str());
    EXPECT_GE(VLIBCSzHashSetValue(&hash, "copy", VLIBCSzHashGetValue(hash, "big")), 0);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "copy"), big);
    EXPECT_GE(VLIBCSzHashSetValue(&hash, VLIBCSzHashGetValue(hash, "k"), "x"), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "a much longer value"), "x");
    VLIBCSzHashFree(hash);
}

TEST(SzHash, NeedOfExactlyCbFreeGrowsTheStringArea)
{
    // The need must be strictly below cbFree. With spare 0 the value has 505 characters and the
    // need is 2 + 506 = 508, equal to cbFree, so the area grows; with spare 1 the need is 507,
    // which fits and leaves 1 byte.
    for (int spare : {0, 1}) {
        VLIBSzHash *hash = VLIBCSzHashAlloc(0);
        VLIBCSzHashSetValue(&hash, "a", "x"); // 4 bytes
        ASSERT_EQ(hash->cbFree, 508);
        // key "b" (2 bytes) and a value that brings the need to 508 - spare
        std::string value(508 - spare - 2 - 1, 'v');
        ASSERT_GE(VLIBCSzHashSetValue(&hash, "b", value.c_str()), 0);
        if (spare == 0) {
            EXPECT_EQ(hash->cbTotal, 512 + 512 * 30 + 508); // average 512 x 30 free slots + need
        } else {
            EXPECT_EQ(hash->cbTotal, 512);
            EXPECT_EQ(hash->cbFree, 1);
        }
        EXPECT_EQ(VLIBCSzHashGetValue(hash, "b"), value);
        EXPECT_STREQ(VLIBCSzHashGetValue(hash, "a"), "x");
        VLIBCSzHashFree(hash);
    }
}

TEST(SzHash, RehashReclaimsReplacedAndRemovedBytes)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    char key[16];
    for (int i = 0; i < 20; i++) {
        snprintf(key, sizeof(key), "key%02d", i);
        VLIBCSzHashSetValue(&hash, key, "short");
    }
    for (int i = 0; i < 10; i++) {
        snprintf(key, sizeof(key), "key%02d", i);
        VLIBCSzHashRemoveKey(hash, key);
    }
    VLIBCSzHashSetValue(&hash, "key10", "a longer value than before");
    // The old value of "key10" is dead here, since its 27-byte replacement did not fit over the 6
    // bytes of "short".
    int deadBytes = hash->cbTotal - hash->cbFree - HashLiveBytes(hash);
    EXPECT_GT(deadBytes, 0);
    std::string value(400, 'q'); // does not fit: rehash
    // The pair needs 4 + 401 = 405 bytes. The live strings take 9 * 12 + 33 = 141, so even a
    // packed 512-byte area would have only 371 free, and the rehash has to enlarge it as well.
    VLIBCSzHashSetValue(&hash, "new", value.c_str());
    EXPECT_GT(hash->cbTotal, 512);
    EXPECT_EQ(hash->cbTotal - hash->cbFree, HashLiveBytes(hash));
    EXPECT_EQ(hash->nItem, 11);
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, "key10"), "a longer value than before");
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "key05"), nullptr);
    VLIBCSzHashFree(hash);
}

TEST(SzHash, NullArgumentsAndEmptyHash)
{
    VLIBSzHash *hash = VLIBCSzHashAlloc(2048);
    EXPECT_EQ(hash->cbTotal, 2048);
    VLIBSzHash *none = nullptr;
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, nullptr, "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&hash, "k", nullptr), -1);
    EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(hash, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(hash, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0); // none of these sets a code
    EXPECT_EQ(VLIBCSzHashEnumKey(nullptr, nullptr), -1);
    VLIBSzList *noList = nullptr;
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &noList), 0); // nItem 0: slots not looked at
    // An empty key is valid and distinct from a null one: it hashes to slot 0, while null is
    // refused.
    VLIBCSzHashSetValue(&hash, "", "empty key");
    EXPECT_STREQ(VLIBCSzHashGetValue(hash, ""), "empty key");
    EXPECT_EQ(VLIBCSzHashEnumKey(hash, &noList), -1); // the push fails
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBCSzHashFree(hash);
    VLIBCSzHashFree(nullptr);
}

TEST(SzHash, FailedGrowthLeavesTheHashAsItWas)
{
    SKIP_WITHOUT_ALLOC_FAIL();
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    char key[16];
    // 24 pairs are the most that 31 slots take, so the next set has to allocate.
    for (int i = 0; i < 24; i++) {
        snprintf(key, sizeof(key), "k%02d", i);
        VLIBCSzHashSetValue(&hash, key, "v");
    }
    VLIBSzHash *before = hash;
    VLIBC_ERR_SET(0);
    AllocFailAfter(0);
    int rc = VLIBCSzHashSetValue(&hash, "k24", "v");
    // The failure mode ends before the checks run, so that memory they may need themselves is not
    // refused.
    AllocFailOff();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_MEMORY);
    // The caller's pointer must still name the old block, which is neither freed nor partly
    // changed when the new one cannot be had.
    EXPECT_EQ(hash, before);
    EXPECT_EQ(hash->nSlot, 31);
    for (int i = 0; i < 24; i++) {
        snprintf(key, sizeof(key), "k%02d", i);
        EXPECT_STREQ(VLIBCSzHashGetValue(hash, key), "v");
    }
    EXPECT_EQ(VLIBCSzHashGetValue(hash, "k24"), nullptr);
    VLIBCSzHashFree(hash);
}
