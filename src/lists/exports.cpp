/* The exports that create, free, inspect and configure a list, and the registered global list
 * (a borrowed reference the host keeps alive while it is registered). */
#include "lists.h"

#include "base/base.h"
#include "store/store.h"

static FilterList *globalList;

FilterList *FilterList_GetGlobal(void)
{
    return globalList;
}

/* 1 when a store argument is given: present and not empty. */
static int IsGiven(const char *text)
{
    return text && text[0];
}

uint32_t RULESIFT_CALL Filter_Initialize(uint32_t reserved, const char *accountName,
                                         const char *regBase, const char *filePath,
                                         FilterList **handle)
{
    if ((!IsGiven(regBase) && !IsGiven(filePath)) || !handle)
        return FLT_ERR_BADARG;
    *handle = nullptr;
    FilterList *list = FilterList_Create();
    if (!list)
        return FLT_ERR_NOMEM;
    if (accountName)
        list->accountName = Mem_StrDup(accountName);
    uint32_t result = FLT_OK;
    if (IsGiven(regBase)) {
        result = FilterList_SetRegPath(list, regBase);
        if (result == FLT_OK)
            result = RegStore_Open(&list->regKey, list->regPath);
    }
    /* The file wins whenever it can be opened or created; the status is the file's as found. */
    int fileLoaded = 0;
    if (result == FLT_OK && IsGiven(filePath)) {
        list->filePath = Mem_StrDup(filePath);
        if (!list->filePath) {
            result = FLT_ERR_NOMEM;
        } else {
            File_GetStatus(filePath, &list->fileTime, &list->fileSize);
            fileLoaded = FilterList_LoadFile(list, filePath) == FLT_OK;
        }
    }
    if (result == FLT_OK && !fileLoaded && list->regKey)
        result = FilterList_LoadRegistry(list);
    /* Writes nothing, since neither load marks the list; it only keeps one way to the stores. */
    if (result == FLT_OK)
        result = FilterList_Commit(list, nullptr);
    if (result != FLT_OK) {
        FilterList_Release(list);
        return result;
    }
    *handle = list;
    return FLT_OK;
}

uint32_t RULESIFT_CALL Filter_Close(FilterList **handle)
{
    if (!handle || !*handle)
        return 1;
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
