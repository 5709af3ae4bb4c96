// The rule model: table growth by a constant step, removal by identity, clearing, lookup,
// duplicate removal, taking over a rule, and the effect of each on `modified`.
#include <gtest/gtest.h>

#include "base/base.h"
#include "testlists.h"
#include "support.h"

namespace {

// Checks how rules enter, move within and leave a filter list that lives only in memory. Tests
// build a list, call the table or list functions on it, then compare status codes, rule pointers,
// counts and the modified flag. ListGuard releases the list at the end of a test, so no list is
// shared between tests. The out-of-memory tests arm a failing allocation just before the call and
// disarm it right after, then branch on whether that attempt failed. Pointer comparisons matter
// throughout, because they show whether a rule or its text was moved or copied.
TEST(RuleTable, GrowsByFiveAndKeepsRuleAddresses)
{
    ListGuard g{FilterList_Create()};
    RuleTable *t = g.list->rules;
    EXPECT_EQ(t->capacity, 5);
    std::vector<FilterRule *> made;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 11; ++i) {
        // A preset that is no expected status, so an append that forgets to write its result is
        // caught.
        uint32_t result = 0xdead;
        FilterRule *r = RuleTable_Append(t, &result);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(result, FLT_OK);
        EXPECT_EQ(r->field, 0u);
        EXPECT_EQ(r->condition, COND_CONTAINS);
        EXPECT_EQ(r->actions, 0u);
        EXPECT_EQ(r->text, nullptr);
        made.push_back(r);
        capacities.push_back(t->capacity);
    }
    // Capacity is read after each append: the first five rules fit, the sixth raises it to 10 and
    // the eleventh to 15.
    EXPECT_EQ(capacities, (std::vector<int32_t>{5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 15}));
    // The table holds pointers to rules, so growing it may replace the array but must not move a
    // rule that a caller still points to.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(t->entries[i], made[i]);
    EXPECT_EQ(g.list->modified, 0);
}

TEST(RuleTable, AppendOutOfMemoryLeavesTheTableAsItWas)
{
    // Both allocations of an append that grows the table: the rule, then the larger array.
    for (int existing : {0, 5}) {
        // With 0 rules there is room in the table and only the rule has to be allocated; with 5
        // the table is full, so the append needs the larger array too.
        SCOPED_TRACE(existing);
        ListGuard g{FilterList_Create()};
        RuleTable *t = g.list->rules;
        for (int i = 0; i < existing; ++i)
            RuleTable_Append(t, nullptr);
        AllocFailureWalk([&](AllocAttempt &step) {
            // Taken anew for each attempt, so the failure checks compare with the state just
            // before this append.
            FilterRule **entries = t->entries;
            int32_t count = t->count, capacity = t->capacity;
            uint32_t result = 0xdead;
            step.Arm();
            FilterRule *r = RuleTable_Append(t, &result);
            step.Disarm();
            if (step.failed()) {
                EXPECT_EQ(r, nullptr);
                EXPECT_EQ(result, FLT_ERR_NOMEM);
                // The old array must still be in place, with no rule half added: the count stays
                // at 0 or 5.
                EXPECT_EQ(t->entries, entries);
                EXPECT_EQ(t->count, count);
                EXPECT_EQ(t->capacity, capacity);
            } else {
                EXPECT_EQ(result, FLT_OK);
                RuleTable_DropLast(t);
            }
        });
    }
}

TEST(RuleTable, RemoveClosesTheGapAndAlwaysMarks)
{
    ListGuard g{MakeList({{1, 1, 1, "a"}, {2, 1, 1, "b"}, {3, 1, 1, "c"}})};
    // Saved before the removal, since the last rule's slot changes from 2 to 1 while its address
    // must not.
    FilterRule *first = g.list->rules->entries[0], *last = g.list->rules->entries[2];
    RuleTable_Remove(g.list, g.list->rules->entries[1]);
    EXPECT_EQ(g.list->rules->count, 2);
    EXPECT_EQ(g.list->rules->capacity, 5);
    EXPECT_EQ(g.list->rules->entries[0], first);
    EXPECT_EQ(g.list->rules->entries[1], last);
    EXPECT_EQ(g.list->modified, 1);

    // A rule that is not in the list changes nothing but still marks it; no rule does nothing.
    g.list->modified = 0;
    // Lives on the stack, so a removal that freed a rule without first finding it in the list
    // would corrupt memory.
    FilterRule stranger{1, 1, 1, nullptr};
    RuleTable_Remove(g.list, &stranger);
    EXPECT_EQ(g.list->rules->count, 2);
    EXPECT_EQ(g.list->modified, 1);
    g.list->modified = 0;
    RuleTable_Remove(g.list, nullptr);
    RuleTable_Remove(nullptr, first);
    EXPECT_EQ(g.list->modified, 0);
}

