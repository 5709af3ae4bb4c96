// The store across processes (natively): a commit killed at any of its steps leaves each store
// holding the old list or the new one whole, and processes that commit to one database at the
// same time all succeed without touching each other's keys, while readers only ever see whole
// lists.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "base/base.h"
#include "storetest.h"
#include "support.h"

namespace {

// Exit status of a child whose own set-up failed.
constexpr int kChildSetupFailed = 3;
constexpr int kChildCommitFailed = 4;

// Waits for the child; its exit status, or -1 when it did not exit normally.
int WaitExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

const std::vector<std::string> kOld = {"<1 1 1>:old-a", "<2 1 1>:old-b", "<3 1 1>:old-c"};
const std::vector<std::string> kNew = {"<1 1 1>:new-a", "<4 5 21>:new-b,c",
                                       "<2 7 80000000>:", "<3 1 8>:new-d", "<1 1 1>:new-e"};

TEST(StoreProcesses, ACommitKilledAtAnyStepLeavesTheOldOrTheNewListWhole)
{
    bool sawOldKey = false, sawNewKey = false, sawOldFile = false, sawNewFile = false;
    int finished = 0;
    for (long nth = 1; nth < 200 && !finished; nth++) {
        RegSandbox sandbox;
        TempDir dir;
        std::string base = sandbox.Base("Accounts\\Main");
        std::string file = dir.file("filters.txt");
        WriteAll(file, FileBytes(0x1, kOld));
        FilterList *list = OpenList(base.c_str(), file.c_str());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(FilterList_Commit(list, base.c_str()), FLT_OK);
        Filter_Close(&list);

        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FilterList *child = nullptr;
            if (Filter_Initialize(0, "acct", base.c_str(), file.c_str(), &child) != FLT_OK)
                _exit(kChildSetupFailed);
            RuleTable_Clear(child);
            AddRules(child, kNew);
            child->defaultActions = 0x12;
            child->modified = 1;
            Fault_CrashAtNth(nth);
            _exit(FilterList_Commit(child, nullptr) == FLT_OK ? 0 : kChildCommitFailed);
        }
        int status = WaitExit(pid);
        ASSERT_TRUE(status == 0 || status == FAULT_CRASH_STATUS) << "status " << status;
        finished = status == 0;

        // Whatever the step, each store holds one list whole.
        std::string bytes = ReadAll(file);
        std::vector<RegValueView> values = RegValues(base + "\\Filters");
        bool oldFile = bytes == FileBytes(0x1, kOld), newFile = bytes == FileBytes(0x12, kNew);
        bool oldKey = values == KeyValues(0x1, kOld), newKey = values == KeyValues(0x12, kNew);
        EXPECT_TRUE(oldFile || newFile) << "crash point " << nth << ": file " << bytes;
        EXPECT_TRUE(oldKey || newKey)
            << "crash point " << nth << ": " << values.size() << " values";
        sawOldKey |= oldKey;
        sawNewKey |= newKey;
        sawOldFile |= oldFile;
        sawNewFile |= newFile;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawOldKey && sawNewKey && sawOldFile && sawNewFile);
}

// The list a writer commits in its round: its rules name the writer and the round, so a
// reader can tell a whole list from a mix.
std::vector<std::string> RoundRules(char writer, int round)
{
    std::vector<std::string> rules;
    for (int i = 0; i <= round % 4; i++)
        rules.push_back("<1 1 1>:" + std::string(1, writer) + std::to_string(round) + "-" +
                        std::to_string(i));
    return rules;
}

// 1 when the values are the whole list of one round of the writer.
bool IsWholeRound(const std::vector<RegValueView> &values, char writer, int rounds)
{
    for (int round = 0; round < rounds; round++)
        if (values == KeyValues(round & 0x13, RoundRules(writer, round)))
            return true;
    return false;
}

