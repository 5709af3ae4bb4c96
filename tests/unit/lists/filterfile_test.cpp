// The filter file: the rule line both ways, the loader's leniency and its whole long lines, the
// atomic writer (faults part-way, read-only files, links, permission bits), the writability
// test, and the exports Filter_Export and Filter_Reload.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base.h"
#include "testlists.h"
#include "support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Formats one rule through a buffer large enough for the short texts used here. The returned
// length is the full line length, which equals strlen only when nothing was cut. The cast is
// needed because FilterRule holds a non-const text pointer.
std::string FormatLine(const RuleValues &v)
{
    FilterRule rule{v.field, v.condition, v.actions, const_cast<char *>(v.text)};
    char buf[256];
    size_t length = FilterRule_FormatLine(&rule, buf, sizeof buf);
    EXPECT_EQ(length, strlen(buf));
    return buf;
}

// Loads bytes written to a fresh file into a fresh list.
struct Loaded {
    uint32_t result;
    uint32_t defaults;
    std::vector<std::string> rules;
};

// The results are copied out because the list and its folder are gone when the function returns.
// The list starts without rules, so loading into it must not mark it as modified.
Loaded LoadBytes(const std::string &bytes)
{
    TempDir dir;
    WriteAll(dir.file("f.flt"), bytes);
    ListGuard g{FilterList_Create()};
    Loaded out;
    out.result = FilterList_LoadFile(g.list, dir.file("f.flt").c_str());
    out.defaults = g.list->defaultActions;
    out.rules = Lines(g.list);
    EXPECT_EQ(g.list->modified, 0);
    return out;
}

// Names in a folder, to see that no temporary file stays behind.
std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make the comparisons
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

// One rule with a text and one Empty rule without, plus an action word using the top bit. Many
// tests below also use it as the old contents that a failed write must leave in place.
const char kBasicFile[] = "All=0x13\r\n<1 1 1>:abc\r\n<2 7 80000000>:\r\n";

