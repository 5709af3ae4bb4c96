// The edit locks' platform half on Windows: LockFileEx on lock files, and for the registry,
// which is no file, a mutex of the user's session.
#include "system/lock.h"

#include <windows.h>

struct EditLock {
    HANDLE handle;
    bool mutex;  // a mutex rather than a lock file
};

// The system's message for an error code, on one line.
static std::string SystemMessage(DWORD code)
{
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 &&
           (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        text[--length] = '\0';
    return length ? std::string(text) : "Windows error " + std::to_string(code);
}

EditLock *EditLock_OpenFile(const std::string &path, std::string &error)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A lock file that may only be read still takes a lock.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        handle = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return nullptr;
    }
    return new EditLock{handle, false};
}

EditLock *EditLock_OpenRegistry(std::string &error)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\rulesift-registry-edit");
    if (!mutex) {
        error = SystemMessage(GetLastError());
        return nullptr;
    }
    return new EditLock{mutex, true};
}

int EditLock_Try(EditLock *lock, std::string &error)
{
    if (lock->mutex) {
        // Abandoned: its holder ended without letting go, so it is ours now.
        DWORD waited = WaitForSingleObject(lock->handle, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            return 1;
        if (waited == WAIT_TIMEOUT)
            return 0;
        error = SystemMessage(GetLastError());
        return -1;
    }
    OVERLAPPED at = {};
    if (LockFileEx(lock->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 1;
    DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return 0;
    error = SystemMessage(code);
    return -1;
}

void EditLock_Release(EditLock *lock)
{
    // The lock file stays: a file still open elsewhere cannot be removed at once on Windows.
    CloseHandle(lock->handle);
    delete lock;
}
