// The tool's edit locks: every command that changes a list holds them from before it loads the
// list until it ends, so that two runs of the tool never lose each other's changes. A list's
// file is locked through a lock file beside it (FILE.lock; the list itself is replaced by an
// atomic rename, so a lock on it would not hold), its registry base through one lock for the
// whole registry. Locks are advisory: a host that holds a list open does not take them.
// Natively a lock file lasts only while its lock is held; on Windows it stays.
#ifndef RULESIFT_CLI_LOCK_H
#define RULESIFT_CLI_LOCK_H

#include "cli.h"

#include <string>

// Takes the edit locks of the list in the filter file and/or the registry base (either may be
// empty; the file's lock first, then the registry's) and holds them
// until ReleaseEditLocks (or the end of the process), saying once on standard error when it
// waits for them longer than a second. With the file's lock held, removes the writer's stale temporary files beside the list
// (see RemoveStaleTemporaries). Fail()s when a lock cannot be had.
void LockForEdit(const std::string &file, const std::string &registry);

// Lets go of every edit lock the process holds; natively their lock files go with them.
void ReleaseEditLocks();

// Removes the temporary files that an interrupted atomic write of target left beside it
// ("TARGET.~" and eight hex digits) and that nobody has written for a minute, naming each on
// standard error; the caller holds the file's edit lock. target has its links followed.
void RemoveStaleTemporaries(const std::string &target);

// The platform half (lock_posix.cpp, lock_win32.cpp). An open lock; held until the process ends.
struct EditLock;

// Opens the lock file at path, creating it when missing. None, with the reason in error, when it
// can be neither opened nor created.
EditLock *EditLock_OpenFile(const std::string &path, std::string &error);

// Opens the lock of the whole registry store. None, with the reason in error, when it cannot be
// had; none with an empty error where no lock can be kept (the registry's own folder may not be
// written: its database then refuses every change and says why).
EditLock *EditLock_OpenRegistry(std::string &error);

// Takes the lock without waiting: 1 when it is held now, 0 when another process holds it (or
// held it and has just let go: try again), -1 on a failure (the reason in error).
int EditLock_Try(EditLock *lock, std::string &error);

// Lets go of the lock and releases it.
void EditLock_Release(EditLock *lock);

#endif
