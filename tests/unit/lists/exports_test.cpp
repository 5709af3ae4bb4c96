// The exports that create, free, inspect and configure a list: which store wins in
// Filter_Initialize, its failures and out-of-memory paths, closing (also of the registered
// global list), and the small inspectors and setters.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/base.h"
#include "testlists.h"
#include "matching/matching.h"
#include "store/store.h"
#include "support.h"

namespace {

// A non-null marker that is compared and not dereferenced. It tells a handle variable that was
// left alone, as after FLT_ERR_BADARG, from one that was set to null, as after FLT_ERR_NOMEM or
// FLT_ERR_REGCREATE.
FilterList *const kUntouched = reinterpret_cast<FilterList *>(0x1234);

// Points the native registry store at a fresh folder for the length of a test; on Windows the
// real registry of the Wine prefix serves.
struct RegistrySandbox {
    // As a member it exists before the constructor body asks it for a path, and it is destroyed
    // after the destructor body, so the variable is unset before the folder goes.
    TempDir dir;
    RegistrySandbox()
    {
#ifndef _WIN32
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
#endif
    }
    ~RegistrySandbox()
    {
#ifndef _WIN32
        unsetenv("XDG_CONFIG_HOME");
#endif
    }
};

TEST(Initialize, NeedsAStoreAndAHandleVariable)
{
    struct Case {
        const char *regBase, *filePath;
        bool handle;
    };
    // The first four rows are the combinations of null and empty store names: an empty string
    // counts as no store. The last two name one store each but pass no handle variable.
    const Case cases[] = {
        {nullptr, nullptr, true},
        {"", "", true},
        {nullptr, "", true},
        {"", nullptr, true},
        {"Software\\x", nullptr, false},
        {nullptr, "f.flt", false},
    };
    long live = Mem_LiveBlocks();
    for (const Case &c : cases) {
        FilterList *handle = kUntouched;
        EXPECT_EQ(Filter_Initialize(0, "acct", c.regBase, c.filePath, c.handle ? &handle : nullptr),
                  FLT_ERR_BADARG);
        EXPECT_EQ(handle, kUntouched);
    }
    // Rejected arguments must not leave a half-built list allocated.
    EXPECT_EQ(Mem_LiveBlocks(), live);
}

TEST(Initialize, MissingFileIsCreatedAndTheListIsEmpty)
{
    TempDir dir;
    std::string path = dir.file("new.flt");
    FilterList *list = kUntouched;
    ASSERT_EQ(Filter_Initialize(0xffffffff, "Work", nullptr, path.c_str(), &list), FLT_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Filter_IsEmpty(list), 1u);
    EXPECT_EQ(Filter_GetCount(list), 0);
    EXPECT_EQ(list->modified, 0);
    EXPECT_STREQ(list->accountName, "Work");
    EXPECT_STREQ(list->filePath, path.c_str());
    EXPECT_EQ(list->regPath, nullptr);
    EXPECT_EQ(list->regKey, nullptr);
    EXPECT_EQ(list->fileTime, 0);  // the status as found: there was no file yet
    EXPECT_EQ(list->fileSize, 0);
    EXPECT_EQ(list->rules->capacity, 5);
    bool exists = false;
    // The contents alone would not prove that the file was created, so the exists flag is checked
    // as well.
    EXPECT_EQ(ReadAll(path, &exists), "");
    EXPECT_TRUE(exists);
    EXPECT_EQ(Filter_Close(&list), FLT_OK);
}

TEST(Initialize, FileInAMissingFolderGivesAnEmptyList)
{
    TempDir dir;
    FilterList *list = nullptr;
    // The empty registry path counts as absent, which leaves the file as the one store. Its folder
    // is missing, yet the call succeeds with an empty list, and the folder is not created.
    ASSERT_EQ(Filter_Initialize(0, nullptr, "", dir.file("no/such/f.flt").c_str(), &list), FLT_OK);
    EXPECT_EQ(Filter_IsEmpty(list), 1u);
    EXPECT_EQ(list->accountName, nullptr);
    EXPECT_FALSE(FileExists(dir.file("no")));
    Filter_Close(&list);
}

TEST(Initialize, LoadsAnExistingFileWithItsStatus)
{
    TempDir dir;
    std::string path = dir.file("f.flt");
    WriteAll(path, "All=0x11\r\n<1 1 1>:a\r\n<2 7 8>:\r\n");
    int32_t time, size;
    // Read before the list is opened, so the time and size recorded in the list can be compared
    // with an independent reading.
    ASSERT_TRUE(File_GetStatus(path.c_str(), &time, &size));
    FilterList *list = nullptr;
    ASSERT_EQ(Filter_Initialize(0, "acct", nullptr, path.c_str(), &list), FLT_OK);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"<1|1|1>'a'", "<2|7|8>none"}));
    EXPECT_EQ(list->defaultActions, 0x11u);
    EXPECT_EQ(list->modified, 0);
    EXPECT_EQ(list->fileTime, time);
    EXPECT_EQ(list->fileSize, size);
    // 10 bytes for the defaults line, 11 for the first rule and 10 for the second, line ends
    // included.
    EXPECT_EQ(size, 31);
    EXPECT_EQ(Filter_IsEmpty(list), 0u);
    EXPECT_EQ(Filter_GetCount(list), 2);
    Filter_Close(&list);
}

