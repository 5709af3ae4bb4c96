// The guards' platform half on Windows: the C runtime gives a closed standard stream no handle,
// so no file the tool opens can take its place.
#include "system/guards.h"

#include <cstdio>
#include <io.h>

static bool stdoutClosed;  // set once, before the command runs

void GuardStandardStreams()
{
    int fd = _fileno(stdout);
    stdoutClosed = fd < 0 || _get_osfhandle(fd) == -1;
}

bool StandardOutputWasClosed()
{
    return stdoutClosed;
}