TEST(RuleLine, FormatsLowerCaseHexWithoutPadding)
{
    struct Case {
        RuleValues rule;
        const char *line;
    };
    // A null text and an empty one both give a line that ends after the colon. In the last row
    // each CR and each LF becomes one blank, so the CR LF after a turns into two.
    const Case cases[] = {
        {{3, 5, 0x21, "lottery,winner"}, "<3 5 21>:lottery,winner"},
        {{2, 7, 0x80000000, nullptr}, "<2 7 80000000>:"},
        {{0, 1, 0, ""}, "<0 1 0>:"},
        {{0xffffffff, 0xabcdef01, 0xffffffff, "x"}, "<ffffffff abcdef01 ffffffff>:x"},
        {{4, 1, 8, "X-Spam: yes <a>"}, "<4 1 8>:X-Spam: yes <a>"},
        // A line end in a text would split the line and make its tail a line of its own.
        {{3, 1, 1, "a\r\nAll=0x1\nb\rc"}, "<3 1 1>:a  All=0x1 b c"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatLine(c.rule), c.line);
    // One opening bracket, three numbers of eight digits, two blanks and the closing two
    // characters: 1 + 24 + 2 + 2 = 29.
    EXPECT_EQ(strlen("<ffffffff ffffffff ffffffff>:"), (size_t)RULE_LINE_FIXED_MAX);
}

TEST(RuleLine, FormatIntoSmallBuffersCutsAndReportsTheFullLength)
{
    FilterRule rule{1, 1, 1, const_cast<char *>("abcdef")};
    char buf[8];
    memset(buf, 'Z', sizeof buf);
    // The whole line, <1 1 1>:abcdef, has 14 characters. A size of 6 leaves room for five of them
    // and the terminator, and the byte behind the given size keeps its Z.
    EXPECT_EQ(FilterRule_FormatLine(&rule, buf, 6), 14u);
    EXPECT_STREQ(buf, "<1 1 ");
    EXPECT_EQ(buf[6], 'Z');
    EXPECT_EQ(FilterRule_FormatLine(&rule, buf, 1), 14u);
    EXPECT_STREQ(buf, "");
    buf[0] = 'Z';
    // A size of 0 allows not even a terminator, so the buffer stays untouched while the full
    // length is still returned.
    EXPECT_EQ(FilterRule_FormatLine(&rule, buf, 0), 14u);
    EXPECT_EQ(buf[0], 'Z');
}

TEST(RuleLine, ParsesAsTheScanFormatDoes)
{
    struct Case {
        const char *line;
        const char *rule;
    };  // rule: none when the line is dropped
    // Numbers are hexadecimal with or without 0x: 0X1F is 31, and 123456789 keeps its low 32 bits,
    // 0x23456789, which is 591751049 in decimal. Exactly one character may stand between the third
    // number and the colon, which is why a blank after the bracket drops the line.
    const Case cases[] = {
        {"<1 1 1>:abc", "<1|1|1>'abc'"},
        {"< 0x1 1 1>:abc", "<1|1|1>'abc'"},
        {"<0X1F\t 0x2  3>:abc", "<31|2|3>'abc'"},
        {"<1 1 1>:a:b>c<d", "<1|1|1>'a:b>c<d'"},
        {"<4 1 8>:X-Spam: yes", "<4|1|8>'X-Spam: yes'"},
        {"<1 7 1>:", "<1|7|1>none"},  // an Empty rule needs no text
        {"<1 7 1>:x", "<1|7|1>'x'"},
        {"<6 9 1>:abc", "<6|9|1>'abc'"},              // outside the tables: kept, never matches
        {"<1 1 1x:abc", "<1|1|1>'abc'"},              // any character may stand before the colon
        {"<1 1 1::abc", "<1|1|1>':abc'"},             // the text starts after the first colon
        {"<-1 +2 1>:t", "<4294967295|2|1>'t'"},       // signs as the scan format takes them
        {"<123456789 1 1>:t", "<591751049|1|1>'t'"},  // the lowest 32 bits of a longer number
        {"<1 1 1>:", nullptr},
        {"<1 1 1> :abc", nullptr},  // c2 is a blank
        {"<1 7 1>", nullptr},
        {"<1 7 1>\xff", nullptr},
        {"<1 1>:abc", nullptr},
        {"<1 1 g>:abc", nullptr},
        {"<0x 1 1>:abc", nullptr},  // "0x" without a digit: the number is 0, then x
        {"<", nullptr},
        {"", nullptr},
        {"1 1 1>:abc", nullptr},
        {" <1 1 1>:abc", nullptr},
        {"All=0x1", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ListGuard g{FilterList_Create()};
        // A dropped line also returns FLT_OK, so the list's contents are the only way to see here
        // whether the rule was taken.
        EXPECT_EQ(FilterList_ParseRuleLine(g.list, c.line), FLT_OK);
        std::vector<std::string> expected;
        if (c.rule)
            expected.push_back(c.rule);
        EXPECT_EQ(Lines(g.list), expected);
        EXPECT_EQ(g.list->modified, 0);
    }
    ListGuard g{FilterList_Create()};
    // A null line is accepted like an empty one and adds nothing.
    EXPECT_EQ(FilterList_ParseRuleLine(g.list, nullptr), FLT_OK);
    EXPECT_EQ(g.list->rules->count, 0);
}

// Each line as the loader takes it, with the reason it gives: the rule kept (or none), the
// defaults, and the number or byte the reason names.
TEST(FileLine, VerdictSaysWhatTheLoaderDidAndWhy)
{
    struct Case {
        const char *line;
        uint32_t reason;
        const char *rule;  // none: no rule stays
        uint32_t defaults;
        uint32_t number;
        char after;
    };
    // The default word is masked with 0x93 while verdict.number keeps the number as read: 0xff is
    // reported but 0x93 stored. A defaults line without a number still masks the current word, so
    // 0x7 becomes 0x3.
    const Case cases[] = {
        {"<1 1 1>:abc", LINE_RULE, "<1|1|1>'abc'", 0x7, 0, 0},
        {"<1 7 1>:", LINE_RULE, "<1|7|1>none", 0x7, 0, 0},
        {"<6 9 1>:abc", LINE_RULE, "<6|9|1>'abc'", 0x7, 0, 0},
        {"All=0xff", LINE_DEFAULTS, nullptr, 0x93, 0xff, 0},
        {"ALL= 10", LINE_DEFAULTS, nullptr, 0x10, 0x10, 0},
        {"All=", LINE_DEFAULTS_NO_NUMBER, nullptr, 0x3, 0, 0},
        {"All=zz", LINE_DEFAULTS_NO_NUMBER, nullptr, 0x3, 0, 0},
        {"all=0x1", LINE_NOT_A_RULE, nullptr, 0x7, 0, 0},
        {"", LINE_EMPTY, nullptr, 0x7, 0, 0},
        {"hello", LINE_NOT_A_RULE, nullptr, 0x7, 0, 0},
        {" <1 1 1>:abc", LINE_NOT_A_RULE, nullptr, 0x7, 0, 0},
        {"<", LINE_NO_FIELD, nullptr, 0x7, 0, 0},
        {"<0x 1 1>:abc", LINE_NO_CONDITION, nullptr, 0x7, 0, 0},
        {"<1 1>:abc", LINE_NO_ACTIONS, nullptr, 0x7, 0, 0},
        {"<1 1 g>:abc", LINE_NO_ACTIONS, nullptr, 0x7, 0, 0},
        {"<1 7 1", LINE_ENDS_AFTER_NUMBERS, nullptr, 0x7, 0, 0},
        {"<1 7 1>", LINE_NO_COLON, nullptr, 0x7, 0, '>'},
        {"<1 1 1> :abc", LINE_NO_COLON, nullptr, 0x7, 0, '>'},
        {"<1 1 1:abc", LINE_NO_COLON, nullptr, 0x7, 0, ':'},
        {"<1 1 1]x", LINE_NO_COLON, nullptr, 0x7, 0, ']'},
        {"<1 1 1>:", LINE_NO_TEXT, nullptr, 0x7, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ListGuard g{FilterList_Create()};
        // 0x7 has a bit outside the mask, so the test can tell a line that never touched the
        // defaults (0x7) from one that only masked them (0x3).
        g.list->defaultActions = 0x7;
        FileLineVerdict verdict;
        EXPECT_EQ(FilterList_ApplyFileLine(g.list, c.line, &verdict), FLT_OK);
        EXPECT_EQ(verdict.reason, c.reason);
        EXPECT_EQ(Lines(g.list),
                  c.rule ? std::vector<std::string>{c.rule} : std::vector<std::string>{});
        EXPECT_EQ(g.list->defaultActions, c.defaults);
        EXPECT_EQ(verdict.number, c.number);
        EXPECT_EQ(verdict.after, c.after);
        // The verdict is optional. This second call may append the rule again, which does no harm
        // because the list was compared before it.
        EXPECT_EQ(FilterList_ApplyFileLine(g.list, c.line, nullptr), FLT_OK);
    }
}

TEST(FileLine, OutOfMemory)
{
    // The append fails: FLT_ERR_NOMEM, nothing changes. The text copy fails: the rule goes, or
    // an Empty rule stays without text; the call succeeds and says the text was lost. The rule
    // line parser alone behaves the same.
    struct Case {
        const char *line;
        const char *kept;
    };
    const Case cases[] = {{"<1 1 1>:abc", nullptr}, {"<1 7 1>:abc", "<1|7|1>none"}};
    // Runs both cases through the full line handler and then through the rule parser by itself.
    for (bool alone : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.line);
            AllocFailureWalk([&](AllocAttempt &step) {
                ListGuard g{FilterList_Create()};
                FileLineVerdict verdict{};
                step.Arm();
                uint32_t result = alone ? FilterList_ParseRuleLine(g.list, c.line)
                                        : FilterList_ApplyFileLine(g.list, c.line, &verdict);
                step.Disarm();
                // Steps in which no allocation failed are skipped; the ordinary results are
                // covered by the tests above. The return leaves this step only.
                if (!step.failed())
                    return;
                // The first allocation belongs to the append, so its failure means that no rule
                // was added. A later one is the text copy: a Contains rule is dropped, while an
                // Empty rule can stand without its text.
                if (step.nth() == 1) {
                    EXPECT_EQ(result, FLT_ERR_NOMEM);
                    EXPECT_EQ(g.list->rules->count, 0);
                } else {
                    EXPECT_EQ(result, FLT_OK);
                    EXPECT_EQ(Lines(g.list), c.kept ? std::vector<std::string>{c.kept}
                                                    : std::vector<std::string>{});
                    // FilterList_ParseRuleLine takes no verdict, so the reason can be checked only
                    // on the other route.
                    if (!alone)
                        EXPECT_EQ(verdict.reason, LINE_TEXT_NOMEM);
                }
            });
        }
    }
}

TEST(FilterFile, WritesTheDocumentedBytesAndLoadsThemBack)
{
    TempDir dir;
    std::string path = dir.file("basic.flt");
    ListGuard g{MakeList({{1, 1, 1, "abc"}, {2, 7, 0x80000000, nullptr}}, 0x13)};
    g.list->modified = 1;
    // The path, time and size are set to values that do not belong to the written file. They must
    // come through unchanged, as must the modified mark: writing a file is not the same as saving
    // the list to its own store.
    g.list->filePath = Mem_StrDup("elsewhere.flt");
    g.list->fileTime = 7;
    g.list->fileSize = 9;
    EXPECT_EQ(FilterList_WriteFile(g.list, path.c_str()), FLT_OK);
    EXPECT_EQ(ReadAll(path), kBasicFile);
    // The same bytes on every target, as the fixture holds them.
    EXPECT_EQ(ReadAll(path), ReadAll(std::string(RULESIFT_FIXTURES) + "/lists/basic.flt"));
    EXPECT_EQ(g.list->modified, 1);
    EXPECT_STREQ(g.list->filePath, "elsewhere.flt");
    EXPECT_EQ(g.list->fileTime, 7);
    EXPECT_EQ(g.list->fileSize, 9);
    // Only the target may remain in the folder, with no temporary file beside it.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"basic.flt"});

    ListGuard back{FilterList_Create()};
    EXPECT_EQ(FilterList_LoadFile(back.list, path.c_str()), FLT_OK);
    EXPECT_EQ(back.list->defaultActions, 0x13u);
    EXPECT_EQ(Lines(back.list), Lines(g.list));
    EXPECT_EQ(back.list->rules->entries[1]->text, nullptr);
}

// The writer does not apply the loader's mask: 0xffffffff is written in full, although loading it
// back would give 0x93.
TEST(FilterFile, WritesTheWholeDefaultWord)
{
    TempDir dir;
    for (uint32_t word : {0u, 0x80000000u, 0xffffffffu}) {
        ListGuard g{MakeList({}, word)};
        ASSERT_EQ(FilterList_WriteFile(g.list, dir.file("d.flt").c_str()), FLT_OK);
        char expected[32];
        snprintf(expected, sizeof expected, "All=0x%x\r\n", word);
        EXPECT_EQ(ReadAll(dir.file("d.flt")), expected);
    }
}

// Each case is loaded into a fresh list whose defaults are 0, so a defaults value of 0 also means
// that no line set them. In the case without a number, 0x12 lies wholly inside the 0x93 mask and
// therefore survives the two bad lines.
TEST(FilterFile, LoaderIsLenient)
{
    struct Case {
        const char *name;
        std::string bytes;
        uint32_t defaults;
        std::vector<std::string> rules;
    };
    const Case cases[] = {
        {"lower-case all= is no defaults line", "all=0x1\r\n", 0, {}},
        {"ALL= counts", "ALL=1\r\n", 1, {}},
        {"defaults are masked", "All=0xff\r\n", 0x93, {}},
        {"the last defaults line wins",
         "All=0x1\r\n<1 1 1>:a\r\nAll=0x10\r\n",
         0x10,
         {"<1|1|1>'a'"}},
        {"no number keeps the value", "All=0x12\r\nAll=zz\r\nAll=\r\n", 0x12, {}},
        {"no defaults line", "<1 1 1>:a\r\n", 0, {"<1|1|1>'a'"}},
        {"bare LF and a last line without end",
         "<1 1 1>:a\n<2 1 1>:b",
         0,
         {"<1|1|1>'a'", "<2|1|1>'b'"}},
        {"a lone CR stays in the text", "<1 1 1>:a\rb\r\r\n", 0, {"<1|1|1>'a\rb\r'"}},
        {"empty and malformed lines are skipped",
         "\r\n\n junk\r\n<1 1 1>:\r\n<1 1 1>:a\r\n",
         0,
         {"<1|1|1>'a'"}},
        {"colons in a text", "<4 1 8>:X-Spam: yes\r\n", 0, {"<4|1|8>'X-Spam: yes'"}},
        {"codes outside the tables", "<6 1 1>:a\r\n<1 9 1>:b\r\n", 0, {"<6|1|1>'a'", "<1|9|1>'b'"}},
        {"bytes copied as they are",
         std::string("<1 1 1>:\xe9t\xe9\x01\r\n"),
         0,
         {"<1|1|1>'\xe9t\xe9\x01'"}},
        {"an empty file", "", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Loaded got = LoadBytes(c.bytes);
        // Bad lines are never an error for the whole file; the load succeeds in every case.
        EXPECT_EQ(got.result, FLT_OK);
        EXPECT_EQ(got.defaults, c.defaults);
        EXPECT_EQ(got.rules, c.rules);
    }
}

TEST(FilterFile, LongLinesSurviveWriteAndLoadWhole)
{
    // A text longer than any fixed buffer, and one whose tail at 2047 looks like a line of its
    // own: both must come back unchanged, and no spurious rule or defaults may appear.
    std::string plain(3000, 'q');
    std::string rulePrefix = "<1 1 1>:";
    // The prefix <1 1 1>: has 8 characters, so 2039 fillers put the tail exactly at offset 2047 of
    // the line. A reader that cut lines there would take the tail for a second rule.
    std::string trap = std::string(2047 - rulePrefix.size(), 'w') + "<1 1 80000000>:x";
    // The same trap with a defaults line: a cut at 2047 would change the default word from 0x10 to
    // 1.
    std::string trapDefaults = std::string(2047 - rulePrefix.size(), 'w') + "All=0x1";
    std::string huge(300000, 'h');
    TempDir dir;
    std::string path = dir.file("long.flt");
    ListGuard g{MakeList({{1, 1, 1, plain.c_str()},
                          {1, 1, 1, trap.c_str()},
                          {1, 1, 1, trapDefaults.c_str()},
                          {FIELD_HEADER, 1, 1, huge.c_str()}},
                         0x10)};
    ASSERT_EQ(FilterList_WriteFile(g.list, path.c_str()), FLT_OK);
    ListGuard back{FilterList_Create()};
    ASSERT_EQ(FilterList_LoadFile(back.list, path.c_str()), FLT_OK);
    EXPECT_EQ(back.list->defaultActions, 0x10u);
    EXPECT_EQ(Lines(back.list), Lines(g.list));
    // Written again, the file is the same bytes.
    std::string first = ReadAll(path);
    ASSERT_EQ(FilterList_WriteFile(back.list, path.c_str()), FLT_OK);
    EXPECT_EQ(ReadAll(path), first);
}

TEST(FilterFile, LoadReplacesTheListAndMarksItOnlyWhenItHeldRules)
{
    TempDir dir;
    WriteAll(dir.file("f.flt"), "All=0x1\r\n<3 1 1>:new\r\n");
    ListGuard g{MakeList({{1, 1, 1, "old"}, {2, 1, 1, "older"}}, 0x10)};
    EXPECT_EQ(FilterList_LoadFile(g.list, dir.file("f.flt").c_str()), FLT_OK);
    EXPECT_EQ(Lines(g.list), std::vector<std::string>{"<3|1|1>'new'"});
    EXPECT_EQ(g.list->defaultActions, 1u);
    // The load threw away two rules, so the list counts as changed. The second list below held
    // only a default word; that is replaced too, but the list stays unmarked.
    EXPECT_EQ(g.list->modified, 1);

    ListGuard empty{MakeList({}, 0x10)};
    EXPECT_EQ(FilterList_LoadFile(empty.list, dir.file("f.flt").c_str()), FLT_OK);
    EXPECT_EQ(empty.list->modified, 0);
    // FilterList_LoadFile does not record the file's time and size. Filter_Initialize and
    // Filter_Reload are the calls whose tests expect them to be kept.
    EXPECT_EQ(empty.list->fileTime, 0);
    EXPECT_EQ(empty.list->fileSize, 0);
}

TEST(FilterFile, LoadOfAMissingFileCreatesItEmpty)
{
    TempDir dir;
    std::string path = dir.file("new.flt");
    ListGuard g{MakeList({{1, 1, 1, "old"}}, 0x10)};
    // A missing file in an existing folder is no failure: the old rule and defaults are cleared
    // and an empty file is created. Compare the next test, where the folder itself is missing and
    // the list is kept.
    EXPECT_EQ(FilterList_LoadFile(g.list, path.c_str()), FLT_OK);
    EXPECT_EQ(g.list->rules->count, 0);
    EXPECT_EQ(g.list->defaultActions, 0u);
    bool exists = false;
    EXPECT_EQ(ReadAll(path, &exists), "");
    EXPECT_TRUE(exists);
}

TEST(FilterFile, LoadFailuresLeaveTheListUnchanged)
{
    TempDir dir;
    fs::create_directory(dir.file("folder"));
    // Two paths that cannot be opened as a file: one in a folder that does not exist, and one that
    // is itself a folder.
    const std::string paths[] = {dir.file("missing/f.flt"), dir.file("folder")};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        ListGuard g{MakeList({{1, 1, 1, "old"}}, 0x10)};
        EXPECT_EQ(FilterList_LoadFile(g.list, path.c_str()), FLT_ERR_FILE);
        EXPECT_EQ(Lines(g.list), std::vector<std::string>{"<1|1|1>'old'"});
        EXPECT_EQ(g.list->defaultActions, 0x10u);
        EXPECT_EQ(g.list->modified, 0);
    }
    ListGuard g{MakeList({{1, 1, 1, "old"}})};
    // A null path is a file failure for the loader, whereas FilterList_WriteFile answers it with
    // FLT_ERR_BADARG.
    EXPECT_EQ(FilterList_LoadFile(g.list, nullptr), FLT_ERR_FILE);
    EXPECT_EQ(g.list->rules->count, 1);
    EXPECT_FALSE(FileExists(dir.file("missing")));
}

TEST(FilterFile, LoadOutOfMemoryKeepsTheRulesReadSoFar)
{
    TempDir dir;
    // Long enough to take the allocation failures through the reading of a long line as well as
    // the short ones.
    std::string longText(5000, 'L');
    std::string path = dir.file("f.flt");
    WriteAll(path, "All=0x11\r\n<1 1 1>:a\r\n<2 7 1>:\r\n<3 1 1>:" + longText +
                       "\r\n<4 1 1>:d\r\n"
                       "<1 1 2>:e\r\n<1 1 3>:f\r\n");
    const std::vector<std::string> all = {"<1|1|1>'a'", "<2|7|1>none", "<3|1|1>'" + longText + "'",
                                          "<4|1|1>'d'", "<1|1|2>'e'",  "<1|1|3>'f'"};
    AllocFailureWalk([&](AllocAttempt &step) {
        // This rule does not occur in the file, so finding it in the result would show that the
        // old rules were not cleared.
        ListGuard g{MakeList({{9, 9, 9, "before"}})};
        step.Arm();
        uint32_t result = FilterList_LoadFile(g.list, path.c_str());
        step.Disarm();
        std::vector<std::string> got = Lines(g.list);
        if (result == FLT_ERR_NOMEM) {
            // The rules read so far, in order; the old ones are gone.
            ASSERT_LE(got.size(), all.size());
            // A load that stops must leave a prefix of the file's rules: none skipped, none out of
            // order.
            EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + got.size()));
        } else {
            EXPECT_EQ(result, FLT_OK);
            EXPECT_EQ(g.list->defaultActions, 0x11u);
            if (!step.failed()) {
                EXPECT_EQ(got, all);
                return;
            }
            // A text that could not be copied: that one rule went (no Empty rule has a text).
            ASSERT_EQ(got.size(), all.size() - 1);
            size_t k = 0;
            // Finds the first place where the results differ and takes that rule out of the full
            // list. If the long text was lost, the first two rules match, k is 2, and the rest
            // must equal rules 4 to 6.
            while (k < got.size() && got[k] == all[k])
                ++k;
            std::vector<std::string> expected = all;
            expected.erase(expected.begin() + k);
            EXPECT_EQ(got, expected);
        }
    });
}

