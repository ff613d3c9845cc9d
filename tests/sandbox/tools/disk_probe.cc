// Calls one operation of the disk layer and prints what it answered, one
// "key=value" a line, ending with the thread's error code. Run inside the
// appliance sandbox: the operations read the fixed paths of the appliance.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

namespace {

void PrintPath(const DISK_PATH &p)
{
    printf("path=%d,%d,%d,%d,%d\n", p.index, p.container, p.slot, p.partition, p.pciSlot);
}

// The path line appears only when the parse answers 0; otherwise the zeroed path would read as a
// real position.
void PrintPort(const char *szDevice)
{
    printf("type=%d\n", VEMOExternalDiskPortCheck(szDevice));
    DISK_PATH path = {};
    const int rc = VEMODiskPathParse(szDevice, &path);
    printf("parse=%d\n", rc);
    if (rc == 0) {
        PrintPath(path);
    }
}

// On rc 0 the list is printed and freed here, so the caller must not use it again; on any other rc
// the pointer is not touched and may be null. An empty list prints "names=" with nothing after it,
// while a failure has no such line.
void PrintList(const char *szKey, int rc, VLIBSzList *pList)
{
    printf("%s=%d\n", szKey, rc);
    if (rc == 0) {
        std::string names;
        for (int i = 0; i < pList->nItem; i++) {
            if (i > 0) {
                names += ",";
            }
            names += VLIBCSzListGet(pList, i);
        }
        printf("names=%s\n", names.c_str());
        VLIBCSzListFree(pList);
    }
}

// The brackets make blanks around the model visible. The record still belongs to the caller, who
// frees it.
void PrintInfo(const DISK_INFO *p)
{
    PrintPath(p->path);
    printf("name=%s\ndevpath=%s\nmodel=[%s]\nsize=%llu\ntemperature=%d\nerasing=%d\nblock=%d\n",
           p->szName, p->szDevPath, p->szModel, static_cast<unsigned long long>(p->ullSize),
           p->temperature, p->isSecureErasing, p->logicalBlockSize);
}

// Missing arguments stay null and go on to the operation as they are. The exit status is 0 for a
// known operation even when its call failed, so a test must read the printed result; an unknown
// one gives 2 and no err line.
int Run(int argc, char **argv)
{
    const std::string op = argv[1];
    const char *a = argc > 2 ? argv[2] : nullptr;
    const char *b = argc > 3 ? argv[3] : nullptr;
    // The size is the third argument if given, else the second: "cache-str sda model 8" gives 8,
    // while "cache-str sda model" gives atoi("model"), which is 0.
    const int n = argc > 4 ? atoi(argv[4]) : (argc > 3 ? atoi(argv[3]) : 0);
    if (op == "port") {
        PrintPort(a);
    } else if (op == "port-twice") {
        // The masks are read once: the second answer needs no settings file.
        printf("first=%d\n", VEMOExternalDiskPortCheck(a));
        unlink("/etc.defaults/vemoinfo.conf");
        printf("second=%d\n", VEMOExternalDiskPortCheck(a));
    } else if (op == "container") {
        int container = 0;
        const int rc = VEMODiskContainerGet(a, &container);
        printf("rc=%d\ncontainer=%d\n", rc, container);
    } else if (op == "card") {
        const int id = VEMOM2AdapterCardModelIdGet(a);
        const char *szName = VEMOM2AdapterCardModelName(id);
        printf("card=%d\nname=%s\n", id, szName ? szName : "(null)");
    } else if (op == "card-path") {
        printf("card=%d\n", VEMOM2AdapterCardModelIdGetByPath(a));
    } else if (op == "conf") {
        printf("rc=%d\n", VEMOExternalAdapterCardConf(a, b));
    } else if (op == "valid") {
        printf("rc=%d\n", VEMODiskCheckValid(a));
    } else if (op == "eunit") {
        // The size is the first argument here and hides the outer n. For 16 the buffer has 17
        // bytes, and byte 16 still prints as X if the call kept to its size.
        const int n = atoi(a);
        std::string buf(n + 1, 'X');
        const int rc = VEMOExternalDiskPortEnumEunit(0, buf.data(), n);
        printf("rc=%d\nunits=[%s]\nguard=%c\n", rc, rc == 0 ? buf.c_str() : "", buf[n]);
    } else if (op == "index-slot") {
        // A -7 in the output means that the call left that result unset.
        int index = -7, pciSlot = -7;
        const int rc = VEMODiskIndexAndSlotGet(a, &index, &pciSlot);
        printf("rc=%d\nindex=%d\npci=%d\n", rc, index, pciSlot);
    } else if (op == "sata") {
        printf("rc=%d\n", VEMODiskIsSataDisk(a));
    } else if (op == "is-dm") {
        printf("rc=%d\n", VEMODiskIsDm(a));
    } else if (op == "list") {
        VLIBSzList *pList = nullptr;
        const int rc = VEMODiskListGet(a, &pList);
        PrintList("rc", rc, pList);
    } else if (op == "name") {
        char szName[64] = {};
        const int rc = VEMODiskNameGet(a, szName, sizeof(szName));
        printf("rc=%d\nname=%s\n", rc, szName);
    } else if (op == "running") {
        printf("rc=%d\n", VEMODiskIsRunning(a));
    } else if (op == "info" || op == "info-temp") {
        DISK_INFO *pDisk = nullptr;
        const int rc =
            op == "info" ? VEMODiskInfoGet(a, &pDisk) : VEMODiskInfoGetWithTemp(a, &pDisk);
        printf("rc=%d\n", rc);
        // These calls hand over a record on 1, not on 0 as the list operation does; only then is
        // there one to print and free.
        if (rc == 1) {
            PrintInfo(pDisk);
            VEMODiskInfoFree(pDisk);
        }
    } else if (op == "model") {
        char szModel[128] = {};
        const int rc = VEMOLnxDiskModelGet(a, szModel, sizeof(szModel));
        printf("rc=%d\nmodel=[%s]\n", rc, szModel);
    } else if (op == "ssd") {
        printf("rc=%d\n", VEMODiskIsSsd(a));
    } else if (op == "erasing") {
        printf("rc=%d\n", VEMODiskIsSecureErasing(a));
    } else if (op == "cache-int") {
        int value = -7;
        const int rc = VEMODiskCacheIntGet(a, b, &value);
        printf("rc=%d\nvalue=%d\n", rc, value);
    } else if (op == "cache-ll") {
        long long value = -7;
        const int rc = VEMODiskCacheLongLongGet(a, b, &value);
        printf("rc=%d\nvalue=%lld\n", rc, value);
    } else if (op == "cache-str") {
        // A guard byte past the caller's size shows any overrun.
        std::string buf(n + 1, 'X');
        const int rc = VEMODiskCacheStrGet(a, b, buf.data(), n);
        printf("rc=%d\nvalue=[%s]\nguard=%c\n", rc, rc == 0 ? buf.c_str() : "", buf[n]);
    } else if (op == "attr") {
        // A size of zero or less still gets one byte, with the guard at index 0. The value is
        // printed whatever rc is, so an untouched buffer of size 4 shows five X.
        std::string buf(n > 0 ? n + 1 : 1, 'X');
        const int rc = VEMODiskAttrStrFromCacheGet(a, atoi(b), buf.data(), n);
        printf("rc=%d\nvalue=[%s]\nguard=%c\n", rc, n > 0 ? buf.c_str() : "", buf[n > 0 ? n : 0]);
    } else {
        fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    // Nothing clears the code beforehand, so after a success this shows whatever the thread still
    // holds.
    printf("err=0x%04X\n", VLIBCErrGet());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: disk_probe OPERATION [ARGUMENTS]\n");
        return 2;
    }
    return Run(argc, argv);
}
