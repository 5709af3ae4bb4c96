// Harness for the suites: allocation-failure walk, temporary folders, file helpers and the
// unprivileged run.
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// Counting starts here, so allocations made while the body sets up are not hit. Mem_FailNth also
// clears the failure flag, which ties Disarm's answer to this attempt.
void AllocAttempt::Arm()
{
    Mem_FailNth(nth_);
}

bool AllocAttempt::Disarm()
{
    // Read first: the Mem_FailNth(0) below resets the flag.
    failed_ = Mem_FailureHappened() != 0;
    Mem_FailNth(0);
    return failed_;
}

// An operation that makes three allocations fails in attempts 1 to 3, sees no failure in attempt
// 4, and the walk returns 4.
long AllocFailureWalk(const std::function<void(AllocAttempt &)> &body)
{
    for (long nth = 1;; ++nth) {
        long live = Mem_LiveBlocks();
        AllocAttempt step(nth);
        body(step);
        // A fatal assertion can leave the body before Disarm, so injection is turned off here as
        // well.
        Mem_FailNth(0);
        EXPECT_EQ(live, Mem_LiveBlocks()) << "blocks leaked when allocation " << nth << " failed";
        if (!step.failed() || ::testing::Test::HasFatalFailure())
            return nth;
        if (nth > 100000) {
            ADD_FAILURE() << "walk did not end";
            return nth;
        }
    }
}

TempDir::TempDir()
{
    static std::atomic<unsigned> serial{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        fs::path p = fs::temp_directory_path() /
                     ("rulesift-test-" + std::to_string(stamp) + "-" + std::to_string(serial++));
        std::error_code ec;
        // False for a name that already exists, so the loop tries the next serial and no folder is
        // shared.
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
}

TempDir::~TempDir()
{
    // With an error_code these calls report failure instead of throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    // Files a test made read-only must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const
{
    return (fs::path(path_) / name).string();
}

std::string ReadAll(const std::string &path, bool *exists)
{
    std::ifstream in(path, std::ios::binary);
    // Tells a missing file from an empty one, as both return "".
    if (exists)
        *exists = static_cast<bool>(in);
    if (!in)
        return "";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

void RunUnprivileged(const std::function<void()> &body)
{
#ifndef _WIN32
    if (geteuid() == 0) {
        // Text still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user is no longer root, the process may not change
            // it.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            body();
            // The child's failures live in its own memory, so the exit status carries them to the
            // parent. Returning instead would run the rest of the caller's test twice.
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (output above)";
        return;
    }
#endif
    body();
}

#ifndef _WIN32
void ExecArgs(std::vector<std::string> args, int failStatus)
{
    std::vector<char *> argv;
    // By reference, because argv must point into args itself, which lives until execvp replaces
    // the process.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(failStatus);
}
#endif