TEST(FilterFile, WriteFailurePartWayKeepsTheOldFileWhole)
{
    TempDir dir;
    std::string path = dir.file("f.flt");
    std::string text(10000, 't');
    ListGuard g{MakeList({{1, 1, 1, "a"}, {2, 1, 1, text.c_str()}, {3, 7, 1, nullptr}}, 1)};
    WriteAll(path, kBasicFile);
    // Lets the first write fail, then the second, and so on, until the file needs fewer writes
    // than nth and the call succeeds. The limit of 100 below stops the loop if that never happens.
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        File_FailNthWrite(nth);
        uint32_t result = FilterList_WriteFile(g.list, path.c_str());
        // Switched off at once so that the fault cannot hit a write made after the call under
        // test.
        File_FailNthWrite(0);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f.flt"});
        if (result == FLT_OK)
            break;
        EXPECT_EQ(result, FLT_ERR_FILE);
        ASSERT_EQ(ReadAll(path), kBasicFile);
        ASSERT_LT(nth, 100);
    }
    // The loop ended with a successful write, so the file now holds the new list and is loaded
    // back to prove it complete.
    ListGuard back{FilterList_Create()};
    ASSERT_EQ(FilterList_LoadFile(back.list, path.c_str()), FLT_OK);
    EXPECT_EQ(Lines(back.list), Lines(g.list));

    // Export reports the same failure.
    File_FailNthWrite(2);
    EXPECT_EQ(Filter_Export(g.list, dir.file("export.flt").c_str()), FLT_ERR_FILE);
    File_FailNthWrite(0);
    // There was no file at this path before, so a failed export must leave none, not even a
    // partial one.
    EXPECT_FALSE(FileExists(dir.file("export.flt")));
}