TEST(Initialize, AnExistingFileWinsOverTheRegistry)
{
    RegistrySandbox sandbox;
    const char *base = "Software\\rulesift-tests\\lists-file-wins";
    // The key holds a rule and defaults of its own.
    FilterList *seed = nullptr;
    // With no file path the list is backed by the registry key alone, which is how the key gets
    // its contents for the rest of the test.
    ASSERT_EQ(Filter_Initialize(0, nullptr, base, nullptr, &seed), FLT_OK);
    AddRule(seed, {3, 1, 1, "from the registry"});
    seed->defaultActions = ACT_SAVE;
    // Neither AddRule nor the direct write to defaultActions marks the list, so the mark is set by
    // hand before the commit.
    FilterList_SetModified(seed);
    ASSERT_EQ(FilterList_Commit(seed, nullptr), FLT_OK);
    Filter_Close(&seed);

    TempDir dir;
    std::string path = dir.file("f.flt");
    WriteAll(path, "All=0x1\r\n<1 1 1>:from the file\r\n");
    FilterList *list = nullptr;
    ASSERT_EQ(Filter_Initialize(0, nullptr, base, path.c_str(), &list), FLT_OK);
    EXPECT_EQ(Lines(list), std::vector<std::string>{"<1|1|1>'from the file'"});
    EXPECT_EQ(list->defaultActions, 1u);
    // The key is opened and its path recorded although the contents came from the file; the path
    // is the given base with \Filters appended.
    EXPECT_NE(list->regKey, nullptr);
    EXPECT_EQ(std::string(list->regPath), std::string(base) + "\\Filters");
    EXPECT_EQ(list->modified, 0);
    Filter_Close(&list);

    // Without a loadable file the registry is read.
    ASSERT_EQ(Filter_Initialize(0, nullptr, base, dir.file("no/f.flt").c_str(), &list), FLT_OK);
    // Finding the seeded rule also shows that the earlier open, where the file won, did not write
    // the file's contents into the key.
    EXPECT_EQ(Lines(list), std::vector<std::string>{"<3|1|1>'from the registry'"});
    EXPECT_EQ(list->defaultActions, ACT_SAVE);
    EXPECT_EQ(list->modified, 0);
    Filter_ChangePath(list, 0, 0, "");  // leaves no key behind
    Filter_Close(&list);
}