TEST(StoreProcesses, WritersShareOneDatabaseAndReadersSeeOnlyWholeLists)
{
    constexpr int kRounds = 40;
    RegSandbox sandbox;  // no database yet: the writers create it together
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t writers[2];
    const char names[2] = {'A', 'B'};
    for (int w = 0; w < 2; w++) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            close(gate[1]);
            char byte;
            if (read(gate[0], &byte, 1) != 0)
                _exit(kChildSetupFailed);
            std::string base = sandbox.Base(std::string("Writer") + names[w]);
            FilterList *list = nullptr;
            if (Filter_Initialize(0, "acct", base.c_str(), nullptr, &list) != FLT_OK)
                _exit(kChildSetupFailed);
            for (int round = 0; round < kRounds; round++) {
                RuleTable_Clear(list);
                AddRules(list, RoundRules(names[w], round));
                list->defaultActions = round & 0x13;
                list->modified = 1;
                if (FilterList_Commit(list, nullptr) != FLT_OK)
                    _exit(kChildCommitFailed);
            }
            Filter_Close(&list);
            _exit(0);
        }
    }
    close(gate[0]);
    close(gate[1]);  // opens the gate for both writers at once

    // Read both keys while they are written: empty before a writer's first commit, else
    // always one round whole.
    std::string keys[2] = {sandbox.Base("WriterA\\Filters"), sandbox.Base("WriterB\\Filters")};
    int reads = 0;
    for (bool running = true; running; reads++) {
        running = false;
        for (pid_t pid : writers) {
            siginfo_t info{};
            running |=
                waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        }
        for (int w = 0; w < 2; w++) {
            std::vector<RegValueView> values = RegValues(keys[w]);
            EXPECT_TRUE(values.empty() || IsWholeRound(values, names[w], kRounds))
                << names[w] << ": " << values.size() << " values";
        }
    }
    for (pid_t pid : writers)
        EXPECT_EQ(WaitExit(pid), 0) << "setup failed: 3, a commit failed: 4";
    for (int w = 0; w < 2; w++)
        EXPECT_EQ(RegValues(keys[w]),
                  KeyValues((kRounds - 1) & 0x13, RoundRules(names[w], kRounds - 1)));
    EXPECT_GT(reads, 1);
}

// A list of many rules that names its round, so a load can tell a whole list from a mix.
std::vector<std::string> LargeRound(int round)
{
    std::vector<std::string> rules;
    for (int i = 0; i < 300 - (round % 2) * 60; i++)
        rules.push_back("<1 1 1>:r" + std::to_string(round) + "-" + std::to_string(i));
    return rules;
}

TEST(StoreProcesses, ALoadRacingACommitterSeesOneCommitWhole)
{
    constexpr int kRounds = 250;
    RegSandbox sandbox;
    std::string base = sandbox.Base("Raced");
    FilterList *first = OpenList(base.c_str(), nullptr);
    AddRules(first, LargeRound(0));
    first->modified = 1;
    ASSERT_EQ(FilterList_Commit(first, nullptr), FLT_OK);
    Filter_Close(&first);

    pid_t committer = fork();
    ASSERT_GE(committer, 0);
    if (committer == 0) {
        FilterList *list = nullptr;
        if (Filter_Initialize(0, "acct", base.c_str(), nullptr, &list) != FLT_OK)
            _exit(kChildSetupFailed);
        for (int round = 1; round < kRounds; round++) {
            RuleTable_Clear(list);
            AddRules(list, LargeRound(round));
            list->modified = 1;
            if (FilterList_Commit(list, nullptr) != FLT_OK)
                _exit(kChildCommitFailed);
            usleep(2000);  // room for the reader's own open between commits
        }
        _exit(0);
    }
    // Load the list as a host does while the commits land: each load is one round whole.
    int loads = 0, torn = 0, failed = 0;
    for (bool running = true; running; loads++) {
        siginfo_t info{};
        running =
            waitid(P_PID, committer, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        FilterList *list = nullptr;
        if (Filter_Initialize(0, "acct", base.c_str(), nullptr, &list) != FLT_OK) {
            failed++;
            continue;
        }
        std::vector<std::string> lines = RuleLines(list);
        Filter_Close(&list);
        bool whole = false;
        for (int round = 0; round < kRounds && !whole; round++)
            whole = lines == LargeRound(round);
        torn += !whole;
    }
    EXPECT_EQ(WaitExit(committer), 0) << "setup failed: 3, a commit failed: 4";
    EXPECT_EQ(torn, 0) << "of " << loads << " loads";
    EXPECT_EQ(failed, 0) << "of " << loads << " loads";
    EXPECT_GT(loads, 1);
}

}  // namespace

#endif
