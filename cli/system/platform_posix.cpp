// The platform services of the tool on POSIX systems.
#include "system/platform.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool IsTerminal(FILE *stream)
{
    return isatty(fileno(stream)) != 0;
}

bool MayRead(const std::string &path)
{
    // access judges by the real user ID, not the effective one.
    return access(path.c_str(), R_OK) == 0;
}

bool MayWrite(const std::string &path)
{
    struct stat st;
    bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Creating or removing a folder's entries takes search permission besides write permission.
    return access(path.c_str(), folder ? W_OK | X_OK : W_OK) == 0;
}

std::string ShownPath(const std::string &path)
{
    return path;
}

bool MakeTempFile(const std::string &folder, std::string &path)
{
    std::string pattern = folder + "/rulesift-XXXXXX";
    // mkstemp overwrites the six X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());  // O_EXCL, mode 0600
    if (fd < 0)
        return false;
    // The empty file stays on disk, keeping its name taken.
    close(fd);
    path = name.data();
    return true;
}

// POSIX streams have no text mode to turn off.
void SetStdinBinary() {}
