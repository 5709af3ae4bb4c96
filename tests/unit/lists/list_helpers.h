// Small builders the list suites share: lists made in memory and rules with given values.
#ifndef RULESIFT_TEST_LIST_HELPERS_H
#define RULESIFT_TEST_LIST_HELPERS_H

#include <string>
#include <vector>

#include "base/base.h"
#include "lists/lists.h"

// A rule's values as the tests write them; hasText false means no text at all.
struct RuleValues {
    uint32_t field, condition, actions;
    const char *text;  // none: no text
};

// Appends a rule with the given values (text copied) to the list.
inline FilterRule *AddRule(FilterList *list, const RuleValues &v)
{
    FilterRule *rule = RuleTable_Append(list->rules, nullptr);
    rule->field = v.field;
    rule->condition = v.condition;
    rule->actions = v.actions;
    rule->text = v.text ? Mem_StrDup(v.text) : nullptr;
    return rule;
}

inline FilterList *MakeList(const std::vector<RuleValues> &rules, uint32_t defaults = 0)
{
    FilterList *list = FilterList_Create();
    for (const RuleValues &v : rules)
        AddRule(list, v);
    list->defaultActions = defaults;
    return list;
}

// The list's rules as rule lines, for comparing whole lists in one assertion.
inline std::vector<std::string> Lines(FilterList *list)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list->rules->count; ++i) {
        const FilterRule *r = list->rules->entries[i];
        lines.push_back("<" + std::to_string(r->field) + "|" + std::to_string(r->condition) + "|" +
                        std::to_string(r->actions) + ">" + (r->text ? "'" + std::string(r->text) + "'" : "none"));
    }
    return lines;
}

#endif
