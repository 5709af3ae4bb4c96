// The registry layer itself, checked against what the registry holds (seen without the
// layer): key creation, value types and bytes, order, case, tree deletion, enumeration limits.
#include <gtest/gtest.h>

#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "regview.h"
#include "support.h"
#include "store/store.h"

namespace {

// The longest data of a key. Windows measures text as it stores it (UTF-16), which may be up to
// twice the bytes that the ANSI calls give; the SQLite backend measures exactly.
void ExpectLongestData(uint32_t size, uint32_t bytes)
{
#ifdef _WIN32
    EXPECT_GE(size, bytes);
    // For the text "x" with its zero, 2 bytes, any size from 2 to 4 passes.
    EXPECT_LE(size, 2 * bytes);
#else
    EXPECT_EQ(size, bytes);
#endif
}

// Gives each test an open, empty key and its path. The tests act through the key and look through
// the path, so the layer's work is judged by a view that does not share its code. The sandbox is
// declared first because the path is built from it, and because members are destroyed in reverse
// order.
class RegStoreTest : public ::testing::Test {
protected:
    RegSandbox sandbox;
    RegKey *key = nullptr;
    std::string path = sandbox.Base("Accounts\\Main\\Filters");
    // A fatal failure here skips the test body, so the tests can use the key without checking it.
    void SetUp() override { ASSERT_EQ(RegStore_Open(&key, path.c_str()), FLT_OK); }
    void TearDown() override { RegStore_Close(key); }
};

TEST_F(RegStoreTest, OpenCreatesTheKeyWithTheKeysAboveItAndOpensItAgain)
{
    EXPECT_TRUE(RegKeyExists(sandbox.Base("Accounts")));
    EXPECT_TRUE(RegKeyExists(path));
    RegPut(path, "kept", kRegSz, Sz("x"));
    // Another case of the same path is the same key.
    RegKey *again = nullptr;
    // The one value planted above is how the second handle is recognised: a separate key would
    // have nothing to measure.
    ASSERT_EQ(RegStore_Open(&again, sandbox.Base("ACCOUNTS\\main\\filters").c_str()), FLT_OK);
    uint32_t size = 0;
    EXPECT_EQ(RegStore_QueryMaxDataSize(again, &size), FLT_OK);
    ExpectLongestData(size, 2);
    RegStore_Close(again);
    // A single subkey in its first spelling: opening with another case neither added a key nor
    // renamed the old one.
    EXPECT_EQ(RegSubKeys(sandbox.Base("Accounts")), std::vector<std::string>{"Main"});
}

TEST_F(RegStoreTest, ValuesAreStoredWithTheirTypeAndBytes)
{
    // The top bit and the low bits are set to show that the layer stores the whole word; the
    // masking seen when a list is loaded is not done here.
    uint32_t word = 0x80000093u;
    EXPECT_EQ(RegStore_SetValue(key, "All", &word, REGVAL_DWORD), FLT_OK);
    EXPECT_EQ(RegStore_SetValue(key, "000", "<2 1 1>:spam", REGVAL_TEXT), FLT_OK);
    // AsEnumerated puts the expectation in the platform's order: on Windows "000" comes before
    // "All", although it was written later.
    EXPECT_EQ(RegValues(path),
              AsEnumerated({{"All", kRegDword, Dword(word)}, {"000", kRegSz, Sz("<2 1 1>:spam")}}));
    uint32_t size = 0;
    EXPECT_EQ(RegStore_QueryMaxDataSize(key, &size), FLT_OK);
    // The 12 characters of the rule plus its zero, which outweigh the 4 bytes of the word.
    ExpectLongestData(size, 13);
    // An empty text deletes the value; deleting a missing one is no error either.
    EXPECT_EQ(RegStore_SetValue(key, "000", "", REGVAL_TEXT), FLT_OK);
    EXPECT_EQ(RegStore_SetValue(key, "nothing", "", REGVAL_TEXT), FLT_OK);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(RegValues(path), (std::vector<RegValueView>{{"All", kRegDword, Dword(word)}}));
}

TEST_F(RegStoreTest, OverwritingKeepsTheValuesPlaceAndIgnoresCase)
{
    for (const char *name : {"000", "001", "002"})
        RegStore_SetValue(key, name, name, REGVAL_TEXT);
    uint32_t one = 1;
    RegStore_SetValue(key, "All", &one, REGVAL_DWORD);
    // The first value is rewritten after the others exist. An overwrite done by deleting and
    // inserting would move it to the end, and with it the rule's place in the list.
    RegStore_SetValue(key, "000", "again", REGVAL_TEXT);
    uint32_t two = 2;
    RegStore_SetValue(key, "ALL", &two, REGVAL_DWORD);
    std::vector<RegValueView> values = RegValues(path);
    // Four and not five, because "ALL" replaced "All".
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], (RegValueView{"000", kRegSz, Sz("again")}));
    EXPECT_EQ(values[1].name, "001");
    EXPECT_EQ(values[2].name, "002");
    EXPECT_EQ(values[3].data, Dword(2));
}

