// Out of memory at every allocation of the store's operations: each attempt ends in the normal
// result or FLT_ERR_NOMEM with the state its failure rule gives, nothing leaked (blocks, and
// natively database connections).
#include <gtest/gtest.h>

#include "base/base.h"
#include "storetest.h"
#include "support.h"

#ifndef _WIN32
#include <dirent.h>
#endif

namespace {

// Open file descriptors of the process (natively); a leaked connection shows here.
int OpenFds()
{
#ifdef _WIN32
    return 0;
#else
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            count++;
        closedir(dir);
    }
    return count;
#endif
}

const std::vector<std::string> kRules = {"<1 1 1>:short", "<2 1 1>:" + std::string(300, 'l'),
                                         "<2 7 80000000>:", "<3 5 21>:lottery,winner"};

// The key holds "All" and the first rules of the list, or nothing: what a commit that stopped
// there wrote.
bool KeyIsPrefixOf(const std::vector<RegValueView> &values, uint32_t defaults,
                   const std::vector<std::string> &rules)
{
    if (values.empty())
        return true;
    for (size_t count = 0; count <= rules.size(); count++)
        if (values == KeyValues(defaults, {rules.begin(), rules.begin() + count}))
            return true;
    return false;
}

// A rule line whose text cannot be copied is dropped without an error: a loaded list holds
// the expected rules, or all of them but one.
bool AllButAtMostOne(const std::vector<std::string> &lines,
                     const std::vector<std::string> &expected)
{
    if (lines == expected)
        return true;
    for (size_t i = 0; i < expected.size(); i++) {
        std::vector<std::string> fewer = expected;
        fewer.erase(fewer.begin() + i);
        if (lines == fewer)
            return true;
    }
    return false;
}

class StoreAllocWalk : public ::testing::Test, protected StoreSandbox {};

TEST_F(StoreAllocWalk, InitializeFromTheRegistry)
{
    for (const RegValueView &v : KeyValues(0x11, kRules))
        RegPut(keyPath, v.name, v.type, v.data);
    std::string nowhere = dir.file("no-folder/filters.txt");
    for (const char *path : {(const char *)nullptr, nowhere.c_str()}) {
        long attempts = AllocFailureWalk([&](AllocAttempt &step) {
            int fds = OpenFds();
            FilterList *list = nullptr;
            step.Arm();
            uint32_t result = Filter_Initialize(0, "acct", base.c_str(), path, &list);
            step.Disarm();
            if (result == FLT_OK) {
                ASSERT_NE(list, nullptr);
                EXPECT_TRUE(AllButAtMostOne(RuleLines(list), kRules));
                EXPECT_EQ(list->defaultActions, 0x11u);
            } else {
                EXPECT_EQ(result, FLT_ERR_NOMEM);
                EXPECT_EQ(list, nullptr);
            }
            Filter_Close(&list);
            EXPECT_EQ(OpenFds(), fds);
        });
        EXPECT_GT(attempts, 5);
    }
    EXPECT_EQ(RegValues(keyPath), KeyValues(0x11, kRules));
}

TEST_F(StoreAllocWalk, Commit)
{
    long attempts = AllocFailureWalk([&](AllocAttempt &step) {
        int fds = OpenFds();
        WriteAll(file, FileBytes(0, {}));
        FilterList *list = OpenList(base.c_str(), file.c_str());
        ASSERT_NE(list, nullptr);
        AddRules(list, kRules);
        list->defaultActions = 0x13;
        list->modified = 1;
        std::string newBase = base + "\\Moved";
        step.Arm();
        uint32_t result = FilterList_Commit(list, newBase.c_str());
        step.Disarm();
        // A failed file write is not reported: the file is old or new, never anything else.
        std::string bytes = ReadAll(file);
        EXPECT_TRUE(bytes == FileBytes(0, {}) || bytes == FileBytes(0x13, kRules));
        EXPECT_FALSE(RegKeyExists(keyPath));
        std::vector<RegValueView> values = RegValues(newBase + "\\Filters");
        if (result == FLT_OK) {
            EXPECT_EQ(values, KeyValues(0x13, kRules));
            EXPECT_NE(list->regKey, nullptr);
        } else {
            EXPECT_EQ(result, FLT_ERR_NOMEM);
            EXPECT_TRUE(KeyIsPrefixOf(values, 0x13, kRules));
            if (!list->regPath)
                EXPECT_EQ(list->regKey, nullptr);
        }
        EXPECT_EQ(list->modified, 0);
        Filter_Close(&list);
        EXPECT_EQ(OpenFds(), fds);
        RegStore_DeleteTree(nullptr, base.c_str());
    });
    EXPECT_GT(attempts, 5);
}

