// The guards' platform half on POSIX systems: closed standard streams.
#include "system/guards.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static bool stdoutClosed;  // set once, before the command runs

void GuardStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The null device, opened the wrong way round: a read of a closed standard input and a
        // write of a closed standard output or error fail, as they would have.
        int made = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (made >= 0 && made != fd) {
            dup2(made, fd);
            close(made);
        }
        if (fd == 1)
            stdoutClosed = true;
    }
}

bool StandardOutputWasClosed()
{
    return stdoutClosed;
}
