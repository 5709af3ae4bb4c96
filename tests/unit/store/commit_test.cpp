// Committing a list to its file and key, and the list-wide exports that end in a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/base.h"
#include "storetest.h"
#include "support.h"

namespace {

// Checks each commit by comparing both stores whole: a test opens a list from a rule file, changes
// the list or its stores behind its back, runs a commit or an export that commits, and compares
// the file's bytes and the key's values with what the same rule lines should give. The list
// pointer, file path and key path live in the fixture, which the copy cases reuse through a
// parameterized subclass. A rule line reads <field condition actions>:text with numbers in hex,
// and the last of these five has no text after the colon.
const std::vector<std::string> kFive = {"<1 1 1>:one", "<2 1 1>:two", "<3 1 1>:three",
                                        "<4 1 8>:four", "<2 7 80000000>:"};

// The sandbox base supplies the file, base and key paths. GoogleTest builds a fresh fixture for
// each test, so no list or store content passes from one test to the next.
class CommitTest : public ::testing::Test, protected StoreSandbox {
protected:
    FilterList *list = nullptr;

    // A list with both stores, loaded from a file holding these rules.
    void Open(uint32_t defaults, const std::vector<std::string> &rules)
    {
        // The file must be written before the list is opened, since the list takes its rules from
        // it.
        WriteAll(file, FileBytes(defaults, rules));
        list = OpenList(base.c_str(), file.c_str());
        ASSERT_NE(list, nullptr);
    }
    // Runs before the fixture is destroyed, so the list is closed while the sandbox's paths are
    // still there.
    void TearDown() override { Filter_Close(&list); }
    // Both stores hold exactly this list.
    void ExpectStores(uint32_t defaults, const std::vector<std::string> &rules)
    {
        // Whole contents are compared, so a leftover value or line fails the check just as a
        // missing one does.
        EXPECT_EQ(ReadAll(file), FileBytes(defaults, rules));
        EXPECT_EQ(RegValues(keyPath), KeyValues(defaults, rules));
    }
};

TEST_F(CommitTest, AModifiedListRebuildsItsKeyFromScratchAndRewritesItsFile)
{
    Open(0x93, kFive);
    ASSERT_EQ(FilterList_Commit(list, base.c_str()), FLT_OK);
    ExpectStores(0x93, kFive);
    // Values and sub-keys that others put into the key do not survive the next commit.
    RegPut(keyPath, "stranger", kRegSz, Sz("x"));
    // Two levels deep, so removing only the direct children of the key would not be enough.
    RegPut(keyPath + "\\Sub\\Deeper", "deep", kRegSz, Sz("y"));
    // Entry 0 is removed twice because the second rule moves up after the first removal. What
    // stays is <3 1 1>:three, <4 1 8>:four and the rule without text, which is kFive from index 2
    // on.
    for (int i = 0; i < 2; i++)
        RuleTable_Remove(list, list->rules->entries[0]);
    list->defaultActions = 0x80000001u;
    // With no new base, a commit writes only a list marked modified. The test does not set the
    // mark itself, so it also relies on the removals having done so.
    ASSERT_EQ(FilterList_Commit(list, nullptr), FLT_OK);
    ExpectStores(0x80000001u, {kFive.begin() + 2, kFive.end()});
    EXPECT_TRUE(RegSubKeys(keyPath).empty());
    EXPECT_EQ(list->modified, 0);
    EXPECT_NE(list->regKey, nullptr);
    int32_t time = 0, size = 0;
    ASSERT_TRUE(File_GetStatus(file.c_str(), &time, &size));
    // The recorded time and size must be those of the file just written, not the ones taken when
    // the list was opened.
    EXPECT_EQ(list->fileTime, time);
    EXPECT_EQ(list->fileSize, size);
}

TEST_F(CommitTest, AnUnmodifiedListWithoutANewBaseWritesNothing)
{
    Open(0x1, {"<1 1 1>:a"});
    RegPut(keyPath, "stranger", kRegSz, Sz("x"));
    WriteAll(file, "changed on disk\r\n");
    EXPECT_EQ(FilterList_Commit(list, nullptr), FLT_OK);
    EXPECT_EQ(Filter_ChangePath(list, 7, 9, nullptr), FLT_OK);
    EXPECT_EQ(ReadAll(file), "changed on disk\r\n");
    EXPECT_EQ(RegValues(keyPath), (std::vector<RegValueView>{{"stranger", kRegSz, Sz("x")}}));
    EXPECT_EQ(FilterList_Commit(nullptr, base.c_str()), FLT_OK);
    EXPECT_EQ(Filter_ChangePath(nullptr, 0, 0, base.c_str()), FLT_ERR_NOLIST);
}

TEST_F(CommitTest, AListWithoutABaseLivesInItsFileAlone)
{
    WriteAll(file, FileBytes(0x10, {"<1 1 1>:a"}));
    list = OpenList(nullptr, file.c_str());
    ASSERT_NE(list, nullptr);
    AddRule(list, {2, 1, 1, "b"});
    // Set by hand because the rule was added directly, and without the mark this commit would
    // write nothing.
    list->modified = 1;
    ASSERT_EQ(FilterList_Commit(list, nullptr), FLT_OK);
    EXPECT_EQ(ReadAll(file), FileBytes(0x10, {"<1 1 1>:a", "<2 1 1>:b"}));
    EXPECT_EQ(list->regKey, nullptr);
#ifndef _WIN32
    EXPECT_FALSE(RegDatabaseExists(sandbox));  // not even created
#endif
    EXPECT_FALSE(RegKeyExists(sandbox.Base("Accounts")));
}

TEST_F(CommitTest, RuleValuesAreNumberedWithoutGapsPastAThousand)
{
    Open(0, {});
    std::vector<std::string> lines;
    for (int i = 0; i < 1001; i++) {
        // The prefix <1 1 1>: is 8 characters long, hence the + 8 below that passes on only the
        // text. Text lengths vary with i % 97, so neighbouring lines differ in size.
        lines.push_back("<1 1 1>:" + std::to_string(i) + std::string(i % 97, 'x'));
        AddRule(list, {1, 1, 1, lines.back().c_str() + 8});
    }
    list->modified = 1;
    ASSERT_EQ(FilterList_Commit(list, nullptr), FLT_OK);
    std::vector<RegValueView> expected = KeyValues(0, lines);
    std::vector<RegValueView> values = RegValues(keyPath);
    // 1001 rules and one value for the default actions. Rule names count from 0, so the last rule
    // is in value 1000, the first to need four digits.
    ASSERT_EQ(values.size(), 1002u);
    EXPECT_NE(
        std::find(values.begin(), values.end(), RegValueView{"1000", kRegSz, Sz(lines[1000])}),
        values.end());
#ifndef _WIN32
    // Written order; Wine's registry gives values sorted by name instead.
    EXPECT_EQ(values, expected);
#endif
    // Value names are unique within a key, so sorting by name gives one definite order on every
    // platform.
    auto byName = [](const RegValueView &a, const RegValueView &b) { return a.name < b.name; };
    std::sort(values.begin(), values.end(), byName);
    std::sort(expected.begin(), expected.end(), byName);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(ReadAll(file), FileBytes(0, lines));
}

TEST_F(CommitTest, RuleLinesOfAnyLengthAreStoredWhole)
{
    // The line buffer grows for longer texts and is reused for shorter ones.
    Open(0, {});
    std::vector<std::string> lines;
    // The order matters: 3 after 5000 would show leftovers of the longer line, and 5001 is one
    // character more than the longest text before it. Length 0 passes a null text, whose line ends
    // at the colon.
    for (size_t length : {0, 1, 70, 5000, 3, 5001, 200}) {
        std::string text(length, 't');
        lines.push_back("<ffffffff ffffffff ffffffff>:" + text);
        AddRule(list, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, length ? text.c_str() : nullptr});
    }
    list->modified = 1;
    ASSERT_EQ(FilterList_Commit(list, nullptr), FLT_OK);
    EXPECT_EQ(RegValues(keyPath), KeyValues(0, lines));
}

