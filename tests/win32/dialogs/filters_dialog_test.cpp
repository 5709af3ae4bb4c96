// The Filters dialog for real: Filter_Modify opens it on the main thread while the driver reads
// its rows and check boxes, adds, edits and deletes rules, answers the confirmations and closes
// it; afterwards the list, its file and its registry key show what the dialog did.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include "driver.h"
#include "fixture.h"

namespace {

using Strings = std::vector<std::string>;

Strings Row(HWND list, int row)
{
    Strings cells;
    for (int column = 0; column < 5; column++)
        cells.push_back(Cell(list, row, column));
    return cells;
}

bool BoxGone()
{
    return !FindWindowA("#32770", "Error") && !FindWindowA("#32770", "Confirmation");
}

// Opens the list's Filters dialog (Filter_Modify without an owner) and hands the dialog titled
// title to drive once it is up; answers and boxes as for RunModal.
uint32_t DriveFilters(FileList &t, const char *title, const std::function<void(HWND d)> &drive,
                      std::vector<int> answers = {}, std::vector<SeenBox> *boxes = nullptr)
{
    return RunModal([&] { return Filter_Modify(t.list, nullptr); },
                    [&] {
                        HWND d = WaitDialog(title);
                        ASSERT_NE(d, nullptr);
                        drive(d);
                    },
                    answers, boxes);
}

TEST(FiltersDialog, ShowsTheListAndCommitsItsChanges)
{
    FileList t("All=0x93\r\n<2 1 1>:spam@example.com\r\n<3 5 49>:cheap pills\r\n<1 7 8>:\r\n",
               "Work", "Software\\rulesift-tests\\filters-dialog");
    std::vector<SeenBox> boxes;
    uint32_t result = DriveFilters(
        t, "Filters : Work",
        [&](HWND d) {
            HWND lv = GetDlgItem(d, IDC_FILTERS_LIST);
            EXPECT_EQ(Column(lv, 0), (Strings{"000", "001", "002"}));
            EXPECT_EQ(Row(lv, 0),
                      (Strings{"000", "From", "Contains", "spam@example.com", "Delete"}));
            EXPECT_EQ(Row(lv, 1), (Strings{"001", "Subject", "Contains any", "cheap pills",
                                           "Ignore & Show & Delete"}));
            EXPECT_EQ(Row(lv, 2), (Strings{"002", "To", "Empty", "", "Show"}));
            EXPECT_EQ((Strings{Heading(lv, 0), Heading(lv, 1), Heading(lv, 2), Heading(lv, 3),
                               Heading(lv, 4)}),
                      (Strings{"", "Field", "Condition", "Contains", "Action"}));
            EXPECT_EQ(SendMessageA(lv, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & 0xA1, 0xA1);
            EXPECT_TRUE(Checked(d, IDC_FILTERS_DELETE));
            EXPECT_TRUE(Checked(d, IDC_FILTERS_SAVE));
            EXPECT_TRUE(Checked(d, IDC_FILTERS_SPAM));
            EXPECT_FALSE(Visible(d, IDC_FILTERS_READONLY_NOTE));
            EXPECT_TRUE(Enabled(d, IDC_FILTERS_ADD));
            SavePicture(d, "filters");

            // Delete the middle rule: the other rows keep their labels.
            SelectRows(lv, {1});
            Click(d, IDC_FILTERS_REMOVE);
            ASSERT_TRUE(WaitUntil([&] { return RowCount(lv) == 2; }));
            EXPECT_EQ(Column(lv, 0), (Strings{"000", "002"}));

            // Add a rule; Save without a field is refused first.
            Click(d, IDC_FILTERS_ADD);
            HWND e = WaitDialog("Edit Filter");
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(ComboCount(e, IDC_EDIT_FIELD), 5);
            EXPECT_EQ(ComboEntry(e, IDC_EDIT_FIELD, 4), "Message");
            EXPECT_EQ(ComboCount(e, IDC_EDIT_CONDITION), 8);
            EXPECT_EQ(ComboEntry(e, IDC_EDIT_CONDITION, 5), "Doesn't contain any");
            EXPECT_EQ(ComboSelection(e, IDC_EDIT_FIELD), -1);
            EXPECT_EQ(ComboSelection(e, IDC_EDIT_CONDITION), 0);
            EXPECT_TRUE(Enabled(e, IDC_EDIT_TEXT));
            EXPECT_EQ(ItemText(e, IDC_EDIT_TEXT), "");
            for (int id : {IDC_EDIT_SHOW, IDC_EDIT_RETRIEVE, IDC_EDIT_SAVE, IDC_EDIT_DELETE,
                           IDC_EDIT_RETURN_ERROR, IDC_EDIT_NO_NOTIFY})
                EXPECT_FALSE(Checked(e, id)) << id;
            EXPECT_FALSE(Enabled(e, IDC_EDIT_RETRIEVE));
            EXPECT_TRUE(Checked(e, IDC_EDIT_SPAM_DEFAULT));
            for (int id : {IDC_EDIT_SPAM_LABEL, IDC_EDIT_SPAM_DEFAULT, IDC_EDIT_SPAM_ALWAYS,
                           IDC_EDIT_SPAM_NEVER})
                EXPECT_FALSE(Enabled(e, id)) << id;
            Click(e, IDC_EDIT_CONFIRM);
            ASSERT_TRUE(WaitUntil([] { return BoxCount() == 2 && BoxGone(); }));
            ASSERT_TRUE(IsWindow(e)) << "a refused Save keeps the dialog open";

            SelectCombo(e, IDC_EDIT_FIELD, 1);
            Type(e, IDC_EDIT_TEXT, "x@example.com");
            Click(e, IDC_EDIT_DELETE);
            ASSERT_TRUE(WaitUntil([&] { return Enabled(e, IDC_EDIT_SPAM_ALWAYS); }));
            EXPECT_TRUE(Enabled(e, IDC_EDIT_SPAM_LABEL));
            Click(e, IDC_EDIT_SPAM_ALWAYS);
            ASSERT_TRUE(WaitUntil([&] { return Checked(e, IDC_EDIT_SPAM_ALWAYS); }));
            EXPECT_FALSE(Checked(e, IDC_EDIT_SPAM_DEFAULT));
            // Show then on: Retrieve becomes usable; off again, it is disabled once more.
            Click(e, IDC_EDIT_SHOW);
            ASSERT_TRUE(WaitUntil([&] { return Enabled(e, IDC_EDIT_RETRIEVE); }));
            Click(e, IDC_EDIT_RETRIEVE);
            Click(e, IDC_EDIT_SHOW);
            ASSERT_TRUE(WaitUntil([&] { return !Enabled(e, IDC_EDIT_RETRIEVE); }));
            EXPECT_TRUE(Checked(e, IDC_EDIT_RETRIEVE)) << "a disabled Retrieve keeps its mark";
            SavePicture(e, "edit-filter");
            Click(e, IDC_EDIT_CONFIRM);
            ASSERT_TRUE(WaitClosed(e));

            ASSERT_TRUE(WaitUntil([&] { return RowCount(lv) == 3; }));
            EXPECT_EQ(Row(lv, 2), (Strings{"new", "From", "Contains", "x@example.com", "Delete"}));
            EXPECT_EQ(RowState(lv, 2), (UINT)(LVIS_SELECTED | LVIS_FOCUSED));
            EXPECT_EQ(RowState(lv, 0), 0u);
            EXPECT_EQ(RowState(lv, 1), 0u);
            EXPECT_EQ(FocusOf(d), lv);

            Click(d, IDC_FILTERS_DELETE);
            ASSERT_TRUE(WaitUntil([&] { return !Checked(d, IDC_FILTERS_DELETE); }));
            Click(d, IDC_FILTERS_CLOSE);
        },
        {IDYES, IDOK}, &boxes);

    EXPECT_EQ(result, FLT_OK);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Confirmation");
    EXPECT_EQ(boxes[0].text, "Are you sure you want to delete this filter?");
    EXPECT_EQ(boxes[1].caption, "Error");
    EXPECT_EQ(boxes[1].text, "A part of the message header is not specified.\n");

    ASSERT_EQ(Filter_GetCount(t.list), 3);
    FilterRule *added = RuleAt(t.list, 2);
    EXPECT_EQ(added->field, FIELD_FROM);
    EXPECT_EQ(added->condition, COND_CONTAINS);
    EXPECT_EQ(added->actions, 0x81u);
    EXPECT_STREQ(added->text, "x@example.com");
    EXPECT_EQ(t.list->defaultActions, 0x92u);
    EXPECT_EQ(t.list->modified, 0);
    EXPECT_EQ(t.File(), "All=0x92\r\n<2 1 1>:spam@example.com\r\n<1 7 8>:\r\n"
                        "<2 1 81>:x@example.com\r\n");
    EXPECT_EQ(t.RegDefaults(), 0x92u);
    EXPECT_EQ(t.RegRule(0), "<2 1 1>:spam@example.com");
    EXPECT_EQ(t.RegRule(2), "<2 1 81>:x@example.com");
}

// Close, Esc and the close box all run the close step, which stores the boxes' word.
TEST(FiltersDialog, EveryWayOfClosingStoresTheDefaults)
{
    enum Way { CLOSE_BUTTON, ESCAPE, CLOSE_BOX };
    const struct {
        Way way;
        std::vector<int> clicks;
        const char *file;
    } table[] = {
        {CLOSE_BUTTON, {}, "All=0x0\r\n"},  // a lone 0x10 is not shown, so it is dropped
        {ESCAPE, {IDC_FILTERS_SAVE}, "All=0x12\r\n"},
        {CLOSE_BOX, {IDC_FILTERS_SAVE, IDC_FILTERS_DELETE, IDC_FILTERS_SPAM}, "All=0x93\r\n"},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.file);
        FileList t("All=0x10\r\n", nullptr);
        uint32_t result = DriveFilters(t, "Filters", [&](HWND d) {
            EXPECT_EQ(RowCount(GetDlgItem(d, IDC_FILTERS_LIST)), 0);
            EXPECT_FALSE(Checked(d, IDC_FILTERS_SAVE));
            for (int id : c.clicks) {
                Click(d, id);
                ASSERT_TRUE(WaitUntil([&] { return Checked(d, id); }));
            }
            if (c.way == CLOSE_BUTTON)
                Click(d, IDC_FILTERS_CLOSE);
            else if (c.way == ESCAPE)
                PressEscape(d);
            else
                PressCloseBox(d);
        });
        EXPECT_EQ(result, FLT_OK);
        EXPECT_EQ(t.File(), c.file);
        EXPECT_EQ(t.list->modified, 0);
    }
}

// A list whose file is read-only can be browsed and its rules opened, and looking at it changes
// nothing: not even a default word that the boxes cannot show.
TEST(FiltersDialog, ReadOnlyListIsOnlyShown)
{
    const std::string contents = "All=0x10\r\n<2 1 1>:spam\r\n<3 1 8>:news\r\n";
    FileList t(contents);
    t.MakeReadOnly();
    uint32_t result = DriveFilters(t, "Filters : Work", [&](HWND d) {
        HWND lv = GetDlgItem(d, IDC_FILTERS_LIST);
        EXPECT_TRUE(Visible(d, IDC_FILTERS_READONLY_NOTE));
        for (int id : {IDC_FILTERS_READONLY_NOTE, IDC_FILTERS_LIST, IDC_FILTERS_CLOSE})
            EXPECT_TRUE(Enabled(d, id)) << id;
        for (int id : {IDC_FILTERS_DEFAULT_GROUP, IDC_FILTERS_SAVE, IDC_FILTERS_DELETE,
                       IDC_FILTERS_SPAM, IDC_FILTERS_ADD, IDC_FILTERS_EDIT, IDC_FILTERS_REMOVE,
                       IDC_FILTERS_REMOVE_ALL, IDC_FILTERS_LINE})
            EXPECT_FALSE(Enabled(d, id)) << id;
        EXPECT_EQ(Column(lv, 0), (Strings{"000", "001"}));
        SavePicture(d, "filters-readonly");

        SelectRows(lv, {1});
        DoubleClickRow(lv, 1);
        HWND e = WaitDialog("Edit Filter");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ItemText(e, IDC_EDIT_TEXT), "news");
        EXPECT_EQ(ComboSelection(e, IDC_EDIT_FIELD), 2);
        EXPECT_TRUE(Checked(e, IDC_EDIT_SHOW));
        EXPECT_TRUE(Enabled(e, IDC_EDIT_CANCEL));
        for (int id : {IDC_EDIT_FIELD, IDC_EDIT_CONDITION, IDC_EDIT_TEXT, IDC_EDIT_SHOW,
                       IDC_EDIT_RETRIEVE, IDC_EDIT_SAVE, IDC_EDIT_DELETE, IDC_EDIT_SPAM_DEFAULT,
                       IDC_EDIT_RETURN_ERROR, IDC_EDIT_NO_NOTIFY, IDC_EDIT_CONFIRM})
            EXPECT_FALSE(Enabled(e, id)) << id;
        Click(e, IDC_EDIT_CANCEL);
        ASSERT_TRUE(WaitClosed(e));
        EXPECT_TRUE(RowState(lv, 1) & LVIS_SELECTED);
        Click(d, IDC_FILTERS_CLOSE);
    });
    EXPECT_EQ(result, FLT_OK);
    EXPECT_EQ(t.list->defaultActions, 0x10u);
    EXPECT_EQ(t.list->modified, 0);
    EXPECT_EQ(t.File(), contents);
}

