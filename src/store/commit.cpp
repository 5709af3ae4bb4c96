/* Ordinals 4, 6, 7, 11: committing a list, the one operation that writes a changed list to its
 * filter file and rebuilds its registry key, and the exports built on it (Filter_ChangePath,
 * Filter_Copy, Filter_DeleteAll, Filter_Import). */
#include "store.h"

#include "base/base.h"

#include <stdio.h>
#include <string.h>

/* Writes "All" and one value per rule, named "%03d" by its index, into the list's open key.
 * FLT_OK, or FLT_ERR_NOMEM when a rule line's buffer cannot be had (the values written before
 * it stay). */
static uint32_t Commit_WriteValues(FilterList *list)
{
    RegStore_SetValue(list->regKey, "All", &list->defaultActions, REGVAL_DWORD);
    Buffer line = {nullptr, 0}; /* the rule line, reused from rule to rule */
    uint32_t result = FLT_OK;
    for (int32_t i = 0; i < list->rules->count; i++) {
        const FilterRule *rule = list->rules->entries[i];
        size_t textLength = rule->text ? strlen(rule->text) : 1;
        if (Buffer_Reserve(&line, textLength + RULE_LINE_SLACK) != 0) {
            result = FLT_ERR_NOMEM;
            break;
        }
        char name[16];
        snprintf(name, sizeof(name), "%03d", (int)i);
        FilterRule_FormatLine(rule, line.bytes, line.size);
        RegStore_SetValue(list->regKey, name, line.bytes, REGVAL_TEXT);
    }
    Buffer_Release(&line);
    return result;
}

uint32_t FilterList_SetRegPath(FilterList *list, const char *base)
{
    Mem_Free(list->regPath);
    list->regPath = nullptr;
    if (!base[0])
        return FLT_OK;
    static const char suffix[] = "\\Filters";
    size_t baseLength = strlen(base);
    char *path = (char *)Mem_Alloc(baseLength + sizeof(suffix));
    if (!path)
        return FLT_ERR_NOMEM;
    memcpy(path, base, baseLength);
    memcpy(path + baseLength, suffix, sizeof(suffix));
    list->regPath = path;
    return FLT_OK;
}

uint32_t FilterList_Commit(FilterList *list, const char *newBase)
{
    if (!list || (!newBase && !list->modified))
        return FLT_OK;
    list->modified = 0;
    /* The registry's part of the commit is one batch: other processes see the old key or the
     * new one. A list that has and gets no registry store touches no registry at all. */
    RegBatch *batch = nullptr;
    if (list->regPath || (newBase && newBase[0]))
        RegStore_BeginBatch(&batch);
    if (list->regKey) {
        RegStore_Close(list->regKey);
        list->regKey = nullptr;
    }
    if (list->regPath)
        RegStore_DeleteTree(batch, list->regPath);
    if (list->filePath && list->filePath[0] && FilterList_WriteFile(list, list->filePath) == FLT_OK)
        File_GetStatus(list->filePath, &list->fileTime, &list->fileSize);
    uint32_t result = newBase ? FilterList_SetRegPath(list, newBase) : FLT_OK;
    if (result == FLT_OK && list->regPath) {
        /* A key that can be neither opened nor created is a registry failure; a key record
         * that cannot be allocated stays what it is. */
        result = RegStore_OpenIn(batch, &list->regKey, list->regPath);
        if (result == FLT_OK)
            result = Commit_WriteValues(list);
        else if (result != FLT_ERR_NOMEM)
            result = FLT_ERR_REGISTRY;
    }
    RegStore_EndBatch(batch);
    return result;
}

uint32_t RULESIFT_CALL Filter_ChangePath(FilterList *list, uint32_t reserved1, uint32_t reserved2,
                                         const char *newBase)
{
    if (!list)
        return FLT_ERR_NOLIST;
    return FilterList_Commit(list, newBase);
}

uint32_t RULESIFT_CALL Filter_DeleteAll(FilterList *list)
{
    if (!list)
        return FLT_ERR_NOLIST;
    RuleTable_Clear(list);
    list->defaultActions = 0;
    list->modified = 1;
    return FilterList_Commit(list, nullptr);
}

/* Appends to destination a copy of each of the first count rules of source, in order.
 * FLT_OK, or FLT_ERR_NOMEM: the copies made before the failing rule stay. */
static uint32_t Copy_AppendRules(FilterList *destination, const FilterList *source, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        const FilterRule *from = source->rules->entries[i];
        char *text = nullptr;
        if (from->text && !(text = Mem_StrDup(from->text)))
            return FLT_ERR_NOMEM;
        uint32_t result = FLT_OK;
        FilterRule *to = RuleTable_Append(destination->rules, &result);
        if (!to) {
            Mem_Free(text);
            return FLT_ERR_NOMEM;
        }
        to->field = from->field;
        to->condition = from->condition;
        to->actions = from->actions;
        to->text = text;
    }
    return FLT_OK;
}

uint32_t RULESIFT_CALL Filter_Copy(FilterList *destination, FilterList *source, uint32_t merge)
{
    if (!destination || !source)
        return FLT_ERR_BADARG;
    /* A list copied into itself keeps its rules in either mode: every copy would equal its
     * original and be removed again, and replacing would first throw the originals away. */
    int self = destination == source;
    if (!merge && !self) {
        RuleTable_Clear(destination);
        destination->defaultActions = source->defaultActions;
    } else {
        destination->defaultActions |= source->defaultActions;
    }
    destination->modified = 1;
    if (!self) {
        uint32_t result = Copy_AppendRules(destination, source, source->rules->count);
        if (result != FLT_OK)
            return result;
    }
    FilterList_RemoveDuplicates(destination);
    return FilterList_Commit(destination, nullptr);
}

uint32_t RULESIFT_CALL Filter_Import(FilterList *list, const char *path)
{
    if (!list)
        return FLT_ERR_BADARG;
    /* Only an existing file is imported: loading would create a missing one empty, and
     * committing that would wipe the list's stores. The loader refuses one it cannot read. */
    if (File_TestReadWrite(path) == FILE_RW_MISSING)
        return FLT_ERR_FILE;
    uint32_t result = FilterList_LoadFile(list, path);
    if (result != FLT_OK)
        return result;
    list->modified = 1;
    return FilterList_Commit(list, nullptr);
}