TEST_F(RegStoreTest, EnumerationGivesNamesAndDataUntilTheEndOrABufferIsTooSmall)
{
    RegStore_SetValue(key, "000", "abc", REGVAL_TEXT);
    RegStore_SetValue(key, "001", "defgh", REGVAL_TEXT);
    char name[8];
    unsigned char data[8];
    uint32_t length = 0;
    // Values are addressed by a zero-based index, and the reported length counts the terminating
    // zero: 5 + 1 = 6.
    ASSERT_EQ(RegStore_EnumValue(key, 1, name, sizeof(name), data, sizeof(data), &length), FLT_OK);
    EXPECT_STREQ(name, "001");
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string((char *)data, length), Sz("defgh"));
    // Running past the end gives the same error as a buffer that is too small, so a caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(RegStore_EnumValue(key, 2, name, sizeof(name), data, sizeof(data), &length),
              FLT_ERR_REGISTRY);
    // The name needs its terminator in the buffer; the data must fit whole.
    EXPECT_EQ(RegStore_EnumValue(key, 0, name, 3, data, sizeof(data), &length), FLT_ERR_REGISTRY);
    // An exact fit on both sides: 4 bytes for the name and 4 for "abc" with its zero.
    EXPECT_EQ(RegStore_EnumValue(key, 0, name, 4, data, 4, &length), FLT_OK);
    // The data takes 6 bytes; a buffer of 5 gets an error, not shortened data.
    EXPECT_EQ(RegStore_EnumValue(key, 1, name, 4, data, 5, &length), FLT_ERR_REGISTRY);
}

TEST_F(RegStoreTest, MissingArgumentsAreRejectedBeforeTheRegistryIsTouched)
{
    char name[8];
    unsigned char data[8];
    uint32_t size = 0, word = 1;
    EXPECT_EQ(RegStore_QueryMaxDataSize(nullptr, &size), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_QueryMaxDataSize(key, nullptr), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_EnumValue(nullptr, 0, name, 8, data, 8, nullptr), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_EnumValue(key, 0, nullptr, 8, data, 8, nullptr), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_EnumValue(key, 0, name, 8, nullptr, 8, nullptr), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_SetValue(nullptr, "All", &word, REGVAL_DWORD), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_SetValue(key, nullptr, &word, REGVAL_DWORD), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_SetValue(key, "All", nullptr, REGVAL_DWORD), FLT_ERR_BADARG);
    // The last argument must be one of the known value types, even when everything else is valid.
    EXPECT_EQ(RegStore_SetValue(key, "All", &word, 3), FLT_ERR_BADARG);
    EXPECT_EQ(RegStore_Open(nullptr, path.c_str()), FLT_ERR_BADARG);
    // Closing nothing succeeds, so clean-up code need not test its pointer first.
    EXPECT_EQ(RegStore_Close(nullptr), FLT_OK);
    // None of the refused calls left a value behind.
    EXPECT_TRUE(RegValues(path).empty());
}

