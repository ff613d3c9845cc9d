// Runs the Unicode routines in a static program that carries the ICU data
// stub, with the data file given on the command line.
//   icu_data_check FILE            FILE is good: non-ASCII order must work
//   icu_data_check --unusable DIR  missing, truncated and foreign data files
//                                  (made in DIR): no collator (0x0900), the
//                                  Unicode list operations fail, no crash
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "core/unicode_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "core/vlibc_unicode.h"

// Tests collation, list operations and upper-casing against a data file chosen at run time. Each
// mode first sets the file path, then calls the library and passes the outcomes to Expect, which
// counts failures here. A failed check does not stop the run, so one run reports them all, and the
// count decides the exit code. The unusable mode repeats one set of checks for each bad path.
static int s_failures;

// Prints the current error state with the message, so a check should run before anything else
// changes that state.
static void Expect(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s (error 0x%04X)\n", what, VLIBCErrGet());
        s_failures++;
    }
}

static int CheckGoodFile(const char *path)
{
    VLIBIUnicodeDataFileSet(path);
    Expect(VLIBCUnicodeUTF8StrCaseCmp("straße", "STRASSE") == 0, "sharp s equals SS");
    Expect(VLIBCUnicodeUTF8StrCaseCmp("αβγ", "ΑΒΓ") == 0, "Greek case ignored");
    // The comparison gives -1, 0 or 1 by dictionary order, whereas by bytes "B" (0x42) would come
    // before "a" (0x61).
    Expect(VLIBCUnicodeUTF8StrCaseCmp("a", "B") == -1, "a before B");
    Expect(VLIBCUnicodeUTF8StrCaseCmp("émile", "Ölaf") == -1, "émile before Ölaf");
    Expect(VLIBCUnicodeUTF8StrCaseCmp("é", "E") == 1, "accents count");
    VLIBSzList *list = VLIBCSzListAlloc(0);
    for (const char *w : {"Zoë", "Ölaf", "émile", "Beta", "alpha"}) {
        VLIBCSzListPush(&list, w);
    }
    VLIBCSzListSort(list, VLIBC_SZLIST_SORT_UNICODE);
    char joined[64];
    VLIBCSzListDump2Str(list, ",", joined, sizeof(joined));
    // The joined list is itself the message, so a failure shows the order obtained. Sorting by
    // bytes would give "Beta,Zoë,alpha,Ölaf,émile" instead.
    Expect(strcmp(joined, "alpha,Beta,émile,Ölaf,Zoë") == 0, joined);
    VLIBCSzListFree(list);
    char out[16];
    // The length alone proves little: "straße" already takes 7 bytes in UTF-8, as many as
    // "STRASSE", so the text is compared too.
    Expect(VLIBCUnicodeUTF8StrUpper("straße", out, sizeof(out)) == 7 && strcmp(out, "STRASSE") == 0,
           "upper-casing");
    return s_failures ? 1 : 0;
}

static void WriteFile(const std::string &path, const void *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure too, since the checks depend on the exact file contents.
    if (fd < 0 || write(fd, data, size) != (ssize_t)size || close(fd) != 0) {
        perror(path.c_str());
        s_failures++;
    }
}

static VLIBSzList *ListOf(std::initializer_list<const char *> words, int sortType)
{
    VLIBSzList *list = VLIBCSzListAlloc(0);
    for (const char *w : words) {
        VLIBCSzListPush(&list, w);
    }
    // Set only after the pushes, because pushing onto a Unicode-sorted list needs the collator.
    // The caller must therefore give the words in an order that fits sortType.
    list->sortType = sortType;
    return list;
}

static std::string Joined(const VLIBSzList *list)
{
    char joined[64] = "";
    VLIBCSzListDump2Str(list, ",", joined, sizeof(joined));
    return joined;
}