// Commands act on the first selected row; a cancelled edit leaves the row as it was.
TEST(FiltersDialog, EditAndDeleteActOnTheFirstSelectedRow)
{
    FileList t("All=0x1\r\n<2 1 1>:a\r\n<2 1 1>:b\r\n<2 1 1>:c\r\n");
    std::vector<SeenBox> boxes;
    uint32_t result = DriveFilters(
        t, "Filters : Work",
        [&](HWND d) {
            HWND lv = GetDlgItem(d, IDC_FILTERS_LIST);

            SelectRows(lv, {1});
            DoubleClickRow(lv, 1);
            HWND e = WaitDialog("Edit Filter");
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(ItemText(e, IDC_EDIT_TEXT), "b");
            Type(e, IDC_EDIT_TEXT, "changed");
            Click(e, IDC_EDIT_CANCEL);
            ASSERT_TRUE(WaitClosed(e));
            EXPECT_EQ(Row(lv, 1), (Strings{"001", "From", "Contains", "b", "Delete"}));
            EXPECT_EQ(RowState(lv, 1), (UINT)(LVIS_SELECTED | LVIS_FOCUSED));

            SelectRows(lv, {0, 2});
            Click(d, IDC_FILTERS_EDIT);
            e = WaitDialog("Edit Filter");
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(ItemText(e, IDC_EDIT_TEXT), "a");
            SelectCombo(e, IDC_EDIT_CONDITION, 6);
            ASSERT_TRUE(WaitUntil([&] { return !Enabled(e, IDC_EDIT_TEXT); }));
            Click(e, IDC_EDIT_CONFIRM);
            ASSERT_TRUE(WaitClosed(e));
            EXPECT_EQ(Row(lv, 0), (Strings{"000", "From", "Empty", "", "Delete"}));
            EXPECT_EQ(RuleAt(t.list, 0)->text, nullptr) << "the old text is dropped";
            // The edit leaves the focus on the list view, not on the button that opened it.
            ASSERT_TRUE(WaitUntil([&] { return FocusOf(d) == lv; }));
            EXPECT_EQ(RowState(lv, 0), (UINT)(LVIS_SELECTED | LVIS_FOCUSED));

            SelectRows(lv, {0, 2});
            Click(d, IDC_FILTERS_REMOVE);  // answered No
            ASSERT_TRUE(WaitUntil([] { return BoxCount() == 1 && BoxGone(); }));
            EXPECT_EQ(RowCount(lv), 3);
            Click(d, IDC_FILTERS_REMOVE);  // answered Yes
            ASSERT_TRUE(WaitUntil([&] { return RowCount(lv) == 2; }));
            EXPECT_EQ(Column(lv, 3), (Strings{"b", "c"}));

            Click(d, IDC_FILTERS_REMOVE_ALL);
            ASSERT_TRUE(WaitUntil([&] { return RowCount(lv) == 0; }));
            EXPECT_TRUE(Checked(d, IDC_FILTERS_DELETE));
            Click(d, IDC_FILTERS_CLOSE);
        },
        {IDNO, IDYES, IDYES}, &boxes);
    EXPECT_EQ(result, FLT_OK);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].caption, "Confirmation");
    EXPECT_EQ(boxes[2].text,
              "Are you sure you want to delete all filters?\nThis operation cannot be undone.");
    EXPECT_EQ(Filter_GetCount(t.list), 0);
    EXPECT_EQ(t.list->defaultActions, 0x1u);
    EXPECT_EQ(t.File(), "All=0x1\r\n");
}