TEST(Initialize, OutOfMemoryLeavesNothingOrAUsableList)
{
    TempDir dir;
    std::string path = dir.file("f.flt");
    WriteAll(path, "All=0x1\r\n<1 1 1>:a\r\n<2 1 1>:b\r\n<3 7 1>:\r\n");
    const std::vector<std::string> all = {"<1|1|1>'a'", "<2|1|1>'b'", "<3|7|1>none"};
    AllocFailureWalk([&](AllocAttempt &step) {
        FilterList *list = kUntouched;
        step.Arm();
        uint32_t result = Filter_Initialize(0, "acct", nullptr, path.c_str(), &list);
        step.Disarm();
        // A failure that stops the call must report FLT_ERR_NOMEM and overwrite the marker with
        // null, so the caller is not left with a stale handle. The return ends this step, not the
        // test, and there is nothing to close.
        if (result != FLT_OK) {
            EXPECT_EQ(result, FLT_ERR_NOMEM);
            EXPECT_EQ(list, nullptr);
            return;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->modified, 0);
        std::vector<std::string> got = Lines(list);
        if (!step.failed()) {
            EXPECT_EQ(got, all);
            EXPECT_STREQ(list->accountName, "acct");
        } else {
            // An account name that could not be copied, or a load that stopped part-way (the
            // rules read so far stay) or lost one text: a list all the same.
            EXPECT_TRUE(list->accountName == nullptr || got != all) << "failure with no trace";
            // A failed step may lose rules but must not add any.
            EXPECT_LE(got.size(), all.size());
        }
        Filter_Close(&list);
    });
}

#ifndef _WIN32
TEST(Initialize, AKeyThatCannotBeOpenedFails)
{
    // The native store keeps its database below XDG_CONFIG_HOME: a file where its folder should
    // be makes every key impossible to open.
    TempDir dir;
    WriteAll(dir.file("config"), "not a folder");
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    FilterList *list = kUntouched;
    long live = Mem_LiveBlocks();
    // The file path is usable, so the failure can come from the key alone, and the missing file
    // afterwards shows that the key is opened first.
    uint32_t result = Filter_Initialize(0, "acct", "Software\\x", dir.file("f.flt").c_str(), &list);
    // Unset by hand before the checks, because this test points the variable at a plain file and
    // does not use RegistrySandbox.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(result, FLT_ERR_REGCREATE);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Mem_LiveBlocks(), live);
    EXPECT_FALSE(FileExists(dir.file("f.flt")));  // the file half never ran
}
#endif

TEST(Close, ReleasesAndClearsTheHandleVariable)
{
    TempDir dir;
    // Taken before the list is opened, so the later comparison covers the list itself, its names,
    // the login and address copies and the added rule.
    long live = Mem_LiveBlocks();
    FilterList *list = nullptr;
    ASSERT_EQ(Filter_Initialize(0, "acct", nullptr, dir.file("f.flt").c_str(), &list), FLT_OK);
    Filter_AssignVars(list, "me", "me@example.org");
    AddRule(list, {1, 1, 1, "text"});
    EXPECT_EQ(Filter_Close(&list), FLT_OK);
    // Because the variable is cleared, a second close through it reports FLT_ERR_NOLIST and does
    // not free the list again.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Mem_LiveBlocks(), live);
    EXPECT_EQ(Filter_Close(&list), FLT_ERR_NOLIST);
    EXPECT_EQ(Filter_Close(nullptr), FLT_ERR_NOLIST);
}

TEST(Close, TheGlobalListIsUnregisteredWhenClosed)
{
    TempDir dir;
    // Closing a list that is not registered must leave the registration alone; closing the
    // registered one must remove it.
    FilterList *account = nullptr, *global = nullptr, *other = nullptr;
    ASSERT_EQ(Filter_Initialize(0, nullptr, nullptr, dir.file("a.flt").c_str(), &account), FLT_OK);
    ASSERT_EQ(Filter_Initialize(0, nullptr, nullptr, dir.file("g.flt").c_str(), &global), FLT_OK);
    ASSERT_EQ(Filter_Initialize(0, nullptr, nullptr, dir.file("o.flt").c_str(), &other), FLT_OK);
    global->defaultActions = ACT_DELETE;
    ASSERT_EQ(Filter_AssignGlobal(global), FLT_OK);
    // The account list has neither rules nor defaults, so ACT_DELETE can only come from the global
    // list's default word.
    EXPECT_EQ(Filter_GetMsgAction(account, "Subject: hi\r\n\r\n"), ACT_DELETE);

    Filter_Close(&other);
    EXPECT_EQ(FilterList_GetGlobal(), global);
    Filter_Close(&global);
    EXPECT_EQ(FilterList_GetGlobal(), nullptr);
    // The next evaluation must not reach the freed list.
    EXPECT_EQ(Filter_GetMsgAction(account, "Subject: hi\r\n\r\n"), 0u);
    Filter_Close(&account);
}

