// The list helpers of the suites.
#include "testlists.h"

#include <gtest/gtest.h>

#include "base/base.h"

FilterRule *AddRule(FilterList *list, const RuleValues &v)
{
    FilterRule *rule = RuleTable_Append(list->rules, nullptr);
    EXPECT_NE(rule, nullptr);
    if (!rule)
        return nullptr;
    rule->field = v.field;
    rule->condition = v.condition;
    rule->actions = v.actions;
    // An absent text stays null rather than becoming an empty string, a difference Lines() shows.
    rule->text = v.text ? Mem_StrDup(v.text) : nullptr;
    return rule;
}

void AddRules(FilterList *list, const std::vector<std::string> &lines)
{
    // ASSERT_EQ returns from this function only: at the first refused line the rest are skipped,
    // the rules already added stay, and the caller runs on.
    for (const std::string &line : lines)
        ASSERT_EQ(FilterList_ParseRuleLine(list, line.c_str()), FLT_OK);
}

FilterList *MakeList(const std::vector<RuleValues> &rules, uint32_t defaults)
{
    FilterList *list = FilterList_Create();
    for (const RuleValues &v : rules)
        AddRule(list, v);
    list->defaultActions = defaults;
    return list;
}

TestList::TestList(std::initializer_list<RuleValues> rules, uint32_t defaults, const char *login,
                   const char *address)
    : list_(MakeList(rules, defaults))
{
    list_->login = Mem_StrDup(login);
    list_->address = Mem_StrDup(address);
}

// dir is declared before path, so the folder exists when path is built from it.
FileList::FileList(const std::string &contents, const char *account) : path(dir.file("filters.txt"))
{
    // Empty contents write no file at all, so Filter_Initialize gets the path of a missing file.
    if (!contents.empty())
        WriteAll(path, contents);
    EXPECT_EQ(Filter_Initialize(0, account, nullptr, path.c_str(), &list), FLT_OK);
}

std::vector<std::string> Lines(FilterList *list)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list->rules->count; ++i) {
        const FilterRule *r = list->rules->entries[i];
        // The rule line <3 3 18>:save, whose actions are hexadecimal, reads <3|3|24>'save' here.
        lines.push_back("<" + std::to_string(r->field) + "|" + std::to_string(r->condition) + "|" +
                        std::to_string(r->actions) + ">" +
                        (r->text ? "'" + std::string(r->text) + "'" : "none"));
    }
    return lines;
}

std::vector<std::string> RuleLines(const FilterList *list)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list->rules->count; i++) {
        const FilterRule *rule = list->rules->entries[i];
        // The first call only measures. A 12-character line such as <3 3 8>:keep gets a 13-byte
        // buffer, with room for the terminating null, which the resize then cuts off.
        size_t length = FilterRule_FormatLine(rule, nullptr, 0);
        std::string line(length + 1, '\0');
        FilterRule_FormatLine(rule, &line[0], line.size());
        line.resize(length);
        lines.push_back(line);
    }
    return lines;
}
