/* Placeholder of the registry store until its backends land: no key can be opened, so a list
 * with a registry base fails cleanly with FLT_ERR_REGCREATE. */
#include "store.h"

uint32_t RegStore_Open(RegKey **place, const char *path)
{
    if (place)
        *place = nullptr;
    return FLT_ERR_REGCREATE;
}

uint32_t RegStore_Close(RegKey *key) { return FLT_OK; }

uint32_t FilterList_LoadRegistry(FilterList *list) { return FLT_ERR_REGISTRY; }
