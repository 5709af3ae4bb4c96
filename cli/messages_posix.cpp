// Inputs on POSIX systems: a regular file is mapped, a pipe or a device is read to its end.
#include "messages.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes an input readable through data and size, by mapping a regular file or by gathering
// anything else but a folder into bytes. The mapped flag records which way was taken, and
// CloseInput goes by it. An input that is still mapped must be closed before it is opened again,
// since the reset at the start drops the pointer without unmapping.
bool OpenInput(const std::string &path, InputFile &input, std::string &error)
{
    input = InputFile();
    input.name = path;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = path + ": " + ErrnoReason(errno);
        return false;
    }
    struct stat st;
    bool statFailed = fstat(fd, &st) != 0;
    if (statFailed || S_ISDIR(st.st_mode)) {
        // Taken before close, which may change errno. A folder can be opened read-only without an
        // error, so EISDIR is supplied for it.
        int err = statFailed ? errno : EISDIR;
        close(fd);
        error = path + ": " + ErrnoReason(err);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {  // a pipe or a device: read it to its end
        char chunk[65536];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0)
            input.bytes.insert(input.bytes.end(), chunk, chunk + got);
        int err = got < 0 ? errno : 0;
        close(fd);
        if (err) {
            error = path + ": " + ErrnoReason(err);
            return false;
        }
        input.data = input.bytes.data();
        input.size = input.bytes.size();
        return true;
    }
    input.size = (size_t)st.st_size;
    // mmap refuses a length of 0, so an empty file succeeds with data null and mapped false.
    if (input.size > 0) {
        void *map = mmap(nullptr, input.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            int err = errno;
            close(fd);
            error = path + ": " + ErrnoReason(err);
            return false;
        }
        madvise(map, input.size, MADV_SEQUENTIAL | MADV_WILLNEED);
        input.data = (const char *)map;
        input.mapped = true;
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    return true;
}

void CloseInput(InputFile &input)
{
    if (input.mapped && input.data)
        munmap((void *)input.data, input.size);
    input = InputFile();
}