TEST(FilterFile, WriteOutOfMemoryIsAFileFailureAndLeavesTheFile)
{
    TempDir dir;
    std::string path = dir.file("f.flt");
    WriteAll(path, kBasicFile);
    ListGuard g{MakeList({{1, 1, 1, "new"}})};
    AllocFailureWalk([&](AllocAttempt &step) {
        step.Arm();
        uint32_t result = FilterList_WriteFile(g.list, path.c_str());
        step.Disarm();
        if (result != FLT_OK) {
            // Running out of memory while writing is reported as FLT_ERR_FILE, unlike in the
            // loader, which has FLT_ERR_NOMEM for it.
            EXPECT_EQ(result, FLT_ERR_FILE);
            EXPECT_EQ(ReadAll(path), kBasicFile);
        } else {
            EXPECT_EQ(ReadAll(path), "All=0x0\r\n<1 1 1>:new\r\n");
            // A successful step replaced the file; the old contents go back so that a later
            // failing step is compared with the right bytes.
            WriteAll(path, kBasicFile);
        }
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f.flt"});
    });
}

TEST(FilterFile, WriteArguments)
{
    TempDir dir;
    ListGuard g{MakeList({{1, 1, 1, "a"}})};
    EXPECT_EQ(FilterList_WriteFile(g.list, nullptr), FLT_ERR_BADARG);
    EXPECT_EQ(FilterList_WriteFile(nullptr, dir.file("x").c_str()), FLT_ERR_BADARG);
    // An empty path is a file failure, while the null path above is a bad argument.
    EXPECT_EQ(FilterList_WriteFile(g.list, ""), FLT_ERR_FILE);
    EXPECT_EQ(FilterList_WriteFile(g.list, dir.file("missing/x.flt").c_str()), FLT_ERR_FILE);
    EXPECT_EQ(FilterList_WriteFile(g.list, dir.path().c_str()), FLT_ERR_FILE);
    EXPECT_EQ(Filter_Export(nullptr, dir.file("x").c_str()), FLT_ERR_BADARG);
    EXPECT_EQ(Filter_Export(g.list, nullptr), FLT_ERR_BADARG);
    // None of the refused calls may leave a file behind.
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(FilterFile, ReadOnlyFileIsLeftExactlyAsItWas)
{
    TempDir dir;
    std::string path = dir.file("ro.flt");
    WriteAll(path, kBasicFile);
    // The folder is open to everyone, so a replacement file could be created and moved over the
    // old one. The write must therefore be refused because of the file's own permissions.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Kept because unchanged contents alone would not show whether the file had been touched.
    auto time = fs::last_write_time(path);
    // Permission bits do not stop a process running as root, so the refusals can be tested only
    // without those rights.
    RunUnprivileged([&] {
        ListGuard g{MakeList({{1, 1, 1, "new"}})};
        g.list->filePath = Mem_StrDup(path.c_str());
        EXPECT_EQ(FilterList_WriteFile(g.list, path.c_str()), FLT_ERR_FILE);
        EXPECT_EQ(Filter_Export(g.list, path.c_str()), FLT_ERR_FILE);
        // 1 means that the list's file cannot be written. The function looks at the list's own
        // path, which is why filePath was set above.
        EXPECT_EQ(FilterList_CheckFileWritable(g.list), 1);
    });
    EXPECT_EQ(ReadAll(path), kBasicFile);
    EXPECT_EQ(fs::last_write_time(path), time);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"ro.flt"});
}

