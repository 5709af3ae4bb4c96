// The Windows build of the tool has none of the programs that act on mail servers (the sweep,
// the milter) and no deliver: the command that needs one says so in one line.
#include "commands/commands.h"

#include "deliver/deliver.h"
#include "system/guards.h"

#include <string>

namespace {

int NotInBuild(int, char **argv)
{
    Fail(std::string(argv[1]) +
         " is not in this build (it is in the native Linux build of rulesift)");
}

}  // namespace

int StartProgram(const char *, const char *, int argc, char **argv)
{
    return RunProgram(argc, argv, NotInBuild);
}

int StartDeliver(int argc, char **argv)
{
    return RunProgram(argc, argv, NotInBuild);
}
