// Starting the sweep: rulesift-sweep, which alone links the network libraries, replaces this
// process (exec, not a child), so its exit status, signals and standard streams are the
// command's own. It is found only at fixed places next to this program's real path: beside it
// (the build tree) and in the installed libexec folder, never through PATH or the environment.
#include "commands/commands.h"

#include "output/text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include <unistd.h>

// RULESIFT_SWEEP_FROM_BIN (cmake/install.cmake): the installed libexec folder of rulesift-sweep,
// relative to the installed bindir.

int StartSweep(int argc, char **argv)
{
    const char kName[] = "rulesift-sweep";
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || (size_t)n >= sizeof self) {
        PrintProblem("the sweep cannot be started: the path of this program cannot be read");
        return EXIT_BAD_INPUT;
    }
    std::filesystem::path bin = std::filesystem::path(std::string(self, (size_t)n)).parent_path();
    std::filesystem::path libexec = (bin / RULESIFT_SWEEP_FROM_BIN).lexically_normal();
    for (const std::filesystem::path &folder : {bin, libexec}) {
        std::string program = (folder / kName).string();
        execv(program.c_str(), argv);
        if (errno != ENOENT) {
            PrintProblem("the sweep cannot be started: " + program + ": " + std::strerror(errno));
            return EXIT_BAD_INPUT;
        }
    }
    PrintProblem(std::string("the sweep is not installed: no ") + kName + " in " + bin.string() +
                 " or " + libexec.string());
    return EXIT_BAD_INPUT;
}