// Nothing changed (a cancelled Add included): the file is not written again.
TEST(FiltersDialog, CancelledAddWritesNothing)
{
    const std::string contents = "All=0x93\n<2 1 1>:keep\n";  // bare LF: a rewrite would show
    FileList t(contents);
    uint32_t result = DriveFilters(t, "Filters : Work", [&](HWND d) {
        Click(d, IDC_FILTERS_ADD);
        HWND e = WaitDialog("Edit Filter");
        ASSERT_NE(e, nullptr);
        Click(e, IDC_EDIT_CANCEL);
        ASSERT_TRUE(WaitClosed(e));
        EXPECT_EQ(RowCount(GetDlgItem(d, IDC_FILTERS_LIST)), 1);
        Click(d, IDC_FILTERS_CLOSE);
    });
    EXPECT_EQ(result, FLT_OK);
    EXPECT_EQ(t.list->modified, 0);
    EXPECT_EQ(t.list->defaultActions, 0x93u);
    EXPECT_EQ(t.File(), contents);
}

}  // namespace

namespace {

// Without a list there is nothing to show: the call returns at once (else the driver's clean-up
// finds the dialog and reports it).
TEST(FiltersDialog, AbsentListOpensNothing)
{
    EXPECT_EQ(RunModal([] { return Filter_Modify(nullptr, nullptr); }, [] {}), FLT_ERR_NOLIST);
}

// An owner that is not a window: no dialog can be created, which is reported as such and not as
// a commit's success; nothing is written.
TEST(FiltersDialog, OwnerThatIsNoWindowIsAFailureNotSuccess)
{
    FileList t("All=0x1\r\n<2 1 1>:spam\r\n", "Work", "Software\\rulesift-tests\\bad-owner");
    t.list->modified = 1;
    std::string before = t.File();
    EXPECT_EQ(RunModal([&] { return Filter_Modify(t.list, (void *)(intptr_t)0x7FFF0); }, [] {}),
              0xFFFFFFFFu);
    EXPECT_EQ(t.list->modified, 1);
    EXPECT_EQ(t.File(), before);
}

}  // namespace
