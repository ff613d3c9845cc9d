// Build helper: writes the ICU common data package that the system's shared
// data library carries (the bytes of its exported data symbol, whose size
// the dynamic symbol table records) to the file named by argv[1].
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <unicode/utypes.h>

#define VEMO_STR2(x) #x
#define VEMO_STR(x) VEMO_STR2(x)

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    void *lib = dlopen(VEMO_ICU_DATA_LIBRARY, RTLD_NOW);
    const void *data = lib ? dlsym(lib, VEMO_STR(U_ICUDATA_ENTRY_POINT)) : nullptr;
    Dl_info info;
    const ElfW(Sym) *sym = nullptr;
    if (!data || !dladdr1(data, &info, (void **)&sym, RTLD_DL_SYMENT) || !sym ||
        sym->st_size == 0) {
        fprintf(stderr, "%s: no ICU data in %s\n", argv[0], VEMO_ICU_DATA_LIBRARY);
        return 1;
    }
    FILE *out = fopen(argv[1], "wb");
    if (!out || fwrite(data, 1, sym->st_size, out) != sym->st_size || fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