TEST_F(CommitTest, AFileThatCannotBeWrittenIsNotReportedAndTheKeyIsStillRebuilt)
{
    Open(0x1, {"<1 1 1>:a"});
    int32_t time = list->fileTime, size = list->fileSize;
    AddRule(list, {2, 1, 1, "b"});
    list->modified = 1;
    // Makes the first write fail; the call with 0 after the commit turns this off again.
    File_FailNthWrite(1);
    EXPECT_EQ(FilterList_Commit(list, nullptr), FLT_OK);
    File_FailNthWrite(0);
    // The stores now differ: the file still has one rule while the key has both. The commit
    // returns FLT_OK all the same, so a caller cannot learn of the failure from the result.
    EXPECT_EQ(ReadAll(file), FileBytes(0x1, {"<1 1 1>:a"}));
    EXPECT_EQ(RegValues(keyPath), KeyValues(0x1, {"<1 1 1>:a", "<2 1 1>:b"}));
    // The old time and size still describe the file on disk, because it was not replaced.
    EXPECT_EQ(list->fileTime, time);
    EXPECT_EQ(list->fileSize, size);
}

TEST_F(CommitTest, AKeyThatCannotBeOpenedIsReportedAfterTheFileIsWritten)
{
    Open(0x1, {"<1 1 1>:a"});
    ASSERT_EQ(FilterList_Commit(list, base.c_str()), FLT_OK);
    // Registry key names are limited to 255 characters, so this name of 256 cannot be created.
    std::string bad = sandbox.Base(std::string(256, 'k'));
    AddRule(list, {2, 1, 1, "b"});
    // Giving a base is enough to force the write, so the added rule reaches the file without the
    // modified mark. The old key is gone by the time the new one fails, which leaves the list with
    // no key.
    EXPECT_EQ(Filter_ChangePath(list, 0, 0, bad.c_str()), FLT_ERR_REGISTRY);
    EXPECT_EQ(ReadAll(file), FileBytes(0x1, {"<1 1 1>:a", "<2 1 1>:b"}));
    EXPECT_EQ(list->regKey, nullptr);
    EXPECT_FALSE(RegKeyExists(keyPath));
    EXPECT_EQ(list->modified, 0);
    // Not marked any more: a plain commit afterwards writes nothing.
    EXPECT_EQ(FilterList_Commit(list, nullptr), FLT_OK);
    EXPECT_EQ(list->regKey, nullptr);
}