TEST_F(RegStoreTest, DeletingATreeRemovesEverythingBelowAndNothingBeside)
{
    std::string top = sandbox.Base("Accounts");
    // Keys are nested several levels deep and branch at "a", so removing only the direct children
    // would not be enough.
    RegPut(top + "\\Main\\Filters\\a\\b\\c\\d", "deep", kRegSz, Sz("1"));
    RegPut(top + "\\Main\\Filters\\a\\b2", "side", kRegSz, Sz("2"));
    // An empty name is the key's default value, and it must not get in the way of the deletion.
    RegPut(top + "\\Main\\Filters\\e", "", kRegSz, Sz("3"));
    RegStore_SetValue(key, "000", "x", REGVAL_TEXT);
    RegPut(top + "\\Other", "keep", kRegSz, Sz("4"));
    // The path is given in another case, so deletion has to match names the way opening does.
    EXPECT_EQ(RegStore_DeleteTree(nullptr, sandbox.Base("accounts\\MAIN").c_str()), 0u);
    EXPECT_FALSE(RegKeyExists(top + "\\Main"));
    EXPECT_FALSE(RegKeyExists(path));
    EXPECT_EQ(RegSubKeys(top), std::vector<std::string>{"Other"});
    EXPECT_EQ(RegValues(top + "\\Other").size(), 1u);
    // A key written again after the deletion starts empty, not with old values.
    RegKey *fresh = nullptr;
    ASSERT_EQ(RegStore_Open(&fresh, path.c_str()), FLT_OK);
    EXPECT_TRUE(RegValues(path).empty());
    RegStore_Close(fresh);
}

TEST_F(RegStoreTest, DeletingAMissingTreeSucceedsAndChangesNothing)
{
    RegPut(path, "000", kRegSz, Sz("x"));
    EXPECT_EQ(RegStore_DeleteTree(nullptr, sandbox.Base("Nowhere\\Filters").c_str()), 0u);
    // Only the last part is missing here. Its parent exists and holds a value, which a deletion
    // that stopped at the nearest existing key would take along.
    EXPECT_EQ(RegStore_DeleteTree(nullptr, (path + "\\Missing").c_str()), 0u);
    EXPECT_EQ(RegValues(path).size(), 1u);
    // An empty path names no key of its own and is refused instead of being taken for the root.
    EXPECT_NE(RegStore_DeleteTree(nullptr, ""), 0u);
    EXPECT_TRUE(RegKeyExists(path));
}

TEST_F(RegStoreTest, AKeyThatCannotBeCreatedIsReportedAndNoneIsHeld)
{
    // A key name is at most 255 characters.
    RegKey *bad = reinterpret_cast<RegKey *>(&path);
    // The pointer starts out non-null, so the null check below proves that the failed open cleared
    // it.
    EXPECT_EQ(RegStore_Open(&bad, sandbox.Base(std::string(256, 'k')).c_str()), FLT_ERR_REGCREATE);
    EXPECT_EQ(bad, nullptr);
    // A missing path counts as a key that cannot be created, while a missing place for the result
    // is a bad argument.
    EXPECT_EQ(RegStore_Open(&bad, nullptr), FLT_ERR_REGCREATE);
}

#ifndef _WIN32
// The SQLite backend groups a commit's writes; the Windows registry has nothing to group.
TEST_F(RegStoreTest, ABatchIsSeenByOthersOnlyWhenItEnds)
{
    RegStore_SetValue(key, "000", "old", REGVAL_TEXT);
    RegBatch *batch = nullptr;
    ASSERT_EQ(RegStore_BeginBatch(&batch), FLT_OK);
    ASSERT_NE(batch, nullptr);
    // The deletion happens inside the batch, so the key has to be opened again through the same
    // batch before anything can be written to it.
    RegStore_DeleteTree(batch, path.c_str());
    RegKey *inBatch = nullptr;
    ASSERT_EQ(RegStore_OpenIn(batch, &inBatch, path.c_str()), FLT_OK);
    // The write names no batch; it belongs to one because the key was opened in it.
    RegStore_SetValue(inBatch, "000", "new", REGVAL_TEXT);
    // RegValues reads over a connection of its own and so sees only what is committed: neither the
    // deletion nor the new value yet.
    EXPECT_EQ(RegValues(path), (std::vector<RegValueView>{{"000", kRegSz, Sz("old")}}));
    // Deletion and rewrite become visible together, so no reader finds the key missing or empty in
    // between.
    EXPECT_EQ(RegStore_EndBatch(batch), FLT_OK);
    EXPECT_EQ(RegValues(path), (std::vector<RegValueView>{{"000", kRegSz, Sz("new")}}));
    // The key outlives its batch and writes on its own afterwards.
    RegStore_SetValue(inBatch, "001", "later", REGVAL_TEXT);
    EXPECT_EQ(RegValues(path).size(), 2u);
    RegStore_Close(inBatch);
    // The key held from before the deletion is dead: its writes go nowhere.
    RegStore_SetValue(key, "002", "lost", REGVAL_TEXT);
    EXPECT_EQ(RegValues(path).size(), 2u);
    uint32_t size = 0;
    // The path exists again, but the old handle does not attach itself to the new key.
    EXPECT_EQ(RegStore_QueryMaxDataSize(key, &size), FLT_ERR_REGISTRY);
}

