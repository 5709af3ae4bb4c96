// The tool's edit locks: taking them (with a word on standard error when the wait is long),
// where their lock files lie, and removing the temporary files that an interrupted write left.
#include "system/lock.h"

#include "output/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How long the tool waits for a lock before it says that it waits.
constexpr auto kQuietWait = std::chrono::seconds(1);

// A temporary file that nobody has written for this long belongs to a writer that was ended:
// an atomic write fills and renames its file within moments.
constexpr auto kStaleAge = std::chrono::minutes(1);

// The locks the process holds, in the order taken; only the command's own thread edits lists.
std::vector<EditLock *> held;

// Takes the lock, waiting as long as another process holds it; what names the locked list.
void Take(EditLock *lock, const std::string &what)
{
    auto start = std::chrono::steady_clock::now();
    auto pause = std::chrono::milliseconds(1);
    bool told = false;
    for (;;) {
        std::string error;
        int taken = EditLock_Try(lock, error);
        if (taken == 1) {
            held.push_back(lock);
            return;
        }
        if (taken < 0)
            Fail(what + ": cannot be locked (" + error + ")");
        if (!told && std::chrono::steady_clock::now() - start >= kQuietWait) {
            std::string line = "rulesift: waiting for ";
            AppendPrintable(line, what);
            line += ": another rulesift is changing it";
            std::fprintf(stderr, "%s\n", line.c_str());
            told = true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// The file that a write of path replaces: path with every symbolic link followed, so that two
// names of one list share one lock and its temporary files are found beside it.
std::string TargetOf(const std::string &path)
{
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : target.string();
}

// True for "NAME.~" followed by eight lower-case hex digits, the atomic writer's temporaries.
bool IsTemporaryOf(const std::string &entry, const std::string &name)
{
    const std::string prefix = name + ".~";
    if (entry.size() != prefix.size() + 8 || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(entry.begin() + (long)prefix.size(), entry.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void RemoveStaleTemporaries(const std::string &target)
{
    fs::path path(target);
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string name = path.filename().string();
    auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!IsTemporaryOf(it->path().filename().string(), name) ||
            !fs::is_regular_file(fs::symlink_status(it->path(), e)))
            continue;
        fs::file_time_type written = fs::last_write_time(it->path(), e);
        if (e || now - written < kStaleAge || !fs::remove(it->path(), e))
            continue;
        std::string line = "rulesift: removed ";
        AppendPrintable(line, it->path().string());
        line += ", a temporary file that an interrupted write of the list left behind";
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void LockForEdit(const std::string &file, const std::string &registry)
{
    // Always the file first, then the registry: two commands never wait for each other's.
    if (!file.empty()) {
        std::string target = TargetOf(file);
        std::string lockPath = target + ".lock", error;
        EditLock *lock = EditLock_OpenFile(lockPath, error);
        if (!lock)
            Fail(lockPath + ": the lock file of the list can be neither opened nor created (" +
                 error + ")");
        Take(lock, file);
        RemoveStaleTemporaries(target);
    }
    if (!registry.empty()) {
        std::string error;
        EditLock *lock = EditLock_OpenRegistry(error);
        if (!lock && !error.empty())
            Fail("registry base " + registry + ": the registry's lock cannot be had (" + error +
                 ")");
        if (lock)
            Take(lock, "registry base " + registry);
    }
}

void ReleaseEditLocks()
{
    for (auto lock = held.rbegin(); lock != held.rend(); ++lock)
        EditLock_Release(*lock);
    held.clear();
}
