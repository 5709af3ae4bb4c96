// The Add filter dialog for real: Filter_BlockMsgDlg opens it, the driver picks the list and
// the field, confirms or cancels the rule in the Edit Filter dialog, and the lists and their
// files show the outcome.
#include <gtest/gtest.h>

#include "driver.h"
#include "fixture.h"

namespace {

// Runs the Add filter dialog through RunModal, which takes one lambda making the blocking call and
// a second that works the windows meanwhile. Block makes that call with the From, To and Subject
// values a rule can be built on, and FileList supplies a list backed by a file, so tests can check
// both afterwards. The global list is shared state: GlobalList registers it for one scope and
// clears it on exit. It must be declared after the FileList it points at, so that it is destroyed
// first.
struct GlobalList {
    explicit GlobalList(FilterList *list) { Filter_AssignGlobal(list); }
    ~GlobalList() { Filter_AssignGlobal(nullptr); }
};

uint32_t Block(FilterList *list, const char *from, const char *to, const char *subject,
               uint32_t ignored = 0)
{
    return Filter_BlockMsgDlg(list, nullptr, ignored, from, to, subject);
}

TEST(AddFilterDialog, GlobalWithoutAGlobalListIsAnError)
{
    FileList account("<2 1 1>:a\r\n");
    // Clears the registration explicitly, so the outcome does not depend on what ran before.
    GlobalList none(nullptr);
    std::vector<SeenBox> boxes;
    uint32_t result = RunModal([&] { return Block(account.list, "f", "t", "s"); },
                               [&] {
                                   HWND d = WaitDialog("Add filter : Work");
                                   ASSERT_NE(d, nullptr);
                                   // Global and From are the preselected choices; confirming them
                                   // untouched asks for the list that is not there.
                                   EXPECT_TRUE(Checked(d, IDC_ADD_GLOBAL));
                                   EXPECT_FALSE(Checked(d, IDC_ADD_ACCOUNT));
                                   EXPECT_TRUE(Checked(d, IDC_ADD_FROM));
                                   EXPECT_FALSE(Checked(d, IDC_ADD_TO));
                                   EXPECT_FALSE(Checked(d, IDC_ADD_SUBJECT));
                                   Click(d, IDC_ADD_OK);
                                   EXPECT_TRUE(WaitClosed(d));
                               },
                               {IDOK}, &boxes);
    // The caller sees the same code as for a cancelled dialog; only the message box tells the
    // error apart.
    EXPECT_EQ(result, FLT_ERR_CANCELLED);
    // ASSERT, because indexing an empty vector below would be undefined.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "Error");
    EXPECT_EQ(Filter_GetCount(account.list), 1);
}

TEST(AddFilterDialog, AccountAndToMakeARuleOnTheToValue)
{
    FileList account("<2 1 1>:a\r\n"), global("<3 1 1>:g\r\n", "Global");
    GlobalList registered(global.list);
    uint32_t result = RunModal(
        [&] {
            // The odd value fills the argument that must have no influence on the result.
            return Block(account.list, "from@example.com", "me@example.com", "Hello", 0xDEADBEEF);
        },
        [&] {
            HWND d = WaitDialog("Add filter : Work");
            ASSERT_NE(d, nullptr);
            SavePicture(d, "add-filter");
            Click(d, IDC_ADD_ACCOUNT);
            Click(d, IDC_ADD_TO);
            // Waits for both choices to show before checking that their opposites were cleared.
            ASSERT_TRUE(
                WaitUntil([&] { return Checked(d, IDC_ADD_TO) && Checked(d, IDC_ADD_ACCOUNT); }));
            EXPECT_FALSE(Checked(d, IDC_ADD_GLOBAL));
            EXPECT_FALSE(Checked(d, IDC_ADD_FROM));
            Click(d, IDC_ADD_OK);
            HWND e = WaitDialog("Edit Filter");
            ASSERT_NE(e, nullptr);
            // Positions in the field box count from zero in the order To, From, Subject, so 0 here
            // becomes FIELD_TO in the rule.
            EXPECT_EQ(ComboSelection(e, IDC_EDIT_FIELD), 0);
            EXPECT_EQ(ComboSelection(e, IDC_EDIT_CONDITION), 0);
            EXPECT_EQ(ItemText(e, IDC_EDIT_TEXT), "me@example.com");
            EXPECT_TRUE(Checked(e, IDC_EDIT_DELETE));
            for (int id : {IDC_EDIT_SHOW, IDC_EDIT_RETRIEVE, IDC_EDIT_SAVE, IDC_EDIT_RETURN_ERROR,
                           IDC_EDIT_NO_NOTIFY})
                EXPECT_FALSE(Checked(e, id)) << id;
            EXPECT_TRUE(Enabled(e, IDC_EDIT_SPAM_NEVER));
            Click(e, IDC_EDIT_CONFIRM);
            EXPECT_TRUE(WaitClosed(e));
            EXPECT_TRUE(WaitClosed(d));
        });
    EXPECT_EQ(result, FLT_OK);
    // Must hold before RuleAt reads index 1, where the new rule lands behind the existing one.
    ASSERT_EQ(Filter_GetCount(account.list), 2);
    FilterRule *rule = RuleAt(account.list, 1);
    EXPECT_EQ(rule->field, FIELD_TO);
    EXPECT_EQ(rule->condition, COND_CONTAINS);
    EXPECT_EQ(rule->actions, ACT_DELETE);
    EXPECT_STREQ(rule->text, "me@example.com");
    // The file began without an All line; the commit writes the whole list anew and so adds it.
    EXPECT_EQ(account.File(), "All=0x0\r\n<2 1 1>:a\r\n<1 1 1>:me@example.com\r\n");
    // A commit would have put an All line here too, so the unchanged text shows that none took
    // place.
    EXPECT_EQ(global.File(), "<3 1 1>:g\r\n") << "the other list is not written";
}

// No From value: the rule has no text, Save asks for one; leaving Edit Filter adds nothing.
TEST(AddFilterDialog, AbsentTextAndCancelledEditAddNothing)
{
    FileList account("<2 1 1>:a\r\n"), global("<3 1 1>:g\r\n", "Global");
    GlobalList registered(global.list);
    std::vector<SeenBox> boxes;
    // Neither list choice is clicked in this test, so the rule would go to the preselected global
    // list.
    uint32_t result = RunModal([&] { return Block(account.list, nullptr, "to", "subject"); },
                               [&] {
                                   HWND d = WaitDialog("Add filter : Work");
                                   ASSERT_NE(d, nullptr);
                                   Click(d, IDC_ADD_OK);
                                   HWND e = WaitDialog("Edit Filter");
                                   ASSERT_NE(e, nullptr);
                                   EXPECT_EQ(ComboSelection(e, IDC_EDIT_FIELD), 1);
                                   EXPECT_EQ(ItemText(e, IDC_EDIT_TEXT), "");
                                   Click(e, IDC_EDIT_CONFIRM);
                                   // Both conditions are needed: the count alone would hold while
                                   // the box is still open, and the missing window alone would
                                   // hold before it has appeared.
                                   ASSERT_TRUE(WaitUntil([] {
                                       return BoxCount() == 1 && !FindWindowA("#32770", "Error");
                                   }));
                                   // The refused save leaves Edit Filter open, so it still has to
                                   // be cancelled.
                                   EXPECT_TRUE(IsWindow(e));
                                   Click(e, IDC_EDIT_CANCEL);
                                   EXPECT_TRUE(WaitClosed(d));
                               },
                               {IDOK}, &boxes);
    // Cancelling in Edit Filter still gives FLT_OK, unlike cancelling Add filter itself.
    EXPECT_EQ(result, FLT_OK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Filter text is not specified.");
    EXPECT_EQ(Filter_GetCount(global.list), 1);
    EXPECT_EQ(global.list->modified, 0);
    EXPECT_EQ(account.list->modified, 0);
    EXPECT_EQ(global.File(), "<3 1 1>:g\r\n");
    EXPECT_EQ(account.File(), "<2 1 1>:a\r\n");
}

TEST(AddFilterDialog, LongAccountNameIsCutAndCancelReportsCancelled)
{
    std::string name(300, 'n');
    // The title is cut to 259 characters: the 13 of the prefix leave room for 246 of the 300 in
    // the name.
    std::string title = ("Add filter : " + name).substr(0, 259);
    FileList account("", name.c_str());
    uint32_t result = RunModal([&] { return Block(account.list, "f", "t", "s"); },
                               [&] {
                                   HWND d = WaitDialog(title.c_str());
                                   ASSERT_NE(d, nullptr);
                                   Click(d, IDC_ADD_CANCEL);
                                   EXPECT_TRUE(WaitClosed(d));
                               });
    EXPECT_EQ(result, FLT_ERR_CANCELLED);
}

// Add filter still lets the user choose and press OK on a read-only list; the block comes in Edit
// Filter, where the text and the confirm button are disabled.
TEST(AddFilterDialog, ReadOnlyListCanOnlyCancel)
{
    FileList account("<2 1 1>:a\r\n");
    account.MakeReadOnly();
    uint32_t result =
        RunModal([&] { return Block(account.list, "f", "t", "s"); },
                 [&] {
                     HWND d = WaitDialog("Add filter : Work");
                     ASSERT_NE(d, nullptr);
                     // No global list is registered here, so keeping the preselected choice would
                     // end in the error box instead of Edit Filter.
                     Click(d, IDC_ADD_ACCOUNT);
                     Click(d, IDC_ADD_SUBJECT);
                     ASSERT_TRUE(WaitUntil([&] { return Checked(d, IDC_ADD_SUBJECT); }));
                     Click(d, IDC_ADD_OK);
                     HWND e = WaitDialog("Edit Filter");
                     ASSERT_NE(e, nullptr);
                     EXPECT_EQ(ItemText(e, IDC_EDIT_TEXT), "s");
                     EXPECT_EQ(ComboSelection(e, IDC_EDIT_FIELD), 2);
                     EXPECT_FALSE(Enabled(e, IDC_EDIT_CONFIRM));
                     EXPECT_FALSE(Enabled(e, IDC_EDIT_TEXT));
                     EXPECT_TRUE(Enabled(e, IDC_EDIT_CANCEL));
                     Click(e, IDC_EDIT_CANCEL);
                     EXPECT_TRUE(WaitClosed(d));
                 });
    // Edit Filter was opened and left, so this is FLT_OK although nothing could be saved.
    EXPECT_EQ(result, FLT_OK);
    EXPECT_EQ(Filter_GetCount(account.list), 1);
    EXPECT_EQ(account.File(), "<2 1 1>:a\r\n");
}

}  // namespace
