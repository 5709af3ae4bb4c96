// Loading a list from its registry key, and which store Filter_Initialize takes the list from.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctype.h>

#include "base/base.h"
#include "storetest.h"
#include "support.h"

namespace {

// Checks loading in two stages. The table rows are planted in a sandboxed key with RegPut, opened
// through OpenList with no file, and compared by rule lines, default actions and the state of the
// list; the key is then read back around the layer to show that loading left it alone. The
// InitializeStoresTest cases give the key and the file different lists, so the rules that come
// back tell which store was read. Values must be planted before the list is opened, and each list
// is closed while its sandbox still exists.
struct LoadCase {
    const char *what;
    // Order matters: the expected rules follow it, and natively the values are enumerated in the
    // order they were inserted.
    std::vector<RegValueView> values;  // planted in this order
    uint32_t defaults;                 // expected
    std::vector<std::string> rules;    // expected rule lines
};

// 3 + 257 characters, one more than the longest name that the table expects to be read.
const std::string kLongName = "001" + std::string(257, 'a');  // 260 characters

// Only the bits of 0x93 survive in the defaults: 0xFFFFFFFF gives 0x93, and the bytes 10 80 make
// 0x8010, which leaves 0x10. The text "1" is read as the word 0x31, which leaves 0x11. Data with
// zeros inside is built with an explicit length, since a plain literal would stop at the first
// zero. An unusable rule line costs only itself, but a name that is too long ends the load, so
// "002" after it is not expected either.
const LoadCase kLoadCases[] = {
    {"no values", {}, 0, {}},
    {"values with empty data", {{"000", kRegSz, ""}, {"001", kRegSz, Sz("")}}, 0, {}},
    {"a commit's layout",
     {{"All", kRegDword, Dword(0x13)},
      {"000", kRegSz, Sz("<2 1 1>:spam")},
      {"001", kRegSz, Sz("<2 7 80000000>:")}},
     0x13,
     {"<2 1 1>:spam", "<2 7 80000000>:"}},
    {"All in lower case, masked", {{"all", kRegDword, Dword(0xFFFFFFFF)}}, 0x93, {}},
    {"ALL in upper case", {{"ALL", kRegDword, Dword(0x11)}}, 0x11, {}},
    {"All shorter than a word is zero-extended", {{"All", kRegBinary, "\x91"}}, 0x91, {}},
    {"All of two bytes is little-endian",
     {{"All", kRegBinary, std::string("\x10\x80", 2)}},
     0x10,
     {}},
    {"All of any type is read as a word", {{"All", kRegSz, Sz("1")}}, 0x31 & 0x93, {}},
    {"any other name is a rule", {{"x", kRegSz, Sz("<2 1 1>:spam")}}, 0, {"<2 1 1>:spam"}},
    {"a value that is no rule line is dropped, the next still read",
     {{"000", kRegSz, Sz("not a rule")}, {"001", kRegSz, Sz("<1 1 1>:abc")}},
     0,
     {"<1 1 1>:abc"}},
    {"text without its terminating zero ends with the data",
     {{"000", kRegBinary, "<1 1 1>:abc"}, {"001", kRegSz, "<1 1 1>:de"}},
     0,
     {"<1 1 1>:abc", "<1 1 1>:de"}},
    {"text ends at its first zero",
     {{"000", kRegSz, std::string("<1 1 1>:ab\0cd\0", 14)}},
     0,
     {"<1 1 1>:ab"}},
    {"a name of 259 characters is read",
     {{std::string(259, 'n'), kRegSz, Sz("<1 1 1>:abc")}},
     0,
     {"<1 1 1>:abc"}},
    {"a name of 260 characters ends the load",
     {{"000", kRegSz, Sz("<1 1 1>:a")},
      {"001", kRegSz, Sz("<1 1 1>:b")},
      {kLongName, kRegSz, Sz("<1 1 1>:c")},
      {"002", kRegSz, Sz("<1 1 1>:d")}},
     0,
     {"<1 1 1>:a", "<1 1 1>:b"}},
    {"values keep their order, not their names",
     {{"000", kRegSz, Sz("<1 1 1>:first")},
      {"001", kRegSz, Sz("<3 5 21>:lottery,winner")},
      {"002", kRegSz, Sz("<4 1 8>:X-Spam: yes")}},
     0,
     {"<1 1 1>:first", "<3 5 21>:lottery,winner", "<4 1 8>:X-Spam: yes"}},
};

// Names and types of the values in name order: what a rewrite of the key would change. (Wine
// enumerates values by name, and gives text without its terminating zero with one.)
std::vector<std::pair<std::string, uint32_t>> NamesAndTypes(const std::vector<RegValueView> &values)
{
    std::vector<std::pair<std::string, uint32_t>> names;
    for (const RegValueView &v : values)
        names.emplace_back(v.name, v.type);
    // Sorting both sides takes the enumeration order out of the comparison; the order of the rules
    // is checked through RuleLines instead.
    std::sort(names.begin(), names.end());
    return names;
}

// googletest finds this by argument-dependent lookup and prints the row's description in place of
// its raw bytes.
void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.what;
}

class LoadRegistryTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadRegistryTest, GivesTheListTheValuesHold)
{
    const LoadCase &c = GetParam();
    RegSandbox sandbox;
    std::string base = sandbox.Base("Accounts\\Main");
    // Made even for a row without values, so that "no values" means an empty key and not a missing
    // one.
    RegMakeKey(base + "\\Filters");
    for (const RegValueView &v : c.values)
        RegPut(base + "\\Filters", v.name, v.type, v.data);
    // Without a file path the key is the only store the list can come from.
    FilterList *list = OpenList(base.c_str(), nullptr);
    // Fatal, because the checks below dereference the list.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->defaultActions, c.defaults);
    EXPECT_EQ(RuleLines(list), c.rules);
    // Filling the list from its store does not count as an edit.
    EXPECT_EQ(list->modified, 0);
    // The list keeps the path of the key it opened, with "\Filters" added to the base it was
    // given.
    EXPECT_STREQ(list->regPath, (base + "\\Filters").c_str());
    EXPECT_NE(list->regKey, nullptr);
    // Opening and loading writes nothing into the key.
    EXPECT_EQ(NamesAndTypes(RegValues(base + "\\Filters")), NamesAndTypes(c.values));
    // Closed before the sandbox goes out of scope, while the key behind regKey still has its
    // place.
    Filter_Close(&list);
}

INSTANTIATE_TEST_SUITE_P(Values, LoadRegistryTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase> &info) {
                             // Test names must be unique within a suite, so each row needs a
                             // description that gives a name of its own.
                             return CaseName(info.param.what);
                         });

TEST(LoadRegistry, NeedsAKeyThatCanBeMeasured)
{
    // Zero-initialised, so regKey is null: a list without a key is refused the same way as no list
    // at all.
    FilterList list{};
    EXPECT_EQ(FilterList_LoadRegistry(&list), FLT_ERR_BADARG);
    EXPECT_EQ(FilterList_LoadRegistry(nullptr), FLT_ERR_BADARG);
    // A key deleted under the open handle cannot be measured.
    RegSandbox sandbox;
    std::string path = sandbox.Base("Accounts\\Filters");
    RegPut(path, "000", kRegSz, Sz("<1 1 1>:abc"));
    // The handle must be opened before the deletion. It stays non-null afterwards, so the load
    // gets past its argument check and fails at measuring, with a registry error instead of a bad
    // argument.
    ASSERT_EQ(RegStore_Open(&list.regKey, path.c_str()), FLT_OK);
    ASSERT_EQ(RegStore_DeleteTree(nullptr, path.c_str()), 0u);
    EXPECT_EQ(FilterList_LoadRegistry(&list), FLT_ERR_REGISTRY);
    // The list lives on the stack and was not made by Filter_Initialize, so only its handle is
    // released, dead key or not.
    RegStore_Close(list.regKey);
}

// ---- Which store Filter_Initialize reads -----------------------------------------------------

