/* The file services' platform half on Windows, with the Windows C runtime: _stat, _access,
 * _commit, and MoveFileExA to put a new file in place. */
#include "base.h"
#include "file_platform.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int File_GetStatus(const char *path, int32_t *time, int32_t *size)
{
    struct _stat st;
    int ok = path && path[0] && _stat(path, &st) == 0;
    if (time)
        *time = ok ? (int32_t)st.st_mtime : 0;
    if (size)
        *size = ok ? (int32_t)st.st_size : 0;
    return ok;
}

int File_TestReadWrite(const char *path)
{
    if (!path || !path[0])
        return FILE_RW_MISSING;
    if (_access(path, 6) == 0)
        return FILE_RW_OK;
    return errno == ENOENT ? FILE_RW_MISSING : FILE_RW_DENIED;
}

/* Symbolic links are rare on Windows and MoveFileExA replaces a link itself: the path is the
 * target as given. */
char *FilePlatform_ResolveTarget(const char *path)
{
    return Mem_StrDup(path);
}

int FilePlatform_Exists(const char *target)
{
    return GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES;
}

int FilePlatform_IsFolder(const char *target)
{
    DWORD attributes = GetFileAttributesA(target);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* Any existing path that is no folder counts as a file: device names are no filter files. */
int FilePlatform_IsRegular(const char *target)
{
    return !FilePlatform_IsFolder(target);
}

int FilePlatform_Writable(const char *target)
{
    return _access(target, 2) == 0;
}

FILE *FilePlatform_CreateNew(const char *name, const char *target, int *taken)
{
    /* The only permission bit is read-only, and a read-only target is never replaced. */
    *taken = 0;
    int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "wb");
    if (!stream) {
        _close(fd);
        _unlink(name);
    }
    return stream;
}

unsigned FilePlatform_ProcessTag(void)
{
    return (unsigned)GetCurrentProcessId();
}

void FilePlatform_Remove(const char *name)
{
    _unlink(name);
}

int FilePlatform_Sync(FILE *stream)
{
    return fflush(stream) == 0 && _commit(_fileno(stream)) == 0;
}

int FilePlatform_Rename(const char *temp, const char *target)
{
    return MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
