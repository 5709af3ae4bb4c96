// The tool's own tables, called directly: the text of every result code the library declares.
#include "filterlists/filterlists.h"

#include "rulesift.h"

#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
