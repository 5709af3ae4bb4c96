// The Windows build of the tool has no sweep: it says so in one line.
#include "sweep.h"

#include "cli.h"

int RunSweep(int, char **)
{
    Fail("sweep is not in this build (it is in the native Linux build of rulesift)");
}
