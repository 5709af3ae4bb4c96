// The platform services of the tool on POSIX systems.
#include "platform.h"

#include <sys/stat.h>
#include <unistd.h>

bool IsTerminal(FILE *stream)
{
    return isatty(fileno(stream)) != 0;
}

bool MayRead(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

bool MayWrite(const std::string &path)
{
    struct stat st;
    bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // Creating a file in a folder takes search permission as well as write.
    return access(path.c_str(), folder ? W_OK | X_OK : W_OK) == 0;
}

std::string ShownPath(const std::string &path)
{
    return path;
}

// POSIX streams treat text and binary alike, so there is no mode to switch.
void SetStdinBinary() {}