TEST(FilterFile, CheckFileWritable)
{
    TempDir dir;
    ListGuard g{FilterList_Create()};
    EXPECT_EQ(FilterList_CheckFileWritable(nullptr), 1);
    // A list without a path has nothing that could refuse a write, so it passes, while an absent
    // list does not.
    EXPECT_EQ(FilterList_CheckFileWritable(g.list), 0);  // no file
    g.list->filePath = Mem_StrDup("");
    EXPECT_EQ(FilterList_CheckFileWritable(g.list), 0);
    // The old path is freed here because the pointer is overwritten just below.
    Mem_Free(g.list->filePath);

    std::string path = dir.file("f.flt");
    g.list->filePath = Mem_StrDup(path.c_str());
    EXPECT_EQ(FilterList_CheckFileWritable(g.list), 0);  // missing: created empty
    bool exists = false;
    EXPECT_EQ(ReadAll(path, &exists), "");
    EXPECT_TRUE(exists);
    WriteAll(path, kBasicFile);
    EXPECT_EQ(FilterList_CheckFileWritable(g.list), 0);
    // The test for writing must not truncate or change a file that already has contents.
    EXPECT_EQ(ReadAll(path), kBasicFile);
    Mem_Free(g.list->filePath);

    g.list->filePath = Mem_StrDup(dir.file("missing/f.flt").c_str());
    EXPECT_EQ(FilterList_CheckFileWritable(g.list), 1);
}

