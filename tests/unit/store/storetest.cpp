// Helpers of the store's tests.
#include "storetest.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include "base/base.h"

std::vector<std::string> RuleLines(const FilterList *list)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list->rules->count; i++) {
        const FilterRule *rule = list->rules->entries[i];
        size_t length = FilterRule_FormatLine(rule, nullptr, 0);
        std::string line(length + 1, '\0');
        FilterRule_FormatLine(rule, &line[0], line.size());
        line.resize(length);
        lines.push_back(line);
    }
    return lines;
}

void AddRule(FilterList *list, uint32_t field, uint32_t condition, uint32_t actions,
             const char *text)
{
    uint32_t result = FLT_OK;
    FilterRule *rule = RuleTable_Append(list->rules, &result);
    ASSERT_NE(rule, nullptr);
    rule->field = field;
    rule->condition = condition;
    rule->actions = actions;
    rule->text = text ? Mem_StrDup(text) : nullptr;
}

void AddRules(FilterList *list, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        ASSERT_EQ(FilterList_ParseRuleLine(list, line.c_str()), FLT_OK);
}

std::string FileBytes(uint32_t defaults, const std::vector<std::string> &lines)
{
    char head[32];
    snprintf(head, sizeof(head), "All=0x%x\r\n", defaults);
    std::string bytes = head;
    for (const std::string &line : lines)
        bytes += line + "\r\n";
    return bytes;
}

std::vector<RegValueView> KeyValues(uint32_t defaults, const std::vector<std::string> &lines)
{
    std::vector<RegValueView> values{{"All", kRegDword, Dword(defaults)}};
    for (size_t i = 0; i < lines.size(); i++) {
        char name[16];
        snprintf(name, sizeof(name), "%03d", (int)i);
        values.push_back({name, kRegSz, Sz(lines[i])});
    }
    return AsEnumerated(values);
}

FilterList *OpenList(const char *base, const char *file)
{
    FilterList *list = nullptr;
    EXPECT_EQ(Filter_Initialize(0, "acct", base, file, &list), FLT_OK);
    return list;
}

std::string CaseName(const char *what)
{
    std::string name;
    for (const char *p = what; *p; p++)
        if (isalnum((unsigned char)*p))
            name += *p;
    return name;
}