class InitializeStoresTest : public ::testing::Test, protected StoreSandbox {
protected:
    // Rule text and defaults (0x1) both differ from what the tests write into the file (0x10), so
    // either one shows which store was used.
    std::vector<RegValueView> keyValues = KeyValues(0x1, {"<1 1 1>:from-key"});
    void SetUp() override
    {
        for (const RegValueView &v : keyValues)
            RegPut(keyPath, v.name, v.type, v.data);
    }
};

TEST_F(InitializeStoresTest, ABaseGivesItsFiltersKeyAndAnEmptyBaseNone)
{
    FilterList *list = OpenList(sandbox.Base("Fresh\\Base").c_str(), nullptr);
    ASSERT_NE(list, nullptr);
    // Opening alone creates the key, along with the missing keys above it.
    EXPECT_TRUE(RegKeyExists(sandbox.Base("Fresh\\Base\\Filters")));
    EXPECT_TRUE(RegValues(sandbox.Base("Fresh\\Base\\Filters")).empty());
    EXPECT_EQ(Filter_IsEmpty(list), 1u);
    Filter_Close(&list);

    // An empty base leaves the list without path or handle, and the file is its only store.
    list = OpenList("", file.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->regPath, nullptr);
    EXPECT_EQ(list->regKey, nullptr);
    Filter_Close(&list);
}

TEST_F(InitializeStoresTest, AnExistingFileWinsAndTheKeyIsNotRead)
{
    WriteAll(file, FileBytes(0x10, {"<2 1 1>:from-file"}));
    FilterList *list = OpenList(base.c_str(), file.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(RuleLines(list), std::vector<std::string>{"<2 1 1>:from-file"});
    EXPECT_EQ(list->defaultActions, 0x10u);
    // The key is opened although its values are not used, so the list still has both stores at
    // hand.
    EXPECT_NE(list->regKey, nullptr);
    EXPECT_EQ(RegValues(keyPath), keyValues);
    Filter_Close(&list);
}

TEST_F(InitializeStoresTest, AFileThatCanBeCreatedWinsEmpty)
{
    FilterList *list = OpenList(base.c_str(), file.c_str());
    ASSERT_NE(list, nullptr);
    // The newly created file counts as the list, so the rule waiting in the key is not taken over,
    // and the key keeps it.
    EXPECT_EQ(Filter_IsEmpty(list), 1u);
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(RegValues(keyPath), keyValues);
    Filter_Close(&list);
}

TEST_F(InitializeStoresTest, AFileThatCanBeNeitherOpenedNorCreatedFallsBackToTheKey)
{
    // The parent folder does not exist, so opening and creating both fail.
    std::string nowhere = dir.file("missing-folder/filters.txt");
    FilterList *list = OpenList(base.c_str(), nowhere.c_str());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(RuleLines(list), std::vector<std::string>{"<1 1 1>:from-key"});
    EXPECT_EQ(list->defaultActions, 0x1u);
    // Falling back to the key does not mark the list as changed.
    EXPECT_EQ(list->modified, 0);
    Filter_Close(&list);
    EXPECT_FALSE(FileExists(nowhere));
}

TEST_F(InitializeStoresTest, AKeyThatCannotBeCreatedFailsEvenWithALoadableFile)
{
    WriteAll(file, FileBytes(0x10, {"<2 1 1>:from-file"}));
    // Any non-null pointer will do, as it is never dereferenced: it shows that a failed call
    // resets the caller's pointer to null.
    FilterList *list = reinterpret_cast<FilterList *>(&file);
    // Taken before the call and compared after it, so whatever was allocated before the key failed
    // must have been freed again.
    long live = Mem_LiveBlocks();
    // 256 characters is one over the limit for a key name. The file is loadable, so the error can
    // only come from the key.
    EXPECT_EQ(Filter_Initialize(0, "acct", sandbox.Base(std::string(256, 'k')).c_str(),
                                file.c_str(), &list),
              FLT_ERR_REGCREATE);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Mem_LiveBlocks(), live);
}

}  // namespace
