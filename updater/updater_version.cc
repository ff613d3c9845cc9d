// Version records of the installed system and of a patch, and the
// upgrade-path rule.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "updater/updater_util.h"
#include "updater/updater_version.h"

namespace {

// Reads the value of szKey into szValue, cut to cbValue - 1 bytes. The
// value's size with its NUL (1 for an empty value), 0 when the key is
// missing, -1 when the file cannot be read.
int KeyRead(const char *szFile, const char *szKey, char *szValue, int cbValue)
{
    // Start from an empty string: the callers' buffers are uninitialised locals in part, and some
    // callers go on after a failed read.
    szValue[0] = '\0';
    int cb = VLIBCFileGetKeyValue(szFile, szKey, szValue, cbValue, 0);
    // Only a value too long for the buffer goes on to the second read; a missing key or any other
    // error goes straight back to the caller.
    if (cb >= 0 || VLIBCErrGet() != VLIBC_ERR_BUFFER) {
        return cb;
    }
    // Longer than its buffer: read it whole, keep the beginning.
    cb = VLIBCFileGetKeyValue(szFile, szKey, nullptr, 0, 0);
    if (cb <= 0) {
        return cb;
    }
    char *szWhole = static_cast<char *>(malloc(cb));
    if (!szWhole) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    // The result is the size of the whole value, not of the cut one, so it may exceed cbValue. A
    // nine-digit build number in a 9-byte buffer keeps its first eight digits but still returns
    // 10. Callers therefore compare the result with 0 or 1 only.
    int ret = VLIBCFileGetKeyValue(szFile, szKey, szWhole, cb, 0);
    if (ret > 0) {
        snprintf(szValue, cbValue, "%s", szWhole);
    }
    free(szWhole);
    return ret;
}

// Base-10 conversion of the leading digits; no digits give 0, and a number
// beyond the type's range is held at its end.
int IntOf(const char *szText)
{
    // Trailing text is ignored, so "12abc" gives 12. The two range checks matter where long is
    // wider than int; where it is not, strtol itself stops at the ends.
    long v = strtol(szText, nullptr, 10);
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// The remainder keeps the minor version out of the major's digits: 6.2 gives 602, and so does
// 6.102.
int VersionOf(int major, int minor) { return major * 100 + minor % 100; }

// The text of an intermediate upgrade for an installed system of build 7320
// or less.
const char *IntermediateText(const UPDT_SYS_VERSION *pSys)
{
    // The first match wins, so each test relies on those above it having failed. Version 4.2 (402)
    // is sent to 4.3; version 5.1 with build 5021 passes the three version tests and is sent to
    // 5.2-5565; version 5.2 with build 5967 falls through to 6.0-7321.
    if (pSys->version <= 200) {
        return "Please upgrade to VXR 2.1 first.";
    }
    if (pSys->version <= 402) {
        return "Please upgrade to VXR 4.3 first.";
    }
    if (pSys->version <= 499) {
        return "Please upgrade to VXR 5.0 first.";
    }
    if (pSys->buildNumber <= 5564) {
        return "Please upgrade to VXR 5.2-5565 first.";
    }
    return "Please upgrade to VXR 6.0-7321 first.";
}

} // namespace

int UPDTPatchFileOk(const char *szPath)
{
    struct stat st;
    // lstat judges a symbolic link as itself, so a link to a good file is refused too. The
    // permission test looks at the owner's mode bit, not at whether this process may read the
    // file.
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) &&
           st.st_size > 0;
}

