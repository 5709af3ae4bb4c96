/* Rules, rule tables and lists: the operations on a list's rules with their exact effect on
 * `modified`, and the list's creation, accessors and release. */
#include "lists.h"

#include "base/base.h"
#include "registry/registry.h"

#include <string.h>

/* Resets a rule to a new rule's values (the text is not released). */
static void FilterRule_Reset(FilterRule *rule)
{
    rule->field = 0;
    rule->condition = COND_CONTAINS;
    rule->actions = 0;
    // The pointer is only forgotten here. FilterList_AddRuleCopy relies on that after moving the
    // text to another rule.
    rule->text = nullptr;
}

void FilterRule_Free(FilterRule *rule)
{
    if (!rule)
        return;
    Mem_Free(rule->text);
    Mem_Free(rule);
}

void RuleTable_DropCompiled(RuleTable *table)
{
    if (!table)
        return;
    // The compiled form is a single block, so one free releases it. With the pointer null,
    // MatchIndex_Get builds a new one when the table has enough rules.
    Mem_Free(table->compiled);
    table->compiled = nullptr;
}

FilterRule *RuleTable_Append(RuleTable *table, uint32_t *result)
{
    uint32_t code = FLT_ERR_NOMEM;
    // The rule is allocated before the table grows, so a failure of either allocation leaves the
    // table's entries and count as they were.
    FilterRule *rule = table ? (FilterRule *)Mem_Alloc(sizeof *rule) : nullptr;
    if (!table)
        code = FLT_ERR_BADARG;
    if (rule && table->count >= table->capacity) {
        // Growth is by a fixed step. The old array is released only after its pointers are copied,
        // and the rules themselves stay where they are.
        int32_t capacity = table->count + RULE_TABLE_GROWTH;
        FilterRule **entries = (FilterRule **)Mem_AllocZero(sizeof *entries * (size_t)capacity);
        if (entries) {
            if (table->count)
                memcpy(entries, table->entries, sizeof *entries * (size_t)table->count);
            Mem_Free(table->entries);
            table->entries = entries;
            table->capacity = capacity;
        } else {
            Mem_Free(rule);
            rule = nullptr;
        }
    }
    if (rule) {
        FilterRule_Reset(rule);
        // A compiled form is sized for the old count and knows nothing of the new rule.
        RuleTable_DropCompiled(table);
        table->entries[table->count++] = rule;
        code = FLT_OK;
    }
    if (result)
        *result = code;
    return rule;
}

/* Takes entry index out of the table, releasing its rule; later entries move up. */
static void RuleTable_RemoveAt(RuleTable *table, int32_t index)
{
    // The compiled form holds pointers into the rules' texts, so it goes before the rule is freed.
    RuleTable_DropCompiled(table);
    FilterRule_Free(table->entries[index]);
    // With count 5 and index 1, three pointers move from slots 2 to 4 into 1 to 3, and slot 4 is
    // then set to null.
    memmove(table->entries + index, table->entries + index + 1,
            sizeof *table->entries * (size_t)(table->count - index - 1));
    table->entries[--table->count] = nullptr;
}

void RuleTable_Remove(FilterList *list, FilterRule *rule)
{
    if (!list || !rule)
        return;
    // Set before the search, so the list counts as modified even when the rule is not in its
    // table.
    list->modified = 1;
    RuleTable *table = list->rules;
    for (int32_t i = 0; i < table->count; ++i) {
        // The match is by address, not by content; after the removal the caller's pointer is
        // dangling.
        if (table->entries[i] == rule) {
            RuleTable_RemoveAt(table, i);
            return;
        }
    }
}

void RuleTable_DropLast(RuleTable *table)
{
    // Works on the table alone, so the list's modified flag keeps its value.
    if (table && table->count > 0)
        RuleTable_RemoveAt(table, table->count - 1);
}

void RuleTable_Clear(FilterList *list)
{
    if (!list)
        return;
    RuleTable *table = list->rules;
    if (table->count > 0)
        list->modified = 1;
    // Removing from the end means no later entries have to move.
    while (table->count > 0)
        RuleTable_RemoveAt(table, table->count - 1);
}

