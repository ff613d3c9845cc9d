// An image the check must refuse: a writable global puts a .data section in
// it, which a module executed in place from flash cannot have.

unsigned gCalls = 1;

extern "C" unsigned long ImageWithDataEntry(void *fileHandle, const void *services)
{
    return gCalls++;
}
