// Inputs on POSIX systems: a regular file is read in place with positional reads (never mapped,
// so a file that shrinks while it is read only ends early), a pipe is read to its end up to a
// limit, and a device is refused; folders are listed with readdir, a batch
// at a time.
#include "input/messages.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <new>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t inputWaitsStopped = 0;

// Reads the pipe fd to its end into input (named name in errors), up to INPUT_READ_LIMIT (a
// longer one is refused with advice after the reason), and waits for more only while
// StopInputWaits has not been called: it looks again every tenth of a second. False with a
// reason in error, or with an empty error when it was stopped.
bool ReadPipe(int fd, const std::string &name, const char *advice, InputFile &input,
              std::string &error)
{
    char chunk[65536];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (inputWaitsStopped) {
            error.clear();
            return false;
        }
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        ssize_t got = ready < 0 ? -1 : read(fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            error = name + ": " + ErrnoReason(errno);
            return false;
        }
        if (got == 0)
            break;
        if (input.bytes.size() + (size_t)got > INPUT_READ_LIMIT) {
            error = name + ": longer than 1 GB, more than is read into memory" + advice;
            return false;
        }
        try {
            input.bytes.insert(input.bytes.end(), chunk, chunk + got);
        } catch (const std::bad_alloc &) {
            input.bytes = std::vector<char>();
            error = name + ": does not fit in memory";
            return false;
        }
    }
    input.data = input.bytes.data();
    input.size = input.bytes.size();
    return true;
}

}  // namespace

void StopInputWaits()
{
    inputWaitsStopped = 1;
}

void ResumeInputWaits()
{
    inputWaitsStopped = 0;
}

bool ReadStdin(InputFile &input, std::string &error)
{
    input = InputFile();
    input.name = "-";
    return ReadPipe(0, "standard input", " (give a large mailbox as a file)", input, error);
}

bool OpenInput(const std::string &path, InputFile &input, std::string &error, bool inFolder)
{
    input = InputFile();
    input.name = path;
    // A file found in a folder is opened without waiting, so that a FIFO there cannot block.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (inFolder ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = path + ": " + ErrnoReason(errno);
        return false;
    }
    struct stat st;
    bool statFailed = fstat(fd, &st) != 0;
    const char *refusal = nullptr;
    if (statFailed)
        refusal = "";
    else if (S_ISDIR(st.st_mode))
        refusal = "is a folder";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        refusal = "is a device, not a message file";
    else if (inFolder && !S_ISREG(st.st_mode))
        refusal = "is not a regular file";
    if (refusal) {
        int err = errno;
        close(fd);
        error = path + ": " + (statFailed ? ErrnoReason(err) : refusal);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {  // a pipe: read it to its end
        bool read = ReadPipe(fd, path, " from a pipe", input, error);
        close(fd);
        return read;
    }
    input.fd = fd;
    input.size = (size_t)st.st_size;
    return true;
}

long long ReadInputAt(const InputFile &input, uint64_t offset, char *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t got = pread(input.fd, buf + done, len - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += (size_t)got;
    }
    return (long long)done;
}

void CloseInput(InputFile &input)
{
    if (input.fd >= 0)
        close(input.fd);
    input = InputFile();
}

struct FolderListing {
    DIR *dir = nullptr;
    std::string shown, prefix;
};

FolderListing *OpenFolderListing(const std::string &dir, std::string &error)
{
    DIR *d = opendir(dir.c_str());
    if (!d) {
        error = dir + ": cannot be listed (" + ErrnoReason(errno) + ")";
        return nullptr;
    }
    FolderListing *l = new (std::nothrow) FolderListing;
    if (!l) {
        closedir(d);
        error = dir + ": cannot be listed (out of memory)";
        return nullptr;
    }
    l->dir = d;
    l->shown = dir;
    l->prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    return l;
}

// readdir's entry types spare a stat per file; only links and unknown types are looked up.
bool ListMore(FolderListing &l, std::vector<std::string> &paths, std::vector<std::string> *folders,
              size_t max, bool &end, std::string &error)
{
    end = false;
    for (size_t n = 0; n < max;) {
        errno = 0;
        struct dirent *e = readdir(l.dir);
        if (!e) {
            if (errno) {
                error = l.shown + ": cannot be listed (" + ErrnoReason(errno) + ")";
                return false;
            }
            end = true;
            return true;
        }
        if (e->d_name[0] == '.')
            continue;
        std::string path = l.prefix + e->d_name;
        struct stat st;
        bool lookUp = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
        bool known = lookUp && stat(path.c_str(), &st) == 0;
        if (e->d_type == DT_REG || (known && S_ISREG(st.st_mode))) {
            paths.push_back(std::move(path));
            ++n;
        } else if (folders && (e->d_type == DT_DIR || (known && S_ISDIR(st.st_mode)))) {
            folders->push_back(std::move(path));
        }
    }
    return true;
}

void CloseFolderListing(FolderListing *l)
{
    if (!l)
        return;
    closedir(l->dir);
    delete l;
}

void PrivateFileTable()
{
#ifdef CLONE_FILES
    unshare(CLONE_FILES);  // without it the thread shares the process's table, as before
#endif
}
