/* Ordinal 12: Filter_Initialize, opening a list from its file, its registry key or both. */
#include "store.h"

#include "base/base.h"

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