TEST(Exports, IsEmptyAndGetCount)
{
    struct Case {
        std::vector<RuleValues> rules;
        uint32_t defaults;
        uint32_t empty;
        int32_t count;
    };
    // A list counts as empty only without rules and with a default word of 0; a word of 0x80000000
    // alone already makes it non-empty. Equal rules are counted separately, so the last row gives
    // 3.
    const Case cases[] = {
        {{}, 0, 1, 0},
        {{}, 0x1, 0, 0},
        {{}, 0x80000000, 0, 0},
        {{{1, 1, 1, "a"}}, 0, 0, 1},
        {{{1, 1, 1, "a"}, {1, 1, 1, "a"}, {1, 7, 1, nullptr}}, 0x10, 0, 3},
    };
    for (const Case &c : cases) {
        ListGuard g{MakeList(c.rules, c.defaults)};
        EXPECT_EQ(Filter_IsEmpty(g.list), c.empty);
        EXPECT_EQ(Filter_GetCount(g.list), c.count);
    }
    EXPECT_EQ(Filter_IsEmpty(nullptr), 1u);
    // -1 keeps an absent list apart from an empty one, whose count is 0. Filter_IsEmpty makes no
    // such difference and gives 1 for both.
    EXPECT_EQ(Filter_GetCount(nullptr), -1);
}

TEST(Exports, AssignVars)
{
    struct Case {
        const char *login, *address, *wantLogin, *wantAddress;
    };
    const Case cases[] = {
        {"me", "me@example.org", "me", "me@example.org"},
        {"me", nullptr, "me", nullptr},
        {nullptr, "me@example.org", nullptr, nullptr},  // no login clears both
        {"", "", "", ""},
    };
    ListGuard g{FilterList_Create()};
    for (const Case &c : cases) {
        // Old values are put in before each case, so a null afterwards means the call cleared the
        // field, not that it was never set.
        Filter_AssignVars(g.list, "old", "old@example.org");
        EXPECT_EQ(Filter_AssignVars(g.list, c.login, c.address), FLT_OK);
        // A null field is turned into a readable word for the comparison. It must stay distinct
        // from "", which the last case expects to be stored as an empty string.
        EXPECT_EQ(g.list->login ? std::string(g.list->login) : "(none)",
                  c.wantLogin ? c.wantLogin : "(none)");
        EXPECT_EQ(g.list->address ? std::string(g.list->address) : "(none)",
                  c.wantAddress ? c.wantAddress : "(none)");
        if (c.login)  // copies, not the caller's strings
            EXPECT_NE(g.list->login, c.login);
    }
    EXPECT_EQ(Filter_AssignVars(nullptr, "me", "me@example.org"), FLT_ERR_BADARG);

    // A copy that fails leaves that field none and still succeeds.
    Filter_AssignVars(g.list, nullptr, nullptr);
    AllocFailureWalk([&](AllocAttempt &step) {
        step.Arm();
        uint32_t result = Filter_AssignVars(g.list, "me", "me@example.org");
        step.Disarm();
        EXPECT_EQ(result, FLT_OK);
        int missing = (g.list->login == nullptr) + (g.list->address == nullptr);
        // The login and the address are copied separately, so one failed allocation leaves exactly
        // one of them null while the other is still set.
        EXPECT_EQ(missing, step.failed() ? 1 : 0);
        // Both fields go back to null, so a copy from this step cannot hide a failed one in the
        // next.
        Filter_AssignVars(g.list, nullptr, nullptr);
    });
}

TEST(Exports, AssignGlobalReplacesAndUnregisters)
{
    ListGuard a{FilterList_Create()}, b{FilterList_Create()};
    EXPECT_EQ(Filter_AssignGlobal(a.list), FLT_OK);
    EXPECT_EQ(FilterList_GetGlobal(), a.list);
    // The second list replaces the first without an unregister in between. The test ends with null
    // so that neither list is still registered when the guards release them.
    EXPECT_EQ(Filter_AssignGlobal(b.list), FLT_OK);
    EXPECT_EQ(FilterList_GetGlobal(), b.list);
    EXPECT_EQ(Filter_AssignGlobal(nullptr), FLT_OK);
    EXPECT_EQ(FilterList_GetGlobal(), nullptr);
}

}  // namespace
