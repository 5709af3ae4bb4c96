// The Windows build of the tool has no sweep: it says so in one line.
#include "commands/commands.h"

#include "system/guards.h"

namespace {

int NoSweep(int, char **)
{
    Fail("sweep is not in this build (it is in the native Linux build of rulesift)");
}

}  // namespace

int StartSweep(int argc, char **argv)
{
    return RunProgram(argc, argv, NoSweep);
}
