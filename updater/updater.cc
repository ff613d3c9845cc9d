// Entry of the updater program.
#include "updater/updater_main.h"

int main(int argc, char **argv) { return UPDTMain(argc, argv); }