TEST(RuleTable, ClearMarksOnlyWhenItRemovedSomething)
{
    ListGuard g{FilterList_Create()};
    RuleTable_Clear(g.list);
    EXPECT_EQ(g.list->modified, 0);
    // One rule with text and six without: seven rules push the capacity to 10, and clearing has to
    // cope with both kinds.
    AddRule(g.list, {1, 1, 1, "x"});
    for (int i = 0; i < 6; ++i)
        AddRule(g.list, {1, 1, 1, nullptr});
    // Default actions belong to the list, not to its rules, so clearing must leave them.
    g.list->defaultActions = 0x11;
    RuleTable_Clear(g.list);
    EXPECT_EQ(g.list->modified, 1);
    EXPECT_EQ(g.list->rules->count, 0);
    EXPECT_EQ(g.list->rules->capacity, 10);  // never shrinks
    EXPECT_EQ(g.list->defaultActions, 0x11u);
}

// The return value tells only whether a list was given. A bad index still returns 0 and sets the
// rule to null, so callers must test the rule itself.
TEST(RuleTable, GetGivesNoRuleOutsideTheTable)
{
    ListGuard g{MakeList({{1, 1, 1, "a"}, {2, 1, 1, "b"}})};
    FilterRule *rule = nullptr;
    EXPECT_EQ(RuleTable_Get(g.list, 1, &rule), 0);
    EXPECT_EQ(rule, g.list->rules->entries[1]);
    // With two rules, 2 is the first index past the end; the others cover negative values and both
    // extremes.
    for (int32_t index : {2, -1, INT32_MAX, INT32_MIN}) {
        // Starts as a real rule, so finding null afterwards proves the call overwrote it.
        rule = g.list->rules->entries[0];
        EXPECT_EQ(RuleTable_Get(g.list, index, &rule), 0) << index;
        EXPECT_EQ(rule, nullptr) << index;
    }
    rule = g.list->rules->entries[0];
    EXPECT_EQ(RuleTable_Get(nullptr, 0, &rule), 1);
    EXPECT_EQ(rule, g.list->rules->entries[0]);  // nothing given
}

TEST(FilterList, AddRuleCopyTakesTheTextOverAndResetsTheSource)
{
    ListGuard g{MakeList({{1, 1, 1, "a"}})};
    FilterRule source{FIELD_SUBJECT, COND_CONTAINS_ANY, 0x21, Mem_StrDup("lottery,winner")};
    // Kept because the source loses its pointer; the added rule must hold this same address, not a
    // duplicate of the string.
    char *text = source.text;
    FilterRule *added = nullptr;
    EXPECT_EQ(FilterList_AddRuleCopy(g.list, &source, &added), FLT_OK);
    ASSERT_EQ(g.list->rules->count, 2);
    EXPECT_EQ(added, g.list->rules->entries[1]);
    EXPECT_EQ(added->field, FIELD_SUBJECT);
    EXPECT_EQ(added->condition, COND_CONTAINS_ANY);
    EXPECT_EQ(added->actions, 0x21u);
    EXPECT_EQ(added->text, text);
    // The source ends up with the values of a freshly appended rule, and its null text means the
    // string has one owner.
    EXPECT_EQ(source.field, 0u);
    EXPECT_EQ(source.condition, COND_CONTAINS);
    EXPECT_EQ(source.actions, 0u);
    EXPECT_EQ(source.text, nullptr);
    EXPECT_EQ(g.list->modified, 0);

    // The last argument may be null when the caller has no use for the added rule.
    EXPECT_EQ(FilterList_AddRuleCopy(nullptr, &source, nullptr), FLT_ERR_BADARG);
    EXPECT_EQ(FilterList_AddRuleCopy(g.list, nullptr, nullptr), FLT_ERR_BADARG);
}

TEST(FilterList, AddRuleCopyOutOfMemoryLeavesTheSource)
{
    // Five rules fill the initial capacity, so adding a sixth needs a larger array as well as a
    // new rule.
    ListGuard g{
        MakeList({{1, 1, 1, "a"}, {1, 1, 2, "b"}, {1, 1, 3, "c"}, {1, 1, 4, "d"}, {1, 1, 5, "e"}})};
    AllocFailureWalk([&](AllocAttempt &step) {
        // Built for each attempt, because a successful one empties it.
        FilterRule source{FIELD_FROM, COND_ENDS_WITH, ACT_DELETE, Mem_StrDup("@spam.example")};
        char *text = source.text;
        step.Arm();
        uint32_t result = FilterList_AddRuleCopy(g.list, &source, nullptr);
        step.Disarm();
        if (step.failed()) {
            EXPECT_EQ(result, FLT_ERR_NOMEM);
            EXPECT_EQ(g.list->rules->count, 5);
            EXPECT_EQ(source.field, FIELD_FROM);
            EXPECT_EQ(source.text, text);
            // After a failure the text still belongs to the source, so the test has to free it;
            // after a success the list owns it.
            Mem_Free(source.text);
        } else {
            EXPECT_EQ(result, FLT_OK);
            EXPECT_EQ(g.list->rules->entries[5]->text, text);
            RuleTable_DropLast(g.list->rules);
        }
    });
}

