// The platform services of the tool on Windows: the C runtime's console and access checks. A
// folder counts as writable unless it is read-only, as the C runtime sees it.
#include "platform.h"

#include <fcntl.h>
#include <io.h>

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

void SetStdinBinary()
{
    _setmode(_fileno(stdin), _O_BINARY);
}