// Collects everything in a local record and copies it out only at the end, so a failure leaves
// *pSys untouched. The model identity is read first: when both it and the version are missing, the
// caller gets UPDT_ERR_SYS_UNIQUE. With a null argument no error code is stored, as pErr itself
// may be the null one.
int UPDTGetSysVersion(const char *szRoot, UPDT_SYS_VERSION *pSys, int *pErr)
{
    if (!szRoot || !pSys || !pErr) {
        VLIBC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    char szCap[128];
    char szVer[128];
    snprintf(szCap, sizeof(szCap), "%s/%s", szRoot, VLIBC_CONF_DEFAULTS_FILE);
    snprintf(szVer, sizeof(szVer), "%s/%s", szRoot, UPDT_SYS_VERSION_FILE);

    UPDT_SYS_VERSION sys = {};
    // A size of 1 is just the terminating NUL, so this refuses an empty value as well as a missing
    // key or an unreadable file.
    if (KeyRead(szCap, "unique", sys.unique, sizeof(sys.unique)) <= 1) {
        VLIBC_LOG(LOG_ERR, "fail to read company in %s", szCap);
        *pErr = UPDT_ERR_SYS_UNIQUE;
        return -1;
    }
    // The default also replaces an empty or unreadable name.
    if (KeyRead(szCap, "os_name", sys.osName, sizeof(sys.osName)) <= 1) {
        snprintf(sys.osName, sizeof(sys.osName), "%s", "VXR");
    }

    // Room for 4, 4, 16 and 8 characters; KeyRead cuts longer values, and eight digits still fit
    // an int.
    char szMajor[5], szMinor[5], szPhase[17], szBuild[9];
    // Unlike the identity above, an empty value passes here and becomes 0 in IntOf. For the major
    // version and the build number the range check further down then refuses it.
    if (KeyRead(szVer, "majorversion", szMajor, sizeof(szMajor)) <= 0) {
        VLIBC_LOG(LOG_ERR, "fail to read major version in %s", szVer);
        *pErr = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (KeyRead(szVer, "minorversion", szMinor, sizeof(szMinor)) <= 0) {
        VLIBC_LOG(LOG_ERR, "fail to read minor version in %s", szVer);
        *pErr = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (KeyRead(szVer, "buildphase", szPhase, sizeof(szPhase)) <= 0) {
        VLIBC_LOG(LOG_ERR, "fail to read buildphase in %s", szVer);
        *pErr = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    // Not fatal: UPDTCheckUpgradePath builds its log line from the numeric fields when this text
    // is empty.
    if (KeyRead(szVer, "productversion", sys.productVersion, sizeof(sys.productVersion)) < 0) {
        VLIBC_LOG(LOG_ERR, "fail to read porduct version in %s", szVer);
    }
    if (KeyRead(szVer, "buildnumber", szBuild, sizeof(szBuild)) <= 0) {
        VLIBC_LOG(LOG_ERR, "fail to read buildnumber in %s", szVer);
        *pErr = UPDT_ERR_SYS_VERSION;
        return -1;
    }

    sys.majorVersion = IntOf(szMajor);
    sys.minorVersion = IntOf(szMinor);
    sys.version = VersionOf(sys.majorVersion, sys.minorVersion);
    sys.buildNumber = IntOf(szBuild);
    sys.buildPhase = IntOf(szPhase);
    // Text without digits ends up here as 0. A version under 100 means major version 0, for
    // example 0.99, which gives 99.
    if (sys.buildNumber == 0 || sys.version < 100) {
        VLIBC_LOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot,
                  szBuild, szMajor, szMinor);
        *pErr = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    *pSys = sys;
    return 0;
}

// Works like UPDTGetSysVersion: *pPatch is written only after every check has passed.
int UPDTGetPatchVersion(const char *szPatchDir, UPDT_PATCH_VERSION *pPatch, int *pErr)
{
    if (!szPatchDir || !pPatch || !pErr) {
        VLIBC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    char szFile[512];
    if (!UPDTPathJoin(szFile, sizeof(szFile), szPatchDir, "VERSION") || !UPDTPatchFileOk(szFile)) {
        VLIBC_LOG(LOG_ERR, "the file [%s]", szFile);
        *pErr = UPDT_ERR_PATCH_VERSION;
        return -1;
    }

    UPDT_PATCH_VERSION patch = {};
    if (KeyRead(szFile, "unique", patch.unique, sizeof(patch.unique)) <= 1) {
        *pErr = UPDT_ERR_PATCH_UNIQUE;
        return -1;
    }
    // One row per key; a null szLog marks the key as optional.
    struct Key {
        const char *szKey;
        char *szValue;
        int cbValue;
        const char *szLog;
    };
    char szMajor[5], szMinor[5], szPhase[17], szBuild[9];
    char szSize[4][128];
    const Key keys[] = {
        {"majorversion", szMajor, sizeof(szMajor), "Fail to read new major version"},
        {"minorversion", szMinor, sizeof(szMinor), "Fail to read new minor version"},
        {"buildphase", szPhase, sizeof(szPhase), "Fail to read new build phase"},
        {"productversion", patch.productVersion, sizeof(patch.productVersion), nullptr},
        {"buildnumber", szBuild, sizeof(szBuild), "Fail to read new build number"},
        {"extractsize", szSize[0], sizeof(szSize[0]), "Fail to get patch size"},
        {"packageextractsize", szSize[1], sizeof(szSize[1]), "Fail to get package size"},
        {"indexdbextractsize", szSize[2], sizeof(szSize[2]), "Fail to get indexdb size"},
        {"vemohdpackimgextractsize", szSize[3], sizeof(szSize[3]), "Fail to get vemohdpack size"},
    };
    for (const Key &k : keys) {
        int cb = KeyRead(szFile, k.szKey, k.szValue, k.cbValue);
        if (!k.szLog) {
            // The product version may be absent; only a read error is noted.
            if (cb < 0) {
                VLIBC_LOG(LOG_ERR, "Fail to read new product version");
            }
            continue;
        }
        if (cb <= 0) {
            VLIBC_LOG(LOG_ERR, "%s", k.szLog);
            *pErr = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
    }

    patch.majorVersion = IntOf(szMajor);
    patch.minorVersion = IntOf(szMinor);
    patch.buildPhase = IntOf(szPhase);
    patch.buildNumber = IntOf(szBuild);
    patch.version = VersionOf(patch.majorVersion, patch.minorVersion);
    // Same order as the szSize rows in the key table; the loop pairs the two by index, so a new
    // size must be added to both.
    int64_t *rgSize[] = {&patch.extractSize, &patch.packageExtractSize, &patch.indexdbExtractSize,
                         &patch.vemohdpackImgExtractSize};
    for (int i = 0; i < 4; i++) {
        *rgSize[i] = strtoll(szSize[i], nullptr, 10);
    }
    if (patch.buildNumber == 0 || patch.version < 100) {
        VLIBC_LOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", szPatchDir,
                  szBuild, szMajor, szMinor);
        *pErr = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    *pPatch = patch;
    return 0;
}

int UPDTCheckUpgradePath(const UPDT_SYS_VERSION *pSys, const UPDT_PATCH_VERSION *pPatch,
                         int isInstaller, int isSameBuild, int *pErr)
{
    if (!pSys || !pPatch || !pErr) {
        VLIBC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    if (pSys->majorVersion < 2 || pPatch->majorVersion < 2) {
        VLIBC_LOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", pSys->majorVersion,
                  pPatch->majorVersion);
        *pErr = UPDT_ERR_MAJOR;
        return -1;
    }
    // An installer run skips the intermediate step. Otherwise build 7321 is the first one that may
    // go on.
    if (!isInstaller && pSys->buildNumber <= 7320) {
        VLIBC_LOG(LOG_ERR, "orgVXRVersion=%d", pSys->version);
        UPDTMessageExtraSet(IntermediateText(pSys));
        *pErr = UPDT_ERR_INTERMEDIATE;
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", pSys->buildNumber,
              pPatch->buildNumber);
    // With build 7321 on both sides, the patch passes only for an installer or when the same build
    // is allowed; a lower build is refused in every case.
    const bool isNewer = (isInstaller || isSameBuild) ? pPatch->buildNumber >= pSys->buildNumber
                                                      : pPatch->buildNumber > pSys->buildNumber;
    if (!isNewer) {
        *pErr = UPDT_ERR_NOT_NEWER;
        return -1;
    }
    char szLine[1024];
    if (pSys->productVersion[0]) {
        snprintf(szLine, sizeof(szLine), "Upgrade from version %s.%d to version %s.%d",
                 pSys->productVersion, pSys->buildNumber, pPatch->productVersion,
                 pPatch->buildNumber);
    } else {
        snprintf(szLine, sizeof(szLine), "Upgrade from version %d.%d.%d.%d to version %s.%d",
                 pSys->majorVersion, pSys->minorVersion, pSys->buildPhase, pSys->buildNumber,
                 pPatch->productVersion, pPatch->buildNumber);
    }
    UPDTLogAppend(szLine);
    return 0;
}

namespace {

// The value of one build-phase component.
int PhaseValue(const char *szPart)
{
    // A non-zero number counts as itself. The words get negative values, so alpha < beta < rc < 0
    // < 1, and an unknown word ranks as 0.
    int v = IntOf(szPart);
    if (v != 0) {
        return v;
    }
    if (strcmp(szPart, "alpha") == 0) {
        return -30;
    }
    if (strcmp(szPart, "beta") == 0) {
        return -20;
    }
    if (strcmp(szPart, "rc") == 0) {
        return -10;
    }
    return 0;
}

} // namespace

// Compares part by part and stops at the first difference: "1.beta" against "1.rc" ties on 1, then
// -20 is below -10, giving -1. A null text on either side counts as equal.
int UPDTParseBuildPhase(const char *szA, const char *szB)
{
    if (!szA || !szB) {
        return 0;
    }
    // An empty text ranks below any other, even "alpha"; two empty ones reach the loop and tie.
    if (!*szA && *szB) {
        return -1;
    }
    if (*szA && !*szB) {
        return 1;
    }
    // strsep writes into its input, hence the copies. Only the first 31 characters take part.
    char szCopyA[32], szCopyB[32];
    snprintf(szCopyA, sizeof(szCopyA), "%s", szA);
    snprintf(szCopyB, sizeof(szCopyB), "%s", szB);
    char *pA = szCopyA;
    char *pB = szCopyB;
    while (pA && pB) {
        int a = PhaseValue(strsep(&pA, "."));
        int b = PhaseValue(strsep(&pB, "."));
        if (a != b) {
            return a > b ? 1 : -1;
        }
    }
    // strsep leaves null after the last part, so a pointer still set means extra parts. The longer
    // text then wins, whatever those parts are: "1.beta" ranks above "1".
    if (pA) {
        return 1;
    }
    if (pB) {
        return -1;
    }
    return 0;
}
