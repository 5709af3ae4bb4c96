// Filter lists built in memory for the evaluation tests: the rules, texts, login and address
// live in the object, so a test states a list as a table and never touches the loaders.
#ifndef RULESIFT_TEST_MATCHING_LISTS_H
#define RULESIFT_TEST_MATCHING_LISTS_H

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "lists/lists.h"

struct RuleSpec {
    uint32_t field;
    uint32_t condition;
    uint32_t actions;
    const char *text;  // nullptr: the rule has no text
};

class TestList {
public:
    TestList(std::initializer_list<RuleSpec> rules, uint32_t defaults = 0,
             const char *login = nullptr, const char *address = nullptr)
    {
        rules_.reserve(rules.size());
        for (const RuleSpec &r : rules) {
            FilterRule rule{r.field, r.condition, r.actions, Keep(r.text)};
            rules_.push_back(rule);
        }
        for (FilterRule &r : rules_)
            entries_.push_back(&r);
        table_.entries = entries_.data();
        table_.count = (int32_t)entries_.size();
        table_.capacity = table_.count;
        list_.rules = &table_;
        list_.defaultActions = defaults;
        list_.login = Keep(login);
        list_.address = Keep(address);
    }
    TestList(const TestList &) = delete;
    TestList &operator=(const TestList &) = delete;
    FilterList *get() { return &list_; }

private:
    char *Keep(const char *s)
    {
        if (!s)
            return nullptr;
        strings_.emplace_back(s);
        return &strings_.back()[0];
    }
    std::deque<std::string> strings_;
    std::vector<FilterRule> rules_;
    std::vector<FilterRule *> entries_;
    RuleTable table_{};
    FilterList list_{};
};

// Registers a global list for the life of the object.
class GlobalList {
public:
    explicit GlobalList(FilterList *list) { Filter_AssignGlobal(list); }
    ~GlobalList() { Filter_AssignGlobal(nullptr); }
};

#endif
