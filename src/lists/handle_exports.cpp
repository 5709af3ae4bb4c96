/* Ordinals 1, 2, 5, 9, 13: the exports on a list's handle that touch no store (Filter_AssignGlobal,
 * Filter_AssignVars, Filter_Close, Filter_GetCount, Filter_IsEmpty), and the registered global
 * list (a borrowed reference the host keeps alive while it is registered). */
#include "lists.h"

#include "base/base.h"

static FilterList *globalList;

FilterList *FilterList_GetGlobal(void)
{
    return globalList;
}

uint32_t RULESIFT_CALL Filter_Close(FilterList **handle)
{
    if (!handle || !*handle)
        return FLT_ERR_NOLIST;
    /* A closed list must not stay registered: evaluation would follow a freed list. */
    if (*handle == globalList)
        globalList = nullptr;
    FilterList_Release(*handle);
    *handle = nullptr;
    return FLT_OK;
}

uint32_t RULESIFT_CALL Filter_IsEmpty(FilterList *list)
{
    return !list || (list->rules->count == 0 && list->defaultActions == 0);
}

int32_t RULESIFT_CALL Filter_GetCount(FilterList *list)
{
    return list ? list->rules->count : -1;
}

uint32_t RULESIFT_CALL Filter_AssignVars(FilterList *list, const char *login, const char *address)
{
    if (!list)
        return FLT_ERR_BADARG;
    Mem_Free(list->login);
    Mem_Free(list->address);
    list->login = nullptr;
    list->address = nullptr;
    if (login) {
        list->login = Mem_StrDup(login);
        list->address = Mem_StrDup(address);
    }
    return FLT_OK;
}

uint32_t RULESIFT_CALL Filter_AssignGlobal(FilterList *list)
{
    globalList = list;
    return FLT_OK;
}
