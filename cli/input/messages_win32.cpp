// Inputs on Windows: a file on disk is read in place with positional reads (ReadFile at an
// offset), so a mailbox of any size is read a part at a time as on POSIX systems; anything else
// (a device, a pipe) is read whole into memory, up to INPUT_READ_LIMIT.
#include "input/messages.h"

#include "system/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <new>
#include <system_error>
#include <windows.h>

namespace fs = std::filesystem;

// Reads the rest of an open file that is not on disk into input.bytes; false with error set.
static bool ReadWhole(int fd, const std::string &path, InputFile &input, std::string &error)
{
    char chunk[65536];
    int got;
    // _read gives 0 at the end of the input and a negative value on an error; both end the loop,
    // so got is tested again after it.
    while ((got = _read(fd, chunk, sizeof chunk)) > 0) {
        // Tested before the insert, so bytes never grows past the limit: exactly 1 GB is accepted,
        // one byte more is refused.
        if (input.bytes.size() + (size_t)got > INPUT_READ_LIMIT) {
            error = ShownPath(path) + ": longer than 1 GB, more than is read into memory";
            return false;
        }
        try {
            input.bytes.insert(input.bytes.end(), chunk, chunk + got);
        } catch (const std::bad_alloc &) {
            // A fresh vector gives the memory back at once, which clear() would not; the error
            // text built next needs some.
            input.bytes = std::vector<char>();
            error = ShownPath(path) + ": does not fit in memory";
            return false;
        }
    }
    if (got < 0) {
        error = ShownPath(path) + ": cannot be read";
        return false;
    }
    // Taken only after the last insert, since each growth may move the bytes.
    input.data = input.bytes.data();
    input.size = input.bytes.size();
    return true;
}

// Windows reads standard input and pipes to their end: a read that waits is not stopped.
void StopInputWaits() {}

void ResumeInputWaits() {}

// fd stays -1 here, so CloseInput frees the bytes and leaves standard input itself open.
bool ReadStdin(InputFile &input, std::string &error)
{
    input = InputFile();
    input.name = "-";
    // Must come before the first read: in text mode the C runtime turns CR LF into LF and takes a
    // Ctrl-Z byte as the end of the input.
    SetStdinBinary();
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        if (input.bytes.size() + got > INPUT_READ_LIMIT) {
            error = "standard input: longer than 1 GB, more than is read into memory (give a large "
                    "mailbox as a file)";
            return false;
        }
        try {
            input.bytes.insert(input.bytes.end(), chunk, chunk + got);
        } catch (const std::bad_alloc &) {
            input.bytes = std::vector<char>();
            error = "standard input: does not fit in memory";
            return false;
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(stdin)) {
        error = "standard input cannot be read";
        return false;
    }
    input.data = input.bytes.data();
    input.size = input.bytes.size();
    return true;
}

bool OpenInput(const std::string &path, InputFile &input, std::string &error, bool inFolder)
{
    input = InputFile();
    input.name = path;
    std::error_code ec;
    // Tested first because _open refuses a folder with the errno of a denied permission, a
    // misleading reason. A missing path is not a folder, so it goes on to _open, whose errno names
    // the cause.
    if (fs::is_directory(path, ec)) {
        error = ShownPath(path) + ": is a folder";
        return false;
    }
    int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        error = ShownPath(path) + ": " + ErrnoReason(errno);
        return false;
    }
    // The handle still belongs to fd, so it is released through _close and never by itself.
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        bool read = ReadWhole(fd, path, input, error);
        _close(fd);
        return read;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        _close(fd);
        error = ShownPath(path) + ": cannot be read";
        return false;
    }
    // Matters where size_t has 32 bits: the cast below would turn a size of 5 GB into 1 GB.
    if ((uint64_t)size.QuadPart > SIZE_MAX) {
        _close(fd);
        error = ShownPath(path) + ": 4 GB or larger, more than this build reads";
        return false;
    }
    // Set only on success, so after a failure CloseInput finds nothing to close. data stays null,
    // which sends readers to ReadInputAt.
    input.fd = fd;
    input.size = (size_t)size.QuadPart;
    return true;
}

long long ReadInputAt(const InputFile &input, uint64_t offset, char *buf, size_t len)
{
    HANDLE h = (HANDLE)_get_osfhandle(input.fd);
    size_t done = 0;
    while (done < len) {
        // An offset given with the read makes it positional: threads that share the handle do
        // not share a file position.
        uint64_t at = offset + done;
        // The 64-bit offset goes in as two halves: 5 GB (0x140000000) gives Offset 0x40000000 and
        // OffsetHigh 1.
        OVERLAPPED where = {};
        where.Offset = (DWORD)at;
        where.OffsetHigh = (DWORD)(at >> 32);
        // ReadFile takes a 32-bit count. Without the cap a len of exactly 4 GB would become 0 and
        // look like the end of the file; the loop reads the rest.
        DWORD want = (DWORD)std::min<size_t>(len - done, (size_t)1 << 30), got = 0;
        if (!ReadFile(h, buf + done, want, &got, &where)) {
            // A positional read that starts at the end fails with this error instead of giving 0
            // bytes, so it counts as a short read.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return (long long)done;
}

void CloseInput(InputFile &input)
{
    if (input.fd >= 0)
        _close(input.fd);
    // Resets fd to -1, so closing the same input twice does no harm.
    input = InputFile();
}

struct FolderListing {
    std::string shown;
    fs::directory_iterator it;
};

FolderListing *OpenFolderListing(const std::string &dir, std::string &error)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        error = ShownPath(dir) + ": cannot be listed (" + ec.message() + ")";
        return nullptr;
    }
    // If this fails, the local iterator closes the folder as it goes out of scope.
    FolderListing *l = new (std::nothrow) FolderListing;
    if (!l) {
        error = ShownPath(dir) + ": cannot be listed (out of memory)";
        return nullptr;
    }
    l->shown = dir;
    l->it = std::move(it);
    return l;
}

bool ListMore(FolderListing &l, std::vector<std::string> &paths, std::vector<std::string> *folders,
              size_t max, bool &end, std::string &error)
{
    end = false;
    std::error_code ec;
    fs::directory_iterator last;
    // n counts only the files added, not folders or skipped names. The increment also runs after
    // the last file of a batch, so the next call starts at an entry not yet seen.
    for (size_t n = 0; n < max; l.it.increment(ec)) {
        // Tested before the end: a failed increment leaves an end iterator, which would otherwise
        // pass for a complete listing.
        if (ec) {
            error = ShownPath(l.shown) + ": cannot be listed (" + ec.message() + ")";
            return false;
        }
        if (l.it == last) {
            end = true;
            return true;
        }
        std::string name = l.it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // Kept apart from ec, so an entry whose type cannot be read is passed over without ending
        // the listing.
        std::error_code fec;
        if (l.it->is_regular_file(fec)) {
            paths.push_back(l.it->path().string());
            ++n;
        } else if (folders && l.it->is_directory(fec)) {
            folders->push_back(l.it->path().string());
        }
    }
    return true;
}

void CloseFolderListing(FolderListing *l)
{
    // Destroying the iterator closes the folder; deleting null does nothing.
    delete l;
}

void PrivateFileTable() {}