#ifndef _WIN32
TEST(FilterFile, WriteKeepsPermissionBitsAndFollowsLinks)
{
    TempDir dir;
    fs::create_directory(dir.file("real"));
    std::string target = dir.file("real/list.flt");
    WriteAll(target, kBasicFile);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative link is resolved from the folder the link is in, so the writer has to combine the
    // two to find the target.
    fs::create_symlink("real/list.flt", dir.file("link.flt"));        // relative
    fs::create_symlink(dir.file("link.flt"), dir.file("chain.flt"));  // absolute, to a link
    ListGuard g{MakeList({{1, 1, 1, "new"}})};
    for (const char *name : {"link.flt", "chain.flt"}) {
        SCOPED_TRACE(name);
        // Gives each pass its own contents, first <2 1 1> and then <3 1 1>, so the second check
        // cannot pass on bytes left by the first.
        g.list->rules->entries[0]->field++;
        ASSERT_EQ(FilterList_WriteFile(g.list, dir.file(name).c_str()), FLT_OK);
        // Moving a new file onto the link's name would turn the link into a plain file and leave
        // the target old. Both links must still be links after each pass.
        EXPECT_TRUE(fs::is_symlink(dir.file("link.flt")));
        EXPECT_TRUE(fs::is_symlink(dir.file("chain.flt")));
        EXPECT_EQ(ReadAll(target), "All=0x0\r\n<" +
                                       std::to_string(g.list->rules->entries[0]->field) +
                                       " 1 1>:new\r\n");
        // The bits must match the old file's even if a newly created file took its place, since
        // that one would start with default permissions.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Looks in the target's folder, where a leftover temporary file would be if it was made
        // beside the real file.
        EXPECT_EQ(Names(dir.file("real")), std::vector<std::string>{"list.flt"});
    }
    // A link to a file that does not exist yet creates that file.
    fs::create_symlink("real/later.flt", dir.file("dangling.flt"));
    ASSERT_EQ(FilterList_WriteFile(g.list, dir.file("dangling.flt").c_str()), FLT_OK);
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling.flt")));
    // Both files were written from the same list with field 3, so their bytes must agree.
    EXPECT_EQ(ReadAll(dir.file("real/later.flt")), ReadAll(target));
}

