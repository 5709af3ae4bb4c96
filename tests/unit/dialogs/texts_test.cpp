// The string table and the display texts built from it. Natively the texts come from the table
// compiled into the library; under Wine from the string table of the built rulesift.dll, so the
// same expectations hold the resource script to the same texts.
#include <gtest/gtest.h>

#include <string>

#include "dialogs/dialogs.h"
#include "string_table.h"

#ifdef _WIN32
namespace {
// Loads the built DLL for its resources only: the module is not registered under its name, so
// no export of this program finds it and opens a dialog.
class DllStrings : public ::testing::Environment {
public:
    void SetUp() override
    {
        moduleInstance = LoadLibraryExA("rulesift.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(moduleInstance, nullptr) << "rulesift.dll must be built beside this program";
    }
};
::testing::Environment *const dllStrings = ::testing::AddGlobalTestEnvironment(new DllStrings);
}  // namespace
#endif

namespace {

std::string Load(uint32_t id, int size = DLG_TEXT_SIZE)
{
    char buf[DLG_TEXT_SIZE];
    int len = Dlg_LoadString(id, buf, size);
    EXPECT_EQ(len, (int)std::string(buf).size()) << id;
    return buf;
}

TEST(StringTable, EveryIdHasItsText)
{
    for (const auto &entry : kExpectedStrings)
        EXPECT_EQ(Load(entry.id), entry.text) << entry.id;
}

TEST(StringTable, MissingIdsAreEmptyAndLongTextsAreCut)
{
    for (uint32_t id : kMissingStrings)
        EXPECT_EQ(Load(id), "") << id;
    EXPECT_EQ(Load(0x10000u + 10000u), "") << "ids are 16 bits wide";
    EXPECT_EQ(Load(10000, 4), "Fie");
    EXPECT_EQ(Load(10000, 1), "");
}

TEST(DisplayText, FieldAndConditionCodes)
{
    const struct {
        uint32_t code;
        const char *field;
        const char *condition;
    } table[] = {
        {0, "", ""},
        {1, "To", "Contains"},
        {4, "Header", "Ends with"},
        {5, "Message", "Contains any"},
        {6, "", "Doesn't contain any"},
        {7, "", "Empty"},
        {8, "", "Contains ALL"},
        {9, "", ""},
        {50, "", ""},  // 10200 + 50 is a condition's string: must not show
        {0xFFFFFFFFu, "", ""},
    };
    char buf[DLG_TEXT_SIZE];
    for (const auto &c : table) {
        EXPECT_EQ(Dlg_FieldText(c.code, buf), 0u);
        EXPECT_STREQ(buf, c.field) << c.code;
        EXPECT_EQ(Dlg_ConditionText(c.code, buf), 0u);
        EXPECT_STREQ(buf, c.condition) << c.code;
    }
}

TEST(DisplayText, ActionWords)
{
    const struct {
        uint32_t word;
        const char *text;
    } table[] = {
        {0, "None"},
        {0x80000000u, "No Action"},
        {0x01, "Delete"},
        {0x49, "Ignore & Show & Delete"},
        {0x7B, "Ignore & Show & Save & Delete & Return"},
        {0x0A, "Show"},
        {0x02, ""},
        {0x80, ""},
        {0x180, ""},
        {0x80000008u, "Show"},
        {0x31, "Save & Delete & Return"},
        {0xFFFFFFFFu, "Ignore & Show & Save & Delete & Return"},
    };
    char buf[DLG_TEXT_SIZE];
    for (const auto &c : table) {
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(Dlg_ActionText(c.word, buf), 0u);
        EXPECT_STREQ(buf, c.text) << std::hex << c.word;
    }
}

TEST(DisplayText, AccountNameInTitle)
{
    char title[DLG_TEXT_SIZE] = "Add filter";
    Dlg_AppendAccountName(title, "Work");
    EXPECT_STREQ(title, "Add filter : Work");

    char same[DLG_TEXT_SIZE] = "Filters";
    Dlg_AppendAccountName(same, nullptr);
    EXPECT_STREQ(same, "Filters");

    std::string name(300, 'n');
    char cut[DLG_TEXT_SIZE] = "Add filter";
    Dlg_AppendAccountName(cut, name.c_str());
    EXPECT_EQ(std::string(cut), ("Add filter : " + name).substr(0, 259));

    // A title that already fills the buffer stays whole and terminated.
    char full[DLG_TEXT_SIZE];
    memset(full, 't', sizeof full - 1);
    full[sizeof full - 1] = '\0';
    Dlg_AppendAccountName(full, "Work");
    EXPECT_EQ(std::string(full), std::string(259, 't'));
}

}  // namespace