TEST(FilterList, RemoveDuplicatesKeepsFirstOccurrencesInOrder)
{
    struct Case {
        const char *name;
        std::vector<RuleValues> rules;
        std::vector<std::string> kept;
        int marked;
    };
    // The first of two equal rules stays as it was: null text before empty text leaves "none". In
    // the interleaved case a, b, b, a, b becomes a, b, so copies need not be adjacent.
    const Case cases[] = {
        {"later copies go",
         {{1, 1, 1, "A"}, {1, 1, 1, "B"}, {1, 1, 1, "A"}, {1, 1, 1, "A"}},
         {"<1|1|1>'A'", "<1|1|1>'B'"},
         1},
        {"no text equals empty text", {{2, 7, 1, nullptr}, {2, 7, 1, ""}}, {"<2|7|1>none"}, 1},
        {"case matters", {{1, 1, 1, "abc"}, {1, 1, 1, "ABC"}}, {"<1|1|1>'abc'", "<1|1|1>'ABC'"}, 0},
        {"each value counts",
         {{1, 1, 1, "a"}, {2, 1, 1, "a"}, {1, 2, 1, "a"}, {1, 1, 2, "a"}},
         {"<1|1|1>'a'", "<2|1|1>'a'", "<1|2|1>'a'", "<1|1|2>'a'"},
         0},
        {"pairs interleaved",
         {{1, 1, 1, "a"}, {1, 1, 1, "b"}, {1, 1, 1, "b"}, {1, 1, 1, "a"}, {1, 1, 1, "b"}},
         {"<1|1|1>'a'", "<1|1|1>'b'"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListGuard g{MakeList(c.rules)};
        EXPECT_EQ(FilterList_RemoveDuplicates(g.list), FLT_OK);
        EXPECT_EQ(Lines(g.list), c.kept);
        // Building the list does not mark it, so a 1 here comes from the duplicate removal, and a
        // list without duplicates stays at 0.
        EXPECT_EQ(g.list->modified, c.marked);
    }
    // A missing list counts as success here, unlike in FilterList_AddRuleCopy, which reports
    // FLT_ERR_BADARG.
    EXPECT_EQ(FilterList_RemoveDuplicates(nullptr), FLT_OK);
}

TEST(FilterList, TextEqual)
{
    struct Case {
        const char *a, *b;
        int equal;
    };
    // Null and empty are tried in both orders; the last pair checks that bytes above 0x7f are
    // compared exactly too.
    const Case cases[] = {
        {nullptr, nullptr, 1}, {nullptr, "", 1}, {"", nullptr, 1}, {"x", "x", 1},
        {nullptr, "x", 0},     {"x", "X", 0},    {"x", "xy", 0},   {"\xe9", "\xc9", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Text_Equal(c.a, c.b), c.equal)
            << (c.a ? c.a : "(none)") << " / " << (c.b ? c.b : "(none)");
}

TEST(FilterList, Accessors)
{
    ListGuard g{FilterList_Create()};
    g.list->accountName = Mem_StrDup("work");
    EXPECT_STREQ(FilterList_GetAccountName(g.list), "work");
    EXPECT_EQ(FilterList_GetAccountName(nullptr), nullptr);

    uint32_t *ref = nullptr;
    // Hands out the address of the list's own field, so the write through it below changes the
    // list directly.
    EXPECT_EQ(FilterList_GetDefaultActions(g.list, &ref), 0);
    *ref = ACT_SAVE;
    EXPECT_EQ(g.list->defaultActions, ACT_SAVE);
    EXPECT_EQ(FilterList_GetDefaultActions(nullptr, &ref), 1);

    // Returns the list it was given, null included.
    EXPECT_EQ(FilterList_SetModified(g.list), g.list);
    EXPECT_EQ(g.list->modified, 1);
    EXPECT_EQ(FilterList_SetModified(nullptr), nullptr);
}

TEST(FilterList, CreateOutOfMemoryLeavesNothing)
{
    AllocFailureWalk([](AllocAttempt &step) {
        step.Arm();
        FilterList *list = FilterList_Create();
        step.Disarm();
        EXPECT_EQ(list == nullptr, step.failed());
        // Also runs when creation failed, so releasing a null list has to be harmless.
        FilterList_Release(list);
    });
}

}  // namespace