int RuleTable_Get(FilterList *list, int32_t index, FilterRule **rule)
{
    if (!list)
        return 1;
    // An index out of range still returns 0; the null rule is what tells the caller.
    if (rule)
        *rule = index >= 0 && index < list->rules->count ? list->rules->entries[index] : nullptr;
    return 0;
}

uint32_t FilterList_AddRuleCopy(FilterList *list, FilterRule *source, FilterRule **added)
{
    if (!list || !source)
        return FLT_ERR_BADARG;
    uint32_t result;
    FilterRule *rule = RuleTable_Append(list->rules, &result);
    if (!rule)
        return result;
    *rule = *source;
    // The copy took over the text pointer, so the source is emptied to keep one owner. The
    // modified flag is left to the caller.
    FilterRule_Reset(source);
    if (added)
        *added = rule;
    return FLT_OK;
}

/* 1 when two rules are duplicates: equal texts and the same actions, condition and field. */
static int FilterRule_Equal(const FilterRule *a, const FilterRule *b)
{
    return Text_Equal(a->text, b->text) && a->actions == b->actions &&
           a->condition == b->condition && a->field == b->field;
}

uint32_t FilterList_RemoveDuplicates(FilterList *list)
{
    if (!list)
        return FLT_OK;
    RuleTable *table = list->rules;
    for (int32_t i = 0; i < table->count; ++i) {
        int32_t j = i + 1;
        while (j < table->count) {
            if (FilterRule_Equal(table->entries[i], table->entries[j])) {
                // The next entry has moved into slot j, so j stays. For A, B, A, A, slot 2 is
                // removed twice and the first A survives.
                RuleTable_RemoveAt(table, j);
                list->modified = 1;
            } else {
                ++j;
            }
        }
    }
    return FLT_OK;
}

const char *FilterList_GetAccountName(FilterList *list)
{
    return list ? list->accountName : nullptr;
}

int FilterList_GetDefaultActions(FilterList *list, uint32_t **ref)
{
    if (!list)
        return 1;
    // The caller gets a pointer into the list itself: writing through it does not set modified,
    // and it is valid only while the list lives.
    if (ref)
        *ref = &list->defaultActions;
    return 0;
}

FilterList *FilterList_SetModified(FilterList *list)
{
    if (list) {
        list->modified = 1;
        // Rules may have been edited in place, and the compiled form keeps its own copy of their
        // actions, conditions and text lengths.
        RuleTable_DropCompiled(list->rules);
    }
    return list;
}

FilterList *FilterList_Create(void)
{
    FilterList *list = (FilterList *)Mem_AllocZero(sizeof *list);
    RuleTable *table = list ? (RuleTable *)Mem_AllocZero(sizeof *table) : nullptr;
    FilterRule **entries =
        table ? (FilterRule **)Mem_AllocZero(sizeof *entries * RULE_TABLE_GROWTH) : nullptr;
    // Each allocation is tried only if the one before succeeded, so this one test covers all
    // three.
    if (!entries) {
        Mem_Free(table);
        Mem_Free(list);
        return nullptr;
    }
    table->entries = entries;
    table->capacity = RULE_TABLE_GROWTH;
    list->rules = table;
    return list;
}

void FilterList_Release(FilterList *list)
{
    if (!list)
        return;
    if (list->regKey)
        RegStore_Close(list->regKey);
    if (list->rules) {
        RuleTable_Clear(list);
        // RuleTable_Clear drops the compiled form only when it removes a rule, so an empty table
        // needs this call.
        RuleTable_DropCompiled(list->rules);
        Mem_Free(list->rules->entries);
        Mem_Free(list->rules);
    }
    Mem_Free(list->accountName);
    Mem_Free(list->filePath);
    Mem_Free(list->regPath);
    Mem_Free(list->login);
    Mem_Free(list->address);
    Mem_Free(list);
}
