// The test harness the suites share: the faults injected from below (faults.h), the
// allocation-failure walk, temporary folders and small file helpers. Tests are ordinary C++;
// only the library is held to its no-exceptions rules.
#ifndef RULESIFT_TEST_SUPPORT_H
#define RULESIFT_TEST_SUPPORT_H

#include "faults.h"

#include <functional>
#include <string>
#include <vector>

// One attempt of an allocation-failure walk. The body sets up its state, calls Arm() right
// before the operation under test, Disarm() right after it, checks the outcome and releases
// everything it made.
class AllocAttempt {
public:
    explicit AllocAttempt(long nth) : nth_(nth) {}
    long nth() const { return nth_; }  // which allocation after Arm() fails (1: the first)
    void Arm();                        // from now on the nth allocation fails
    bool Disarm();                     // stops injection; true when the failure happened
    bool failed() const { return failed_; }

private:
    long nth_;
    bool failed_ = false;
};

// Runs body with allocation 1, 2, 3, ... of the armed operation failing, until an attempt sees no
// injected failure. After each attempt the number of live blocks must be what it was before the
// attempt began (nothing leaked). Returns how many attempts ran.
long AllocFailureWalk(const std::function<void(AllocAttempt &)> &body);

// A fresh folder below the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const;  // path of a name inside the folder
private:
    std::string path_;
};

// Whole-file helpers, binary mode. ReadAll of a missing file gives "" and sets *exists false.
std::string ReadAll(const std::string &path, bool *exists = nullptr);
void WriteAll(const std::string &path, const std::string &bytes);
bool FileExists(const std::string &path);

// Runs body where file permissions hold: natively as root it runs in a forked child that has
// dropped to the user nobody (root may write a read-only file), else in this process. The
// body's failed expectations fail the calling test either way.
void RunUnprivileged(const std::function<void()> &body);

#ifndef _WIN32
// In a forked child: replaces the process with the program args[0] (searched in PATH when the
// name has no slash), given all of args; when that fails, exits with failStatus.
[[noreturn]] void ExecArgs(std::vector<std::string> args, int failStatus);
#endif

#endif