// The operations that need the Unicode order each fail with the collator's
// code and leave their list as it was; none answers as if it had worked.
static void ExpectListOperationsFail(const std::string &what)
{
    const std::string sortWhat = what + ": Unicode sort";
    VLIBSzList *list = ListOf({"b", "A", "c"}, VLIBC_SZLIST_UNSORTED);
    // Cleared before the call so that the code checked afterwards comes from this operation and
    // not from an earlier one.
    VLIBC_ERR_SET(0);
    VLIBCSzListSort(list, VLIBC_SZLIST_SORT_UNICODE);
    // The words start out of order, so even a partly done sort would show in the joined text.
    Expect(VLIBCErrGet() == VLIBC_ERR_OPEN && list->sortType == VLIBC_SZLIST_UNSORTED &&
               Joined(list) == "b,A,c",
           sortWhat.c_str());
    VLIBCSzListFree(list);

    const std::string pushWhat = what + ": sorted push";
    list = ListOf({"A", "b"}, VLIBC_SZLIST_SORT_UNICODE);
    VLIBC_ERR_SET(0);
    Expect(VLIBCSzListPush(&list, "c") == -1 && VLIBCErrGet() == VLIBC_ERR_OPEN &&
               Joined(list) == "A,b",
           pushWhat.c_str());

    const std::string findWhat = what + ": case-insensitive search";
    VLIBC_ERR_SET(0);
    // "b" is in the list, so -1 here must mean failure rather than absence; the error code
    // confirms it. The unsorted list below checks the same without relying on a sort order.
    Expect(VLIBCSzListCaseFind(list, "b") == -1 && VLIBCErrGet() == VLIBC_ERR_OPEN,
           findWhat.c_str());
    VLIBSzList *plain = ListOf({"x", "b"}, VLIBC_SZLIST_UNSORTED);
    VLIBC_ERR_SET(0);
    Expect(VLIBCSzListCaseFind(plain, "B") == -1 && VLIBCErrGet() == VLIBC_ERR_OPEN,
           findWhat.c_str());

    const std::string orWhat = what + ": union with a Unicode-sorted list";
    VLIBC_ERR_SET(0);
    // Both directions are tried, with the sorted list as the source and then as the target. The
    // lists are still used and freed here after the failed unions.
    Expect(VLIBCSzListOr(&plain, list, 0) == nullptr && VLIBCErrGet() == VLIBC_ERR_OPEN,
           orWhat.c_str());
    VLIBC_ERR_SET(0);
    Expect(VLIBCSzListOr(&list, plain, VLIBC_SZLIST_OR_NEW) == nullptr &&
               VLIBCErrGet() == VLIBC_ERR_OPEN,
           orWhat.c_str());
    VLIBCSzListFree(plain);
    VLIBCSzListFree(list);
}

static void ExpectUnusable(const std::string &path, const char *what)
{
    VLIBIUnicodeDataFileSet(path.c_str());
    VLIBC_ERR_SET(0);
    int cmp = VLIBCUnicodeUTF8StrCaseCmp("a", "b");
    // -2 lies outside the ordinary results -1, 0 and 1, so a failed comparison cannot pass for an
    // order.
    Expect(cmp == -2 && VLIBCErrGet() == VLIBC_ERR_OPEN, what);
    VLIBC_ERR_SET(0);
    Expect(VLIBCUnicodeOpenCollator() == nullptr && VLIBCErrGet() == VLIBC_ERR_OPEN, what);
    ExpectListOperationsFail(what);
}

static int CheckUnusableFiles(const std::string &dir)
{
    ExpectUnusable(dir + "/missing.dat", "missing file");
    ExpectUnusable(dir, "a directory");
    // A package header whose table of contents claims entries past the end.
    unsigned char truncated[48] = {32, 0, 0xDA, 0x27, 20,  0,   0,   0, 0,
                                   0,  2, 0,    'C',  'm', 'n', 'D', 1};
    // The header states a size of 32, so the entry count starts at byte 32. A count of 200 cannot
    // fit, as only 12 bytes follow the four-byte count in this 48-byte file.
    truncated[32] = 200;
    WriteFile(dir + "/truncated.dat", truncated, sizeof(truncated));
    ExpectUnusable(dir + "/truncated.dat", "truncated package");
    // 31 is the length of the text without its terminating zero.
    WriteFile(dir + "/foreign.dat", "not ICU data at all, just text\n", 31);
    ExpectUnusable(dir + "/foreign.dat", "foreign file");
    WriteFile(dir + "/empty.dat", "", 0);
    ExpectUnusable(dir + "/empty.dat", "empty file");
    // Upper-casing needs no data file.
    char out[16];
    Expect(VLIBCUnicodeUTF8StrUpper("straße", out, sizeof(out)) == 7, "upper-casing without data");
    return s_failures ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc == 2) {
        return CheckGoodFile(argv[1]);
    }
    if (argc == 3 && strcmp(argv[1], "--unusable") == 0) {
        return CheckUnusableFiles(argv[2]);
    }
    fprintf(stderr, "usage: %s FILE | --unusable DIR\n", argv[0]);
    // Wrong usage exits with 2, which keeps it apart from 1 for failed checks.
    return 2;
}
