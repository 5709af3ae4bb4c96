/* The file services' platform half on POSIX systems: stat, access, symbolic links, fsync of the
 * file and its folder, rename. */
#include "base.h"
#include "file_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Longest chain of symbolic links followed, as the kernel's own limit. */
#define LINK_HOPS_MAX 40

int File_GetStatus(const char *path, int32_t *time, int32_t *size)
{
    struct stat st;
    int ok = path && path[0] && stat(path, &st) == 0;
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
    if (access(path, R_OK | W_OK) == 0)
        return FILE_RW_OK;
    return errno == ENOENT ? FILE_RW_MISSING : FILE_RW_DENIED;
}

/* Length of the folder part of path, its last "/" included (0: the current folder). */
static size_t FolderLength(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? (size_t)(slash - path) + 1 : 0;
}

/* The link's target as a path usable from the current folder: an absolute target as it is, a
 * relative one joined to the folder of the link. Heap string, or none when memory runs out. */
static char *JoinLinkTarget(const char *link, const char *target)
{
    size_t folder = target[0] == '/' ? 0 : FolderLength(link);
    size_t length = strlen(target);
    char *joined = (char *)Mem_Alloc(folder + length + 1);
    if (joined) {
        memcpy(joined, link, folder);
        memcpy(joined + folder, target, length + 1);
    }
    return joined;
}

char *FilePlatform_ResolveTarget(const char *path)
{
    char *current = Mem_StrDup(path);
    for (int hop = 0; current && hop < LINK_HOPS_MAX; ++hop) {
        struct stat st;
        if (lstat(current, &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char *target = (char *)Mem_Alloc((size_t)st.st_size + 1);
        if (!target)
            break;
        ssize_t length = readlink(current, target, (size_t)st.st_size + 1);
        if (length < 0 || length > st.st_size) {
            /* The link changed or vanished under us: write to the name as given. */
            Mem_Free(target);
            return current;
        }
        target[length] = '\0';
        char *next = JoinLinkTarget(current, target);
        Mem_Free(target);
        Mem_Free(current);
        current = next;
    }
    /* A loop of links: the access test fails on it (ELOOP), as an open would. */
    return current;
}

int FilePlatform_Exists(const char *target)
{
    struct stat st;
    return lstat(target, &st) == 0;
}

int FilePlatform_IsFolder(const char *target)
{
    struct stat st;
    return stat(target, &st) == 0 && S_ISDIR(st.st_mode);
}

int FilePlatform_IsRegular(const char *target)
{
    struct stat st;
    return stat(target, &st) == 0 && S_ISREG(st.st_mode);
}

int FilePlatform_Writable(const char *target)
{
    return access(target, W_OK) == 0;
}

FILE *FilePlatform_CreateNew(const char *name, const char *target, int *taken)
{
    *taken = 0;
    struct stat old;
    int hasOld = stat(target, &old) == 0;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return nullptr;
    }
    if (hasOld) {
        /* Best effort: an owner we may not give stays ours, as with any new file. */
        if (fchown(fd, old.st_uid, old.st_gid) != 0)
            errno = 0;
        fchmod(fd, old.st_mode & 07777);
    }
    FILE *stream = fdopen(fd, "wb");
    if (!stream) {
        close(fd);
        unlink(name);
    }
    return stream;
}

unsigned FilePlatform_ProcessTag(void)
{
    return (unsigned)getpid();
}

void FilePlatform_Remove(const char *name)
{
    unlink(name);
}

int FilePlatform_Sync(FILE *stream)
{
    /* EINVAL: a pipe or a device, which cannot be synced. */
    return fflush(stream) == 0 && (fsync(fileno(stream)) == 0 || errno == EINVAL);
}

/* Makes a rename in the folder of path durable; failures are of no consequence to the caller. */
static void SyncFolder(const char *path)
{
    size_t folder = FolderLength(path);
    char *name = folder ? Mem_StrDupLen(path, folder) : Mem_StrDup(".");
    if (!name)
        return;
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    Mem_Free(name);
}

int FilePlatform_Rename(const char *temp, const char *target)
{
    if (rename(temp, target) != 0)
        return 0;
    SyncFolder(target);
    return 1;
}
