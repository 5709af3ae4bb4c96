// The platform services of the tool on Windows: the C runtime's console and access checks. A
// folder counts as writable unless it is read-only, as the C runtime sees it.
#include "system/platform.h"

#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>

bool IsTerminal(FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

bool MayRead(const std::string &path)
{
    return _access(path.c_str(), 4) == 0;
}

bool MayWrite(const std::string &path)
{
    return _access(path.c_str(), 2) == 0;
}

std::string ShownPath(const std::string &path)
{
    std::string shown = path;
    for (char &c : shown)
        if (c == '/')
            c = '\\';
    return shown;
}

bool MakeTempFile(const std::string &folder, std::string &path)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "\\rulesift-" + std::to_string(random()) + ".tmp";
        int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            path = candidate;
            return true;
        }
    }
    return false;
}

void SetStdinBinary()
{
    _setmode(_fileno(stdin), _O_BINARY);
}
