// The tool's own tables, called directly: the text of every result code the library declares,
// and the action word that every action name makes in a rule.
#include "filterlists/filterlists.h"

#include "rulesift.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Every result code that the public header defines, by name.
std::vector<std::pair<std::string, uint32_t>> DeclaredResultCodes()
{
    std::ifstream in(std::string(CLI_SOURCE) + "/include/rulesift.h");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::pair<std::string, uint32_t>> codes;
    const std::regex define(R"(#define (FLT_\w+) +0x([0-9A-Fa-f]{8})u)");
    std::string s = text.str();
    for (std::sregex_iterator it(s.begin(), s.end(), define), end; it != end; ++it)
        codes.emplace_back((*it)[1], (uint32_t)std::stoul((*it)[2], nullptr, 16));
    return codes;
}

TEST(ResultTexts, EveryDeclaredCodeHasItsOwnText)
{
    std::vector<std::pair<std::string, uint32_t>> codes = DeclaredResultCodes();
    ASSERT_GE(codes.size(), 9u);
    std::set<std::string> texts;
    for (const auto &code : codes) {
        SCOPED_TRACE(code.first);
        std::string text = ResultText(code.second);
        EXPECT_EQ(text.find("result 0x"), std::string::npos) << text;
        EXPECT_TRUE(texts.insert(text).second) << text;
    }
    EXPECT_EQ(ResultText(FLT_ERR_NOLIST), "no list");
    EXPECT_EQ(ResultText(0xF0000002u), "result 0xf0000002");
}

// The message of the CliError that body throws, or "" when it throws none.
template <typename Body>
std::string FailureOf(Body body)
{
    try {
        body();
    } catch (const CliError &e) {
        return e.message;
    }
    return "";
}

// Every action name, alone and combined, gives the word the Edit Filter dialog saves for the
// same boxes; none, None and No Action all give No Action (the whole word), never 0. The names
// the parser knows are all in the table.
TEST(ActionNames, EveryNameMakesTheWordTheDialogSaves)
{
    struct Case {
        std::vector<std::string> names;
        uint32_t word;
    };
    const Case cases[] = {
        {{"Delete"}, ACT_DELETE},
        {{"Show"}, ACT_SHOW},
        {{"Show & Retrieve"}, ACT_SHOW | ACT_RETRIEVE},
        {{"Save"}, ACT_SAVE},
        {{"Return"}, ACT_RETURN_ERROR},
        {{"Ignore"}, ACT_NO_NOTIFY},
        {{"Delete", "SPAM folder"}, ACT_DELETE | ACT_SPAM_FOLDER},
        {{"delete + No SPAM folder"}, ACT_DELETE | ACT_NO_SPAM_FOLDER},
        {{"delete,spam"}, ACT_DELETE | ACT_SPAM_FOLDER},
        {{"Delete & nospam"}, ACT_DELETE | ACT_NO_SPAM_FOLDER},
        {{"No Action"}, ACT_NO_ACTION},
        {{"no-action"}, ACT_NO_ACTION},
        {{"None"}, ACT_NO_ACTION},
        {{}, ACT_NO_ACTION},
        {{"0"}, ACT_NO_ACTION},
        {{"0x21"}, ACT_DELETE | ACT_RETURN_ERROR},
        {{"Delete & Return & Ignore & Save"},
         ACT_DELETE | ACT_RETURN_ERROR | ACT_NO_NOTIFY | ACT_SAVE},
    };
    std::set<std::string> covered;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.empty() ? "(none)" : c.names[0]);
        for (uint32_t field : {FIELD_FROM, FIELD_HEADER}) {
            EditFilterValues v{};
            EXPECT_EQ(FailureOf([&] { v = SavedRuleValues(field, COND_CONTAINS, c.names); }), "");
            EXPECT_EQ(v.actions, c.word);
            EXPECT_EQ(v.field, field);
            EXPECT_EQ(v.condition, COND_CONTAINS);
        }
        for (const std::string &n : c.names)
            covered.insert(n);
    }
    // The names an unknown one is told about are each a row above.
    std::string message = FailureOf([] { ParseActionNames({"Explode"}); });
    ASSERT_EQ(message.find("unknown action \"Explode\" (known: "), 0u) << message;
    std::string known = message.substr(message.find(": ") + 2);
    known = known.substr(0, known.size() - 1);
    for (size_t at = 0; at < known.size();) {
        size_t end = known.find(", ", at);
        std::string name = known.substr(at, end == std::string::npos ? end : end - at);
        bool found = false;
        for (const std::string &n : covered)
            found = found || n.find(name) != std::string::npos;
        EXPECT_TRUE(found) << name;
        at = end == std::string::npos ? known.size() : end + 2;
    }
}

// Words the dialog cannot make, and rules on Message (which never match), are refused wherever
// a rule is made.
TEST(ActionNames, WordsTheDialogCannotMakeAreRefused)
{
    const std::pair<std::vector<std::string>, const char *> cases[] = {
        {{"Retrieve"}, "Retrieve needs Show"},
        {{"Save & SPAM folder"}, "the SPAM folder choice needs Delete"},
        {{"Delete & spam & nospam"}, "SPAM folder and No SPAM folder exclude each other"},
        {{"Delete & No Action"}, "No Action cannot be combined with other actions"},
        {{"0x200"}, "the action word 0x00000200 holds bits that no rule can carry"},
        {{"Explode"}, "unknown action \"Explode\""},
    };
    EXPECT_EQ(FailureOf([] {
                  SavedRuleValues(FIELD_MESSAGE, COND_CONTAINS, {"Delete"});
              }).find("a rule on Message never matches"),
              0u);
    for (const auto &c : cases) {
        std::string message =
            FailureOf([&] { SavedRuleValues(FIELD_FROM, COND_CONTAINS, c.first); });
        EXPECT_EQ(message.find(c.second), 0u) << message;
    }
}

}  // namespace
