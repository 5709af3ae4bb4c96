// Small builders the list suites share: lists made in memory, rules with given values, and a
// way to run a check where file permissions hold.
#ifndef RULESIFT_TEST_LIST_HELPERS_H
#define RULESIFT_TEST_LIST_HELPERS_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/base.h"
#include "lists/lists.h"

// A rule's values as the tests write them.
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

// The list's rules as "<field|condition|actions>'text'" (or "none" for no text), for comparing
// whole lists in one assertion.
inline std::vector<std::string> Lines(FilterList *list)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < list->rules->count; ++i) {
        const FilterRule *r = list->rules->entries[i];
        lines.push_back("<" + std::to_string(r->field) + "|" + std::to_string(r->condition) + "|" +
                        std::to_string(r->actions) + ">" +
                        (r->text ? "'" + std::string(r->text) + "'" : "none"));
    }
    return lines;
}

// Owns a list for the length of a test.
struct ListGuard {
    FilterList *list;
    ~ListGuard() { FilterList_Release(list); }
};

// Runs body where file permissions hold: natively as root it runs in a forked child that has
// dropped to the user nobody (root may write a read-only file), else in this process. The
// body's failed expectations fail the calling test either way.
inline void RunUnprivileged(const std::function<void()> &body)
{
#ifndef _WIN32
    if (geteuid() == 0) {
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            body();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (output above)";
        return;
    }
#endif
    body();
}

#endif