TEST_F(CommitTest, ChangePathMovesTheKeyAndRewritesTheFileOfAnUnmodifiedList)
{
    Open(0x11, {"<1 1 1>:a", "<2 1 1>:b"});
    WriteAll(file, "stale\r\n");
    std::string newBase = sandbox.Base("Elsewhere\\Deep");
    // No commit has run yet, so this put makes sure there is an old key, with a sub-key, whose
    // removal can be observed.
    RegPut(keyPath + "\\Sub", "x", kRegSz, Sz("y"));
    ASSERT_EQ(Filter_ChangePath(list, 0, 0, newBase.c_str()), FLT_OK);
    EXPECT_FALSE(RegKeyExists(keyPath));
    // Only the Filters key below the old base goes; the base itself stays, as it may hold other
    // things.
    EXPECT_TRUE(RegKeyExists(base));
    EXPECT_EQ(RegValues(newBase + "\\Filters"), KeyValues(0x11, {"<1 1 1>:a", "<2 1 1>:b"}));
    EXPECT_EQ(ReadAll(file), FileBytes(0x11, {"<1 1 1>:a", "<2 1 1>:b"}));
    EXPECT_STREQ(list->regPath, (newBase + "\\Filters").c_str());
    // The same base again rebuilds it in place.
    RegPut(newBase + "\\Filters", "stranger", kRegSz, Sz("x"));
    ASSERT_EQ(Filter_ChangePath(list, 0, 0, newBase.c_str()), FLT_OK);
    EXPECT_EQ(RegValues(newBase + "\\Filters"), KeyValues(0x11, {"<1 1 1>:a", "<2 1 1>:b"}));
}

