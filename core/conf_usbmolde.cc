/*
 * Tests "usbmolde" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfUsbmolde()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "usbmolde");
}
