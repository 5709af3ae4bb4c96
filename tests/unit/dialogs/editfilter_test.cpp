// The Edit Filter dialog's platform-free half: a rule's control states when the dialog opens,
// the values Save builds from the states, and the write into the rule.
#include <gtest/gtest.h>

#include "base/base.h"
#include "dialogs/dialogs.h"
#include "testlists.h"
#include "../../../res/resource.h"

namespace {

// The states as one comparable string: "field cond text | checks | retrieveEnabled spam".
std::string Describe(const EditFilterState &s)
{
    // The longest expected string has 60 characters, so 128 leaves room. A longer one would be cut
    // by snprintf, not written past the end.
    char buf[128];
    snprintf(buf, sizeof buf,
             "f%d c%d t%d | show%d ret%d save%d del%d err%d quiet%d | re%d spam%d/%d", s.fieldIndex,
             s.conditionIndex, s.textEnabled, s.show, s.retrieve, s.save, s.del, s.returnError,
             s.noNotify, s.retrieveEnabled, s.spamChoice, s.spamEnabled);
    return buf;
}

// List indexes are the rule's codes less one: condition code 7, Empty, becomes c6. Codes outside
// the lists, such as field 6 and condition 9, become -1, which is no selection. The boxes come
// from single bits of the action word: 0x71 is 0x40 quiet, 0x20 error, 0x10 save and 0x01 delete.
// When both SPAM bits are set, as in 0x181, choice 1 wins.
TEST(EditFilterOpen, StatesFollowTheRule)
{
    const struct {
        FilterRule rule;
        const char *states;
    } table[] = {
        // A new rule: no field, Contains, text usable, nothing checked, Retrieve disabled.
        {{0, COND_CONTAINS, 0, nullptr},
         "f-1 c0 t1 | show0 ret0 save0 del0 err0 quiet0 | re0 spam0/0"},
        {{FIELD_SUBJECT, COND_EMPTY, 0x0A, nullptr},
         "f2 c6 t0 | show1 ret1 save0 del0 err0 quiet0 | re1 spam0/0"},
        // Retrieve without Show is not shown, and its box is disabled.
        {{FIELD_TO, COND_CONTAINS, 0x02, nullptr},
         "f0 c0 t1 | show0 ret0 save0 del0 err0 quiet0 | re0 spam0/0"},
        {{FIELD_MESSAGE, COND_CONTAINS_ALL, 0x80000000u, nullptr},
         "f4 c7 t1 | show0 ret0 save0 del0 err0 quiet0 | re0 spam0/0"},
        {{6, 9, 0x71, nullptr}, "f-1 c-1 t1 | show0 ret0 save1 del1 err1 quiet1 | re0 spam0/1"},
        {{FIELD_FROM, COND_BEGINS_WITH, 0x81, nullptr},
         "f1 c2 t1 | show0 ret0 save0 del1 err0 quiet0 | re0 spam1/1"},
        {{FIELD_FROM, COND_BEGINS_WITH, 0x101, nullptr},
         "f1 c2 t1 | show0 ret0 save0 del1 err0 quiet0 | re0 spam2/1"},
        {{FIELD_FROM, COND_BEGINS_WITH, 0x181, nullptr},
         "f1 c2 t1 | show0 ret0 save0 del1 err0 quiet0 | re0 spam1/1"},
        // The SPAM choice shows the rule's bit even while Delete is off (the group is disabled).
        {{FIELD_FROM, COND_ENDS_WITH, 0x108, nullptr},
         "f1 c3 t1 | show1 ret0 save0 del0 err0 quiet0 | re1 spam2/0"},
    };
    for (const auto &c : table) {
        // Left uninitialized on purpose of the check: the call has to fill each member that
        // Describe prints.
        EditFilterState state;
        EditFilter_StateFromRule(&c.rule, &state);
        EXPECT_EQ(Describe(state), c.states) << std::hex << c.rule.actions;
    }
}

// Takes list indexes, not rule codes, and zeroes the rest, so a form starts with no box checked
// and the default SPAM choice.
EditFilterState Form(int32_t field, int32_t condition)
{
    EditFilterState s = {};
    s.fieldIndex = field;
    s.conditionIndex = condition;
    return s;
}

TEST(EditFilterSave, FieldIsRequiredAndConditionDefaults)
{
    // Values no valid form gives, so a write on the refused path would be noticed.
    EditFilterValues values = {11, 22, 33};
    // Valid indexes run from 0 to 4. These are no selection, the first index past the end and one
    // far beyond it.
    for (int32_t field : {-1, 5, 100}) {
        EditFilterState form = Form(field, 0);
        // The result is the string id of the message to show, and 0 means the values were built.
        EXPECT_EQ(EditFilter_ValuesFromState(&form, &values), (uint32_t)IDS_NO_FIELD);
        EXPECT_EQ(values.field, 11u) << "values stay untouched";
    }
    // An unselected condition becomes Contains, while an unselected field is refused. Index 4
    // turns back into field code 5.
    EditFilterState noCondition = Form(4, -1);
    ASSERT_EQ(EditFilter_ValuesFromState(&noCondition, &values), 0u);
    EXPECT_EQ(values.field, FIELD_MESSAGE);
    EXPECT_EQ(values.condition, COND_CONTAINS);
    EditFilterState empty = Form(0, 6);
    ASSERT_EQ(EditFilter_ValuesFromState(&empty, &values), 0u);
    EXPECT_EQ(values.field, FIELD_TO);
    EXPECT_EQ(values.condition, COND_EMPTY);
}

TEST(EditFilterSave, ActionWordFromTheBoxes)
{
    // Bits private to this table, not those of the action word: SHOW is 1 here but 0x08 in a rule.
    enum { SHOW = 1, RET = 2, SAVE = 4, DEL = 8, ERR = 16, QUIET = 32 };
    // Each word is the sum of its boxes: Delete 0x01, Retrieve 0x02, Show 0x08, Save 0x10, error
    // 0x20 and quiet 0x40 make 0x7B. The SPAM choice adds 0x80 or 0x100 only along with Delete, so
    // Delete, Save and never give 0x111. If nothing is left, the word is 0x80000000 and not 0.
    const struct {
        int boxes;
        int spam;
        uint32_t word;
    } table[] = {
        {0, EDITFILTER_SPAM_DEFAULT, 0x80000000u},
        {RET, EDITFILTER_SPAM_DEFAULT, 0x80000000u},  // Retrieve counts only with Show
        {SHOW | RET, EDITFILTER_SPAM_DEFAULT, 0x0A},
        {SHOW, EDITFILTER_SPAM_DEFAULT, 0x08},
        {SHOW | RET | SAVE | DEL | ERR | QUIET, EDITFILTER_SPAM_DEFAULT, 0x7B},
        {DEL, EDITFILTER_SPAM_ALWAYS, 0x81},
        {DEL | SAVE, EDITFILTER_SPAM_NEVER, 0x111},
        {SAVE, EDITFILTER_SPAM_ALWAYS, 0x10},  // the choice speaks of deleted messages
        {0, EDITFILTER_SPAM_NEVER, 0x80000000u},
    };
    for (const auto &c : table) {
        EditFilterState s = Form(0, 0);
        s.show = (c.boxes & SHOW) != 0;
        s.retrieve = (c.boxes & RET) != 0;
        s.save = (c.boxes & SAVE) != 0;
        s.del = (c.boxes & DEL) != 0;
        s.returnError = (c.boxes & ERR) != 0;
        s.noNotify = (c.boxes & QUIET) != 0;
        s.spamChoice = c.spam;
        EditFilterValues values;
        // An assertion, because a refused form would leave values uninitialized for the check that
        // follows.
        ASSERT_EQ(EditFilter_ValuesFromState(&s, &values), 0u);
        EXPECT_EQ(values.actions, c.word) << "boxes " << c.boxes << " spam " << c.spam;
    }
}

// Opening and saving is not lossless: bits that no usable box shows are gone afterwards. 0x181
// opens as choice 1 and is saved as 0x81. 0x180 lacks Delete, so both SPAM bits fall away and the
// no-action word 0x80000000 remains. 0x1000 belongs to no box and ends the same way.
TEST(EditFilterSave, RuleSavedUnchangedKeepsWhatTheBoxesShow)
{
    const struct {
        uint32_t before;
        uint32_t after;
    } table[] = {
        {0x80000000u, 0x80000000u},
        {0x02, 0x80000000u},
        {0x0A, 0x0A},
        {0x81, 0x81},
        {0x101, 0x101},
        {0x181, 0x81},
        {0x180, 0x80000000u},
        {0x188, 0x08},
        {0x7B, 0x7B},
        {0x1000, 0x80000000u},
    };
    for (const auto &c : table) {
        FilterRule rule = {FIELD_FROM, COND_CONTAINS, c.before, nullptr};
        EditFilterState state;
        EditFilter_StateFromRule(&rule, &state);
        EditFilterValues values;
        ASSERT_EQ(EditFilter_ValuesFromState(&state, &values), 0u);
        EXPECT_EQ(values.actions, c.after) << std::hex << c.before;
        EXPECT_EQ(values.field, FIELD_FROM);
        EXPECT_EQ(values.condition, COND_CONTAINS);
    }
}

TEST(EditFilterSave, ApplyReplacesTheRuleAndMarksTheList)
{
    FileList f;
    // Taken before either text exists, so the count returns to this value only if both the old and
    // the new text are released.
    long live = Mem_LiveBlocks();
    FilterRule rule = {FIELD_TO, COND_CONTAINS, 0x01, Mem_StrDup("old")};
    EditFilterParams params = {f.list, &rule};
    EditFilterValues values = {FIELD_SUBJECT, COND_BEGINS_WITH, 0x08};
    // The rule takes over the duplicated text: the test keeps no pointer to it and never frees it.
    // The surrounding spaces are part of the text and must survive.
    EditFilter_Apply(&params, &values, Mem_StrDup("  new  "));
    EXPECT_EQ(rule.field, FIELD_SUBJECT);
    EXPECT_EQ(rule.condition, COND_BEGINS_WITH);
    EXPECT_EQ(rule.actions, 0x08u);
    EXPECT_STREQ(rule.text, "  new  ");
    EXPECT_EQ(f.list->modified, 1);

    // Empty drops the text; an absent list is no error.
    params.list = nullptr;
    values.condition = COND_EMPTY;
    // With a null text the rule gives up "  new  " and holds none, which is the form an Empty
    // condition needs.
    EditFilter_Apply(&params, &values, nullptr);
    EXPECT_EQ(rule.text, nullptr);
    EXPECT_EQ(Mem_LiveBlocks(), live) << "the old texts were released";
}

}  // namespace