TEST_F(CommitTest, ChangePathToAnEmptyBaseLeavesTheListInItsFileAlone)
{
    Open(0x11, {"<1 1 1>:a"});
    ASSERT_EQ(FilterList_Commit(list, base.c_str()), FLT_OK);
    ASSERT_TRUE(RegKeyExists(keyPath));
    // An empty base differs from a null one: null keeps the current key, while empty deletes it
    // and clears the path, so later commits touch the file only.
    ASSERT_EQ(Filter_ChangePath(list, 0, 0, ""), FLT_OK);
    EXPECT_FALSE(RegKeyExists(keyPath));
    EXPECT_EQ(list->regPath, nullptr);
    EXPECT_EQ(list->regKey, nullptr);
    AddRule(list, {2, 1, 1, "b"});
    // Clears the default actions along with the rules, so 0x11 becomes 0 in the file.
    EXPECT_EQ(Filter_DeleteAll(list), FLT_OK);
    EXPECT_EQ(ReadAll(file), FileBytes(0, {}));
    EXPECT_FALSE(RegKeyExists(keyPath));
    EXPECT_FALSE(RegKeyExists(sandbox.Base("Filters")));
}

TEST_F(CommitTest, DeleteAllCommitsAnEmptyListEvenWithoutRules)
{
    Open(0x11, {});
    ASSERT_EQ(Filter_DeleteAll(list), FLT_OK);
    ExpectStores(0, {});
    EXPECT_EQ(Filter_IsEmpty(list), 1u);
    EXPECT_EQ(Filter_DeleteAll(nullptr), FLT_ERR_NOLIST);
}

// ---- Copy ------------------------------------------------------------------------------------

struct CopyCase {
    const char *what;
    std::vector<std::string> destination;
    uint32_t destinationDefaults;
    std::vector<std::string> source;  // empty name: the destination itself is the source
    uint32_t sourceDefaults;
    // When true, the list is passed as its own source, and the source rules and defaults of the
    // case play no part in the result.
    bool self;
    uint32_t merge;
    std::vector<std::string> result;
    uint32_t resultDefaults;
};

// Merging combines the defaults bit by bit, so 0x10 and 0x03 give 0x13, while replacing takes 0x81
// over 0x10 unchanged. Rules are equal only if the text matches too, so X and Y with the same
// numbers both stay. In the self cases the source must not be emptied before it is read.
const CopyCase kCopyCases[] = {
    {"merge keeps the first of equal rules",
     {"<1 1 1>:X", "<1 1 1>:Y"},
     0x10,
     {"<1 1 1>:X", "<2 1 1>:Z"},
     0x03,
     false,
     1,
     {"<1 1 1>:X", "<1 1 1>:Y", "<2 1 1>:Z"},
     0x13},
    {"replace takes the source's rules without duplicates and its defaults",
     {"<1 1 1>:X", "<1 1 1>:Y"},
     0x10,
     {"<2 1 1>:Z", "<1 1 1>:X", "<2 1 1>:Z"},
     0x81,
     false,
     0,
     {"<2 1 1>:Z", "<1 1 1>:X"},
     0x81},
    {"a rule without text is copied without text",
     {},
     0,
     {"<2 7 80000000>:"},
     0,
     false,
     0,
     {"<2 7 80000000>:"},
     0},
    {"merging a list into itself removes only duplicates it held",
     {"<1 1 1>:X", "<1 1 1>:Y", "<1 1 1>:X"},
     0x11,
     {},
     0,
     true,
     1,
     {"<1 1 1>:X", "<1 1 1>:Y"},
     0x11},
    {"replacing a list with itself keeps its rules",
     {"<1 1 1>:X", "<1 1 1>:Y", "<1 1 1>:X"},
     0x11,
     {},
     0,
     true,
     0,
     {"<1 1 1>:X", "<1 1 1>:Y"},
     0x11},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of CopyCase. Failures
// then show the description instead of raw bytes.
void PrintTo(const CopyCase &c, std::ostream *os)
{
    *os << c.what;
}

class CopyTest : public CommitTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, CopiesAndCommitsTheDestination)
{
    const CopyCase &c = GetParam();
    Open(c.destinationDefaults, c.destination);
    TempDir other;
    WriteAll(other.file("source.txt"), FileBytes(c.sourceDefaults, c.source));
    std::string sourceText = ReadAll(other.file("source.txt"));
    // Opened without a base, so the source has only its file and cannot disturb the destination's
    // key.
    FilterList *source = c.self ? list : OpenList(nullptr, other.file("source.txt").c_str());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(Filter_Copy(list, source, c.merge), FLT_OK);
    EXPECT_EQ(RuleLines(list), c.result);
    EXPECT_EQ(list->defaultActions, c.resultDefaults);
    EXPECT_EQ(list->modified, 0);
    ExpectStores(c.resultDefaults, c.result);
    // In a self case source is the fixture's own list, which TearDown closes; closing it here as
    // well would close it twice.
    if (!c.self) {
        EXPECT_EQ(RuleLines(source), c.source);
        EXPECT_EQ(ReadAll(other.file("source.txt")), sourceText);
        Filter_Close(&source);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, so the descriptions must differ even
                             // after conversion.
                             return CaseName(info.param.what);
                         });

