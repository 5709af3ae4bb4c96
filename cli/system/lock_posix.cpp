// The edit locks' platform half on POSIX systems: flock(2) on lock files. The registry's lock
// file lies beside its database. The holder removes its lock file when it lets go, so a lock
// taken counts only while its file is still the one at the path: a waiter that wakes on a
// removed file opens the path anew.
#include "system/lock.h"

#include "base/base.h"
#include "registry/registry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct EditLock {
    int fd;
    std::string path;
};

// Opens the lock file; -1 with the system's error in *error otherwise. A lock file that
// another user made may be read-only to us: an advisory lock needs no write access. A symbolic
// link in its place is not followed.
static int OpenLockFile(const std::string &path, int *error)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    *error = fd < 0 ? errno : 0;
    if (fd < 0 && errno == EACCES) {
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)  // missing: it could not be made, for want of access
            *error = errno;
    }
    return fd;
}

EditLock *EditLock_OpenFile(const std::string &path, std::string &error)
{
    int failure = 0;
    int fd = OpenLockFile(path, &failure);
    if (fd < 0) {
        error = std::strerror(failure);
        return nullptr;
    }
    return new EditLock{fd, path};
}

EditLock *EditLock_OpenRegistry(std::string &error)
{
    char *database = nullptr;
    uint32_t rc = RegStore_DatabasePath(&database);
    if (rc != FLT_OK) {
        error = rc == FLT_ERR_NOMEM ? "out of memory" : RegStore_LastCause();
        return nullptr;
    }
    std::string path = std::string(database) + ".lock";
    Mem_Free(database);
    int failure = 0;
    int fd = OpenLockFile(path, &failure);
    if (fd >= 0)
        return new EditLock{fd, path};
    // A folder that this user may not write holds a database that refuses his changes anyway
    // and says why.
    if (failure != EACCES && failure != EROFS)
        error = path + ": " + std::strerror(failure);
    return nullptr;
}

int EditLock_Try(EditLock *lock, std::string &error)
{
    if (flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        error = std::strerror(errno);
        return -1;
    }
    struct stat held, now;
    if (fstat(lock->fd, &held) == 0 && lstat(lock->path.c_str(), &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino)
        return 1;
    // The holder before us removed the file: the lock is the new file's at the path.
    int failure = 0;
    int fd = OpenLockFile(lock->path, &failure);
    if (fd < 0) {
        error = std::strerror(failure);
        return -1;
    }
    close(lock->fd);
    lock->fd = fd;
    return 0;
}

void EditLock_Release(EditLock *lock)
{
    unlink(lock->path.c_str());  // while it is held, so no one holds the file it names
    close(lock->fd);
    delete lock;
}