TEST(RegStoreDatabase, ADatabaseThatCannotBeOpenedOrCreatedIsNoKey)
{
    RegSandbox sandbox;
    // The configuration folder is a plain file, so no database can be made below it.
    WriteAll(sandbox.configHome(), "not a folder");
    RegKey *key = nullptr;
    EXPECT_EQ(RegStore_Open(&key, "Accounts\\Filters"), FLT_ERR_REGCREATE);
    RegBatch *batch = nullptr;
    // The same unusable database is reported as a registry error by a batch and as a creation
    // error by an open.
    EXPECT_EQ(RegStore_BeginBatch(&batch), FLT_ERR_REGISTRY);
    EXPECT_EQ(batch, nullptr);
    // Not to be confused with a missing tree, which counts as deleted: here the database could not
    // even be asked.
    EXPECT_NE(RegStore_DeleteTree(nullptr, "Accounts\\Filters"), 0u);
}

TEST(RegStoreDatabase, AFileThatIsNoDatabaseIsNoKey)
{
    RegSandbox sandbox;
    // The sandbox only names its configuration folder and does not make it, so both levels are
    // created by hand, the outer one first.
    ASSERT_EQ(mkdir(sandbox.configHome().c_str(), 0700), 0);
    ASSERT_EQ(mkdir((sandbox.configHome() + "/rulesift").c_str(), 0700), 0);
    // SQLite notices a foreign file when it first reads it and not when it opens it, so the layer
    // has to catch a failure after a successful open.
    WriteAll(sandbox.configHome() + "/rulesift/registry.sqlite3", std::string(4096, 'x'));
    RegKey *key = nullptr;
    EXPECT_EQ(RegStore_Open(&key, "Accounts\\Filters"), FLT_ERR_REGCREATE);
    EXPECT_EQ(key, nullptr);
}

TEST(RegStoreDatabase, WithoutXdgConfigHomeTheDatabaseLivesInHomeConfig)
{
    RegSandbox sandbox;
    std::string home = sandbox.configHome() + "-home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // The sandbox restores XDG_CONFIG_HOME but knows nothing of HOME, so the test puts that back
    // itself.
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    // A relative XDG_CONFIG_HOME is no place either.
    for (const char *config : {"", "relative/config"}) {
        setenv("XDG_CONFIG_HOME", config, 1);
        RegKey *key = nullptr;
        EXPECT_EQ(RegStore_Open(&key, "Accounts\\Filters"), FLT_OK);
        RegStore_Close(key);
    }
    // The third case, after empty and relative: the variable is not set at all.
    unsetenv("XDG_CONFIG_HOME");
    RegKey *key = nullptr;
    EXPECT_EQ(RegStore_Open(&key, "Accounts\\Filters"), FLT_OK);
    RegStore_Close(key);
    setenv("HOME", oldHome.c_str(), 1);
    EXPECT_TRUE(FileExists(home + "/.config/rulesift/registry.sqlite3"));
    // Had the relative path been used, the folder would have appeared in the working directory.
    EXPECT_FALSE(FileExists("relative"));
}
#endif

}  // namespace
