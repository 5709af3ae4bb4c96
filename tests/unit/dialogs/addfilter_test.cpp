// The Add filter dialog's platform-free half: the list that receives the rule, the rule made
// from the message, what follows the Edit Filter dialog, and Filter_BlockMsgDlg without a dialog.
#include <gtest/gtest.h>

#include "base/base.h"
#include "dialogs/dialogs.h"
#include "testlists.h"

namespace {

// Registers a list as the global one for the length of a scope and sets the registration back to
// none in the destructor. Declare it after the FileList it is given: locals are destroyed in
// reverse order, so the list is unregistered before it is closed.
struct GlobalGuard {
    explicit GlobalGuard(FilterList *list) { Filter_AssignGlobal(list); }
    ~GlobalGuard() { Filter_AssignGlobal(nullptr); }
};

TEST(AddFilterList, GlobalOrAccount)
{
    FileList account, global;
    AddFilterParams params = {account.list, "f", "t", "s"};
    AddFilterParams noAccount = {nullptr, "f", "t", "s"};
    {
        // The inner scope ends this guard before the next one registers a real list. With nothing
        // registered, choosing the global list gives none even though an account list exists:
        // there is no fallback to the account.
        GlobalGuard none(nullptr);
        EXPECT_EQ(AddFilter_ChooseList(&params, 1), nullptr);
        EXPECT_EQ(AddFilter_ChooseList(&params, 0), account.list);
        EXPECT_EQ(AddFilter_ChooseList(&noAccount, 0), nullptr);
    }
    GlobalGuard registered(global.list);
    EXPECT_EQ(AddFilter_ChooseList(&params, 1), global.list);
    EXPECT_EQ(AddFilter_ChooseList(&noAccount, 1), global.list);
}

TEST(AddFilterRule, FieldAndTextFromTheRadios)
{
    AddFilterParams params = {nullptr, "from@example.com", "to@example.com", "Cheap pills"};
    // From is tested before To, so {1, 1} gives FIELD_FROM, and with neither radio set the rule
    // falls to the subject.
    const struct {
        int from, to;
        uint32_t field;
        const char *text;
    } table[] = {
        {1, 0, FIELD_FROM, "from@example.com"},
        {0, 1, FIELD_TO, "to@example.com"},
        {0, 0, FIELD_SUBJECT, "Cheap pills"},
        {1, 1, FIELD_FROM, "from@example.com"},
    };
    for (const auto &c : table) {
        // Field and actions start at 0, so the checks below show that AddFilter_StartRule filled
        // them in. The condition already holds the expected value and must merely survive.
        FilterRule rule = {0, COND_CONTAINS, 0, nullptr};
        AddFilter_StartRule(&rule, &params, c.from, c.to);
        EXPECT_EQ(rule.field, c.field);
        EXPECT_EQ(rule.condition, COND_CONTAINS);
        EXPECT_EQ(rule.actions, ACT_DELETE);
        EXPECT_STREQ(rule.text, c.text);
        EXPECT_NE(rule.text, c.text) << "the rule holds its own copy";
        // The rule lives on the stack and no list took it over, so the test frees the text copy
        // itself.
        Mem_Free(rule.text);
    }
    AddFilterParams absent = {nullptr, nullptr, nullptr, nullptr};
    FilterRule rule = {0, COND_CONTAINS, 0, nullptr};
    AddFilter_StartRule(&rule, &absent, 1, 0);
    EXPECT_EQ(rule.text, nullptr);
    EXPECT_EQ(rule.field, FIELD_FROM);
}

TEST(AddFilterRule, TextCopyOutOfMemoryLeavesNoText)
{
    AddFilterParams params = {nullptr, "from@example.com", nullptr, nullptr};
    AllocFailureWalk([&](AllocAttempt &step) {
        FilterRule rule = {0, COND_CONTAINS, 0, nullptr};
        step.Arm();
        AddFilter_StartRule(&rule, &params, 1, 0);
        step.Disarm();
        // The action is set whether or not the text copy succeeded; a failed copy costs the text
        // alone.
        EXPECT_EQ(rule.actions, ACT_DELETE);
        if (step.failed())
            EXPECT_EQ(rule.text, nullptr);
        else
            EXPECT_STREQ(rule.text, "from@example.com");
        Mem_Free(rule.text);
    });
}

TEST(AddFilterEnd, SavedRuleIsAppendedElseNothing)
{
    FileList f("<2 1 1>:first\r\n");
    for (intptr_t editResult : {(intptr_t)EDITFILTER_CANCELLED, (intptr_t)DLG_RESULT_FAILED}) {
        FilterRule rule = {FIELD_TO, COND_CONTAINS, ACT_DELETE, Mem_StrDup("x")};
        // Counted after the text was allocated, so the expected live - 1 is exactly that text
        // being freed.
        long live = Mem_LiveBlocks();
        // A failed dialog ends like a cancelled one: ADDFILTER_DONE with nothing appended.
        // ADDFILTER_FAILED is expected further down, when the append runs out of memory.
        EXPECT_EQ(AddFilter_AfterEdit(f.list, &rule, editResult), ADDFILTER_DONE);
        EXPECT_EQ(rule.text, nullptr);
        EXPECT_EQ(Mem_LiveBlocks(), live - 1);
        EXPECT_EQ(Filter_GetCount(f.list), 1);
    }
    FilterRule rule = {FIELD_TO, COND_BEGINS_WITH, 0x21, Mem_StrDup("to@example.com")};
    EXPECT_EQ(AddFilter_AfterEdit(f.list, &rule, EDITFILTER_SAVED), ADDFILTER_DONE);
    ASSERT_EQ(Filter_GetCount(f.list), 2);
    // Index 1 is the place behind the one rule loaded from the file, so the new rule went to the
    // end.
    FilterRule *last = f.list->rules->entries[1];
    EXPECT_EQ(last->field, FIELD_TO);
    EXPECT_EQ(last->condition, COND_BEGINS_WITH);
    EXPECT_EQ(last->actions, 0x21u);
    EXPECT_STREQ(last->text, "to@example.com");
    // The caller's text pointer is cleared on the saved path too, so the caller has nothing left
    // to free.
    EXPECT_EQ(rule.text, nullptr);
}

TEST(AddFilterEnd, AppendOutOfMemoryFailsAndLeavesTheList)
{
    FileList f("<2 1 1>:first\r\n");
    AllocFailureWalk([&](AllocAttempt &step) {
        int32_t count = Filter_GetCount(f.list);
        FilterRule rule = {FIELD_FROM, COND_CONTAINS, ACT_DELETE, Mem_StrDup("from")};
        step.Arm();
        intptr_t end = AddFilter_AfterEdit(f.list, &rule, EDITFILTER_SAVED);
        step.Disarm();
        EXPECT_EQ(rule.text, nullptr);
        if (step.failed()) {
            EXPECT_EQ(end, ADDFILTER_FAILED);
            EXPECT_EQ(Filter_GetCount(f.list), count);
        } else {
            EXPECT_EQ(end, ADDFILTER_DONE);
            EXPECT_EQ(Filter_GetCount(f.list), count + 1);
            // Takes the appended rule out again so that the next step starts from the same list.
            // The count was read before the append, so with one rule loaded entries[1] is the new
            // one.
            RuleTable_Remove(f.list, f.list->rules->entries[count]);
        }
    });
}

// Without a dialog the export reports a cancelled dialog and writes nothing.
TEST(FilterBlockMsgDlg, WithoutADialogIsCancelled)
{
    FileList f("<2 1 1>:first\r\n");
    // Set by hand so that the check at the end would notice a call that saved the list or cleared
    // its mark.
    f.list->modified = 1;
    EXPECT_EQ(Filter_BlockMsgDlg(f.list, nullptr, 0x12345678, "a", "b", "c"), FLT_ERR_CANCELLED);
    EXPECT_EQ(Filter_BlockMsgDlg(nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              FLT_ERR_CANCELLED);
    EXPECT_EQ(ReadAll(f.path), "<2 1 1>:first\r\n");
    EXPECT_EQ(f.list->modified, 1);
}

}  // namespace
