// rulesift-sweep: the program that `rulesift sweep` runs in its place, with the same command
// line (argv[1] is "sweep"), under the same guards as every command of rulesift.
#include "sweep/sweep.h"

#include "cli.h"
#include "system/guards.h"

#include <cstring>

namespace {

int Sweep(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "sweep") != 0)
        Fail("rulesift-sweep is run by `rulesift sweep`");
    return RunSweep(argc - 2, argv + 2);
}

}  // namespace

int main(int argc, char **argv)
{
    return RunProgram(argc, argv, Sweep);
}
