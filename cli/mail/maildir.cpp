// Durable Maildir delivery for the sweep: a message is complete in new/ (file and folder
// flushed) before the sweep goes on to delete it from the server.
#include "mail/maildir.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a folder and the folders above it that are missing.
bool MakeDir(const std::string &path, std::string &error)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    error = path + ": cannot be created (" + std::strerror(errno) + ")";
    return false;
}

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

}  // namespace

bool MaildirDeliver(const std::string &maildir, const std::string &name, const std::string &bytes,
                    std::string &error)
{
    if (!MakeDir(maildir, error) || !MakeDir(maildir + "/tmp", error) ||
        !MakeDir(maildir + "/new", error) || !MakeDir(maildir + "/cur", error))
        return false;
    std::string tmp = maildir + "/tmp/" + name, dest = maildir + "/new/" + name;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = tmp + ": cannot be created (" + std::strerror(errno) + ")";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = tmp + ": cannot be written (" + std::strerror(errno) + ")";
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += (size_t)n;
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
