/* Test helper of the vault oracle: the processor as the CPUID instruction
 * answers it, one line per leaf, "LEAF EAX EBX ECX EDX" in hexadecimal, for
 * leaf 1 and the brand leaves 0x80000002 to 0x80000004. Exits 1 when the
 * processor has one of them not. */
#include <cpuid.h>
#include <stdio.h>

int main(void)
{
    static const unsigned int kLeaves[] = {1, 0x80000002, 0x80000003, 0x80000004};
    for (unsigned int i = 0; i < sizeof(kLeaves) / sizeof(kLeaves[0]); i++) {
        unsigned int eax, ebx, ecx, edx;
        if (__get_cpuid(kLeaves[i], &eax, &ebx, &ecx, &edx) == 0) {
            return 1;
        }
        printf("%x %08x %08x %08x %08x\n", kLeaves[i], eax, ebx, ecx, edx);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
