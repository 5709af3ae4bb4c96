// The Filters dialog's platform-free half: the default word and its check boxes, the close
// step, the row texts, and what Filter_Modify does when no dialog can be created.
#include <gtest/gtest.h>

#include "dialogs/dialogs.h"
#include "testlists.h"

namespace {

TEST(FiltersDefaults, WordToBoxesAndBack)
{
    const struct {
        uint32_t word;
        int del, save, spam;
        uint32_t back;  // the word the same boxes give on close
    } table[] = {
        {0x00, 0, 0, 0, 0x00}, {0x93, 1, 1, 1, 0x93}, {0x10, 0, 0, 0, 0x00}, {0x02, 0, 0, 0, 0x00},
        {0x12, 0, 1, 0, 0x12}, {0x01, 1, 0, 0, 0x01}, {0x80, 0, 0, 1, 0x80}, {0x1FF, 1, 1, 1, 0x93},
    };
    for (const auto &c : table) {
        FiltersDefaults checks;
        FiltersDlg_ChecksFromWord(c.word, &checks);
        EXPECT_EQ(checks.del, c.del) << std::hex << c.word;
        EXPECT_EQ(checks.save, c.save) << std::hex << c.word;
        EXPECT_EQ(checks.spam, c.spam) << std::hex << c.word;
        EXPECT_EQ(FiltersDlg_WordFromChecks(&checks), c.back) << std::hex << c.word;
    }
}

TEST(FiltersDefaults, CloseStoresTheBoxesUnlessReadOnly)
{
    const struct {
        uint32_t word;
        int modified;
        FiltersDefaults checks;
        int readOnly;
        uint32_t wordAfter;
        int modifiedAfter;
    } table[] = {
        {0x93, 0, {1, 1, 1}, 0, 0x93, 0},  // unchanged: not marked
        {0x93, 1, {1, 1, 1}, 0, 0x93, 1},  // an earlier change stays marked
        {0x10, 0, {0, 0, 0}, 0, 0x00, 1},  // a lone Save bit is dropped
        {0x00, 0, {0, 1, 0}, 0, 0x12, 1},
        {0x00, 0, {1, 1, 1}, 0, 0x93, 1},
        // Read-only: looking at a list must not change or mark it.
        {0x10, 0, {0, 0, 0}, 1, 0x10, 0},
        {0x02, 0, {0, 0, 0}, 1, 0x02, 0},
        {0x01, 0, {0, 0, 0}, 1, 0x01, 0},
    };
    for (const auto &c : table) {
        FilterList list = {};
        list.defaultActions = c.word;
        list.modified = c.modified;
        FiltersDlg_CloseDefaults(&list, &c.checks, c.readOnly);
        EXPECT_EQ(list.defaultActions, c.wordAfter) << std::hex << c.word << " ro " << c.readOnly;
        EXPECT_EQ(list.modified, c.modifiedAfter) << std::hex << c.word << " ro " << c.readOnly;
    }
    FiltersDefaults none = {};
    FiltersDlg_CloseDefaults(nullptr, &none, 0);  // an absent list is left alone
}

TEST(FiltersRows, TextsOfARow)
{
    const struct {
        FilterRule rule;
        int32_t position;
        const char *label, *field, *condition, *text, *action;
    } table[] = {
        {{FIELD_FROM, COND_CONTAINS, 0x01, (char *)"spam@example.com"},
         0,
         "000",
         "From",
         "Contains",
         "spam@example.com",
         "Delete"},
        {{FIELD_SUBJECT, COND_EMPTY, 0x49, nullptr},
         2,
         "002",
         "Subject",
         "Empty",
         "",
         "Ignore & Show & Delete"},
        {{0, 9, 0, nullptr}, 999, "999", "", "", "", "None"},
        {{FIELD_HEADER, COND_ENDS_WITH, 0x80000000u, (char *)"x"},
         1000,
         "1000",
         "Header",
         "Ends with",
         "x",
         "No Action"},
        {{FIELD_TO, COND_CONTAINS_ANY, 0x10, (char *)"a b"},
         -1,
         "new",
         "To",
         "Contains any",
         "a b",
         "Save"},
    };
    for (const auto &c : table) {
        FilterRowTexts row;
        FiltersDlg_RowTexts(&c.rule, c.position, &row);
        EXPECT_STREQ(row.label, c.label);
        EXPECT_STREQ(row.field, c.field) << c.label;
        EXPECT_STREQ(row.condition, c.condition) << c.label;
        EXPECT_STREQ(row.text, c.text) << c.label;
        EXPECT_STREQ(row.action, c.action) << c.label;
    }
}

// Without a dialog (natively always; in this test program under Wine too, where the library's
// module is not loaded under its name) Filter_Modify reports the platform's failure and writes
// nothing; an absent list opens nothing.
TEST(FilterModify, WithoutADialogNothingIsCommitted)
{
    EXPECT_EQ(Filter_Modify(nullptr, nullptr), FLT_ERR_NOLIST);
    FileList f("All=0x1\r\n<2 1 1>:spam\r\n");
    ASSERT_NE(f.list, nullptr);
    f.list->defaultActions = 0x93;
    f.list->modified = 1;
    EXPECT_EQ(Filter_Modify(f.list, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(f.list->modified, 1);
    EXPECT_EQ(ReadAll(f.path), "All=0x1\r\n<2 1 1>:spam\r\n");
}

}  // namespace