TEST(FilterFile, FolderWithoutRoomForATemporaryFileIsWrittenInPlace)
{
    TempDir dir;
    fs::create_directory(dir.file("locked"));
    std::string path = dir.file("locked/f.flt");
    WriteAll(path, kBasicFile);
    // The file is writable by everyone but its folder, set just below, is not. A temporary file
    // cannot be created there, so writing straight into the file is the only way left.
    fs::permissions(path, fs::perms::all);
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    RunUnprivileged([&] {
        ListGuard g{MakeList({{1, 1, 1, "new"}})};
        EXPECT_EQ(FilterList_WriteFile(g.list, path.c_str()), FLT_OK);
        EXPECT_EQ(ReadAll(path), "All=0x0\r\n<1 1 1>:new\r\n");
    });
}

TEST(FilterFile, AFileThatIsNoRegularFileIsWrittenInPlace)
{
    // A pipe (as a device would) takes the bytes; replacing it would put a plain file there.
    TempDir dir;
    std::string path = dir.file("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening the pipe for both reading and writing returns without waiting for a second party and
    // gives the export a reader. Non-blocking mode keeps the read below from hanging if nothing
    // was written. The 40 bytes fit in the pipe's buffer, so the writer does not wait either.
    int reader = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ListGuard g{MakeList({{1, 1, 1, "abc"}, {2, 7, 0x80000000, nullptr}}, 0x13)};
    EXPECT_EQ(Filter_Export(g.list, path.c_str()), FLT_OK);
    char bytes[256];
    ssize_t got = read(reader, bytes, sizeof bytes);
    close(reader);
    // read gives -1 when the pipe is empty, which is treated as no bytes so that the comparison
    // fails cleanly.
    EXPECT_EQ(std::string(bytes, got > 0 ? (size_t)got : 0), kBasicFile);
    EXPECT_TRUE(fs::is_fifo(path));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(FilterFile, AnExistingFileThatCannotBeReadIsNotLoaded)
{
    // A file that may be written but not read holds a list all the same: loading must not
    // pass it off as an empty one.
    TempDir dir;
    std::string path = dir.file("wo.flt");
    WriteAll(path, kBasicFile);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(path,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    RunUnprivileged([&] {
        ListGuard g{MakeList({{1, 1, 1, "old"}}, 0x10)};
        g.list->filePath = Mem_StrDup(path.c_str());
        // The result must differ from that of a missing file, which loads as an empty list. An
        // emptied list saved later would wipe out the rules still in the file.
        EXPECT_EQ(FilterList_LoadFile(g.list, path.c_str()), FLT_ERR_FILE);
        EXPECT_EQ(Filter_Reload(g.list, 0), FLT_ERR_FILE);
        EXPECT_EQ(Lines(g.list), std::vector<std::string>{"<1|1|1>'old'"});
        EXPECT_EQ(g.list->defaultActions, 0x10u);
        EXPECT_EQ(g.list->modified, 0);
    });
    // Adds the read right for the owner without touching the other bits, so that the test can
    // compare the contents.
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(ReadAll(path), kBasicFile);
}

// Each pass forks a child that is stopped at its nth crash point, and the parent then looks at the
// file. The file must hold the complete old or the complete new bytes, whichever point was hit.
TEST(FilterFile, CrashDuringAWriteLeavesTheOldOrTheNewFile)
{
    TempDir dir;
    std::string path = dir.file("f.flt");
    ListGuard g{MakeList({{1, 1, 1, "a"}, {2, 1, 1, "b"}, {3, 7, 1, nullptr}}, 1)};
    const std::string newBytes = "All=0x1\r\n<1 1 1>:a\r\n<2 1 1>:b\r\n<3 7 1>:\r\n";
    int sawOld = 0, sawNew = 0;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        WriteAll(path, kBasicFile);
        // Output still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Fault_CrashAtNth(nth);
            FilterList_WriteFile(g.list, path.c_str());
            // _exit skips the destructors and exit handlers, so the child cannot delete the
            // temporary folder the parent still uses. Status 0 says that the write ran through
            // without reaching an nth crash point.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The simulated crash ends the child with an exit status, so a death by signal is a real
        // error here.
        ASSERT_TRUE(WIFEXITED(status));
        std::string bytes = ReadAll(path);
        EXPECT_TRUE(bytes == kBasicFile || bytes == newBytes) << bytes;
        (bytes == kBasicFile ? sawOld : sawNew)++;
        // No crash point was left for this nth, so every earlier one has been tried.
        if (WEXITSTATUS(status) == 0)
            break;
        ASSERT_EQ(WEXITSTATUS(status), FAULT_CRASH_STATUS);
        ASSERT_LT(nth, 100);
        for (const std::string &name : Names(dir.path()))
            if (name != "f.flt")
                fs::remove(dir.file(name));  // a crash may leave its temporary file
    }
    EXPECT_GT(sawOld, 0);
    // The last pass, which does not crash, accounts for one sighting of the new file. More than
    // one means that at least one crash came after the new file was already in place.
    EXPECT_GT(sawNew, 1);
}
#endif

// ---- Filter_Reload ---------------------------------------------------------------------------

struct ReloadFixture : testing::Test {
    // Members are built in the order they are declared, and path needs dir, so dir has to stay
    // first.
    TempDir dir;
    std::string path = dir.file("r.flt");
    ListGuard g{FilterList_Create()};
    void SetUp() override
    {
        WriteAll(path, "All=0x1\r\n<1 1 1>:a\r\n");
        g.list->filePath = Mem_StrDup(path.c_str());
        // Recorded by hand because FilterList_LoadFile does not store the status; without it the
        // file would look changed to Filter_Reload.
        File_GetStatus(path.c_str(), &g.list->fileTime, &g.list->fileSize);
        ASSERT_EQ(FilterList_LoadFile(g.list, path.c_str()), FLT_OK);
    }
};

TEST_F(ReloadFixture, OnlyIfChangedLooksAtTimeAndSize)
{
    // Unchanged: nothing happens, not even the mark.
    AddRule(g.list, {9, 9, 9, "memory only"});
    EXPECT_EQ(Filter_Reload(g.list, 1), FLT_OK);
    // Two rules are the loaded one and the one in memory. A reload would have dropped the second
    // and left one.
    EXPECT_EQ(g.list->rules->count, 2);
    EXPECT_EQ(g.list->modified, 0);

    // Another size: reloaded, the new status recorded.
    WriteAll(path, "All=0x10\r\n<2 1 1>:bb\r\n<3 1 1>:c\r\n");
    int32_t time, size;
    ASSERT_TRUE(File_GetStatus(path.c_str(), &time, &size));
    // The file grew from 20 to 33 bytes, so the size alone shows the change even if both writes
    // got the same time.
    EXPECT_EQ(Filter_Reload(g.list, 1), FLT_OK);
    EXPECT_EQ(Lines(g.list), (std::vector<std::string>{"<2|1|1>'bb'", "<3|1|1>'c'"}));
    EXPECT_EQ(g.list->defaultActions, 0x10u);
    EXPECT_EQ(g.list->modified, 1);
    EXPECT_EQ(g.list->fileTime, time);
    EXPECT_EQ(g.list->fileSize, size);

    // Gone: FLT_ERR_NOTFOUND, the list as it was.
    fs::remove(path);
    // The reload above set the mark, so it is cleared to see whether the failing call sets it.
    g.list->modified = 0;
    // With the flag set, a missing file is reported and not created. Without the flag the same
    // situation empties the list and creates the file, as a later test shows.
    EXPECT_EQ(Filter_Reload(g.list, 1), FLT_ERR_NOTFOUND);
    EXPECT_EQ(g.list->rules->count, 2);
    EXPECT_EQ(g.list->modified, 0);
    EXPECT_FALSE(FileExists(path));
}

TEST_F(ReloadFixture, ChangedTimeAloneReloads)
{
    WriteAll(path, "All=0x1\r\n<1 1 1>:b\r\n");  // same size
    // Two writes close together may carry the same time, so it is moved forward an hour to make
    // sure it differs.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(1));
    EXPECT_EQ(Filter_Reload(g.list, 1), FLT_OK);
    EXPECT_EQ(Lines(g.list), std::vector<std::string>{"<1|1|1>'b'"});
}

TEST_F(ReloadFixture, WithoutTheFlagItAlwaysLoads)
{
    int32_t time = g.list->fileTime, size = g.list->fileSize;
    WriteAll(path, "All=0x1\r\n<1 1 1>:zz\r\n");
    EXPECT_EQ(Filter_Reload(g.list, 2), FLT_OK);  // only 1 asks for the test
    EXPECT_EQ(Lines(g.list), std::vector<std::string>{"<1|1|1>'zz'"});
    // A load without the flag leaves the recorded status alone: the file now has 21 bytes, but the
    // list still says 20.
    EXPECT_EQ(g.list->fileTime, time);
    EXPECT_EQ(g.list->fileSize, size);

    fs::remove(path);
    // The missing file is taken as an empty one, so the rules and defaults go and the file is
    // created.
    EXPECT_EQ(Filter_Reload(g.list, 0), FLT_OK);
    EXPECT_EQ(g.list->rules->count, 0);
    EXPECT_EQ(g.list->defaultActions, 0u);
    EXPECT_TRUE(FileExists(path));
}

TEST(Reload, ArgumentsAndListsWithoutAFile)
{
    EXPECT_EQ(Filter_Reload(nullptr, 1), FLT_ERR_BADARG);
    ListGuard g{MakeList({{1, 1, 1, "a"}})};
    // Without a path, or with an empty one, there is nothing to load: the call succeeds and the
    // rule stays.
    EXPECT_EQ(Filter_Reload(g.list, 1), FLT_OK);
    g.list->filePath = Mem_StrDup("");
    EXPECT_EQ(Filter_Reload(g.list, 0), FLT_OK);
    EXPECT_EQ(g.list->rules->count, 1);
}

}  // namespace