TEST_F(StoreAllocWalk, Copy)
{
    std::vector<std::string> own = {"<1 1 1>:X", "<1 1 1>:Y"};
    std::vector<std::string> merged = {"<1 1 1>:X",
                                       "<1 1 1>:Y",
                                       "<2 1 1>:" + std::string(300, 'l'),
                                       "<2 7 80000000>:",
                                       "<3 5 21>:lottery,winner",
                                       "<1 1 1>:short"};
    std::vector<std::string> sourceRules = {"<1 1 1>:X"};
    sourceRules.insert(sourceRules.end(), kRules.begin() + 1, kRules.end());
    sourceRules.push_back(kRules[0]);
    WriteAll(dir.file("source.txt"), FileBytes(0x80, sourceRules));
    FilterList *source = OpenList(nullptr, dir.file("source.txt").c_str());
    ASSERT_NE(source, nullptr);
    long attempts = AllocFailureWalk([&](AllocAttempt &step) {
        WriteAll(file, FileBytes(0x1, own));
        FilterList *list = OpenList(base.c_str(), file.c_str());
        ASSERT_NE(list, nullptr);
        FilterList_Commit(list, base.c_str());
        step.Arm();
        uint32_t result = Filter_Copy(list, source, 1);
        step.Disarm();
        EXPECT_EQ(list->defaultActions, 0x81u);
        if (result == FLT_OK) {
            EXPECT_EQ(RuleLines(list), merged);
            EXPECT_EQ(RegValues(keyPath), KeyValues(0x81, merged));
        } else if (list->modified) {
            // The copy stopped: the rules copied so far stay, nothing is committed.
            EXPECT_EQ(result, FLT_ERR_NOMEM);
            std::vector<std::string> lines = RuleLines(list);
            ASSERT_GE(lines.size(), own.size());
            ASSERT_LT(lines.size(), own.size() + sourceRules.size());
            EXPECT_TRUE(std::equal(lines.begin() + own.size(), lines.end(), sourceRules.begin()));
            EXPECT_EQ(RegValues(keyPath), KeyValues(0x1, own));
            EXPECT_EQ(ReadAll(file), FileBytes(0x1, own));
        } else {
            // The commit ran out of memory after the copy was complete.
            EXPECT_EQ(result, FLT_ERR_NOMEM);
            EXPECT_EQ(RuleLines(list), merged);
            EXPECT_TRUE(KeyIsPrefixOf(RegValues(keyPath), 0x81, merged));
        }
        Filter_Close(&list);
    });
    EXPECT_GT(attempts, 5);
    Filter_Close(&source);
}

TEST_F(StoreAllocWalk, Import)
{
    std::string imported = dir.file("imported.txt");
    WriteAll(imported, FileBytes(0x10, kRules));
    long attempts = AllocFailureWalk([&](AllocAttempt &step) {
        WriteAll(file, FileBytes(0x1, {"<1 1 1>:old"}));
        FilterList *list = OpenList(base.c_str(), file.c_str());
        ASSERT_NE(list, nullptr);
        FilterList_Commit(list, base.c_str());
        step.Arm();
        uint32_t result = Filter_Import(list, imported.c_str());
        step.Disarm();
        if (result == FLT_OK) {
            std::vector<std::string> lines = RuleLines(list);
            EXPECT_TRUE(AllButAtMostOne(lines, kRules));
            EXPECT_EQ(RegValues(keyPath), KeyValues(0x10, lines));
            // A file write that ran out of memory is not reported.
            std::string bytes = ReadAll(file);
            EXPECT_TRUE(bytes == FileBytes(0x10, lines) ||
                        bytes == FileBytes(0x1, {"<1 1 1>:old"}));
        } else {
            EXPECT_EQ(result, FLT_ERR_NOMEM);
            std::vector<std::string> lines = RuleLines(list);
            if (!list->modified && lines == kRules) {
                // The commit ran out after the load.
                EXPECT_TRUE(KeyIsPrefixOf(RegValues(keyPath), 0x10, kRules));
            } else {
                // The load ran out: the list keeps what it read (or its old rule), nothing
                // is committed.
                EXPECT_TRUE(lines == std::vector<std::string>{"<1 1 1>:old"} ||
                            (lines.size() < kRules.size() &&
                             std::equal(lines.begin(), lines.end(), kRules.begin())));
                EXPECT_EQ(RegValues(keyPath), KeyValues(0x1, {"<1 1 1>:old"}));
                EXPECT_EQ(ReadAll(file), FileBytes(0x1, {"<1 1 1>:old"}));
            }
        }
        Filter_Close(&list);
        EXPECT_EQ(ReadAll(imported), FileBytes(0x10, kRules));
    });
    EXPECT_GT(attempts, 5);
}

}  // namespace