TEST_F(CommitTest, CopyNeedsBothLists)
{
    Open(0, {});
    EXPECT_EQ(Filter_Copy(list, nullptr, 1), FLT_ERR_BADARG);
    EXPECT_EQ(Filter_Copy(nullptr, list, 0), FLT_ERR_BADARG);
}

// ---- Import ----------------------------------------------------------------------------------

TEST_F(CommitTest, ImportReplacesTheListAndRewritesItsOwnStoresOnly)
{
    Open(0x10, kFive);
    std::string imported = dir.file("imported.txt");
    WriteAll(imported, "All=0x3\n<1 1 1>:a\n<2 1 1>:b\n");
    ASSERT_EQ(Filter_Import(list, imported.c_str()), FLT_OK);
    EXPECT_EQ(RuleLines(list), (std::vector<std::string>{"<1 1 1>:a", "<2 1 1>:b"}));
    ExpectStores(0x3, {"<1 1 1>:a", "<2 1 1>:b"});
    EXPECT_EQ(ReadAll(imported), "All=0x3\n<1 1 1>:a\n<2 1 1>:b\n");
    int32_t time = 0, size = 0;
    ASSERT_TRUE(File_GetStatus(file.c_str(), &time, &size));
    // These belong to the list's own file after the rewrite, not to the imported one.
    EXPECT_EQ(list->fileSize, size);
    EXPECT_EQ(list->fileTime, time);
}

TEST_F(CommitTest, ImportOfAFileThatCannotBeReadChangesNothing)
{
    Open(0x10, kFive);
    // Commits first so that the key is filled as well, and a failed import that touched either
    // store would show.
    ASSERT_EQ(FilterList_Commit(list, base.c_str()), FLT_OK);
    for (const std::string &path :
         {dir.file("missing.txt"), dir.file("no-folder/x.txt"), std::string()}) {
        // Covers a missing file, a missing folder and an empty path. The import must fail before
        // the list is cleared, and must not create the file it tried to read.
        EXPECT_EQ(Filter_Import(list, path.c_str()), FLT_ERR_FILE) << path;
        EXPECT_FALSE(FileExists(path)) << path;
        EXPECT_EQ(RuleLines(list), kFive);
        EXPECT_EQ(list->defaultActions, 0x10u);
        ExpectStores(0x10, kFive);
    }
    EXPECT_EQ(Filter_Import(list, nullptr), FLT_ERR_FILE);
    // The file is readable here, so the error comes from the null list alone.
    EXPECT_EQ(Filter_Import(nullptr, file.c_str()), FLT_ERR_BADARG);
}

}  // namespace
