/* Reading a list from its registry key: "All" gives the default actions, every other value
 * one rule line. Used by Filter_Initialize when no file could be loaded. */
#include "store.h"

#include "base/base.h"

#include <stddef.h>

/* 1 when name is "All" in any letter case, else 0. */
static int RegLoad_IsAllName(const char *name)
{
    static const char all[] = "all";
    for (int i = 0; i < 3; i++)
        if ((name[i] | 0x20) != all[i])
            return 0;
    return name[3] == '\0';
}

/* The little-endian word in the first bytes of data (at most four of length), zero-extended
 * when there are fewer. */
static uint32_t RegLoad_Word(const unsigned char *data, uint32_t length)
{
    uint32_t word = 0;
    for (uint32_t i = 0; i < length && i < 4; i++)
        word |= (uint32_t)data[i] << (8 * i);
    return word;
}

/* Reads the key's values into the list, as FilterList_LoadRegistry promises. */
static uint32_t FilterList_ReadValues(FilterList *list)
{
    uint32_t longest = 0;
    if (RegStore_QueryMaxDataSize(list->regKey, &longest) != FLT_OK)
        return FLT_ERR_REGISTRY;
    if (longest == 0)
        return FLT_OK;
    if ((size_t)longest + 1 == 0)
        return FLT_ERR_NOMEM;
    /* One byte beyond the longest data, so that any value's text can be terminated. */
    unsigned char *data = (unsigned char *)Mem_Alloc((size_t)longest + 1);
    if (!data)
        return FLT_ERR_NOMEM;
    uint32_t result = FLT_OK;
    char name[REG_VALUE_NAME_MAX];
    uint32_t length = 0;
    for (uint32_t index = 0;; index++) {
        if (RegStore_EnumValue(list->regKey, index, name, sizeof(name), data, longest, &length) !=
            FLT_OK)
            break;
        if (RegLoad_IsAllName(name)) {
            list->defaultActions = RegLoad_Word(data, length) & DEFAULT_ACTIONS_MASK;
            continue;
        }
        data[length <= longest ? length : longest] = '\0';
        result = FilterList_ParseRuleLine(list, (const char *)data);
        if (result == FLT_ERR_NOMEM)
            break;
    }
    Mem_Free(data);
    return result;
}

uint32_t FilterList_LoadRegistry(FilterList *list)
{
    if (!list || !list->regKey)
        return FLT_ERR_BADARG;
    /* One read of one state: another process's commit is in the list whole or not at all. */
    if (RegStore_BeginRead(list->regKey, list->regPath) != FLT_OK)
        return FLT_ERR_REGISTRY;
    uint32_t result = FilterList_ReadValues(list);
    RegStore_EndRead(list->regKey);
    return result;
}
