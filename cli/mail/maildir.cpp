// Durable Maildir delivery: a message is complete in new/ (file and folder flushed) before the
// caller goes on (the sweep deletes it from the server only then), under a name nobody can know
// in advance and in a file that nothing put in tmp/ beforehand can redirect.
#include "mail/maildir.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SyncPath(const std::string &path, int flags, std::string &error)
{
    int fd = open(path.c_str(), flags);
    if (fd < 0 || fsync(fd) != 0) {
        error = path + ": cannot be flushed (" + std::strerror(errno) + ")";
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    return true;
}

// Creates a folder and the folders above it that are missing; each folder it creates is made
// durable in the one above it (flushed there), so that a message flushed into it later cannot
// be lost with its folder in a crash.
bool MakeDir(const std::string &path, std::string &error)
{
    size_t slash = path.find('/', 1);
    for (;; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) == 0) {
            size_t up = folder.rfind('/');
            std::string parent = up == std::string::npos ? "."
                                 : up == 0               ? "/"
                                                         : folder.substr(0, up);
            if (!SyncPath(parent, O_RDONLY | O_DIRECTORY, error))
                return false;
        } else if (errno != EEXIST && slash == std::string::npos) {
            error = path + ": cannot be created (" + std::strerror(errno) + ")";
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// Writes all of [data, data + size) to fd.
bool WriteAllTo(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Writes bytes to fd with each CR LF written as LF, a part at a time.
bool WriteWithLineFeeds(int fd, const std::string &bytes)
{
    char part[65536];
    size_t used = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        part[used++] = bytes[i];
        if (used == sizeof part) {
            if (!WriteAllTo(fd, part, used))
                return false;
            used = 0;
        }
    }
    return WriteAllTo(fd, part, used);
}

}  // namespace

std::string MaildirNewName()
{
    using namespace std::chrono;
    int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    std::random_device device;
    uint64_t random = (uint64_t)device() << 32 | device();
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    host[sizeof host - 1] = '\0';
    // A host name may not bring a '/' (a path) or a ':' (the flags) into the name.
    std::string h;
    for (const char *c = host; *c; ++c)
        h += *c == '/' ? "\\057" : *c == ':' ? "\\072" : std::string(1, *c);
    char unique[96];
    std::snprintf(unique, sizeof unique, "%lld.M%06lldP%ldR%016llx.", (long long)(us / 1000000),
                  (long long)(us % 1000000), (long)getpid(), (unsigned long long)random);
    return unique + h;
}

bool MaildirDeliver(const std::string &maildir, const std::string &name, const std::string &bytes,
                    std::string &error)
{
    if (!MakeDir(maildir, error) || !MakeDir(maildir + "/tmp", error) ||
        !MakeDir(maildir + "/new", error) || !MakeDir(maildir + "/cur", error))
        return false;
    std::string tmp = maildir + "/tmp/" + name, dest = maildir + "/new/" + name;
    // Exclusive and never through a link: what someone else put in tmp/ is never written to.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = tmp + ": cannot be created (" + std::strerror(errno) + ")";
        return false;
    }
    if (!WriteWithLineFeeds(fd, bytes)) {
        error = tmp + ": cannot be written (" + std::strerror(errno) + ")";
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        error = tmp + ": cannot be flushed (" + std::strerror(errno) + ")";
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), dest.c_str()) != 0) {
        error = dest + ": cannot be moved into place (" + std::strerror(errno) + ")";
        unlink(tmp.c_str());
        return false;
    }
    return SyncPath(maildir + "/new", O_RDONLY | O_DIRECTORY, error);
}

bool MaildirHas(const std::string &maildir, const std::string &name)
{
    struct stat st;
    if (stat((maildir + "/new/" + name).c_str(), &st) == 0)
        return true;
    // A reader moves a message to cur/ and adds ":2,FLAGS" to its name.
    DIR *d = opendir((maildir + "/cur").c_str());
    if (!d)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, name.c_str(), name.size()) == 0 &&
            (e->d_name[name.size()] == '\0' || e->d_name[name.size()] == ':')) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}
