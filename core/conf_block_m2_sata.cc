/*
 * Tests "blockm2sata" for "yes" once; later calls reuse the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfBlockM2Sata()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "blockm2sata");
}
