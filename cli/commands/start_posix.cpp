// Starting a program of the tool's own (rulesift-sweep, rulesift-milter), each of which alone
// links its libraries: it replaces this process (exec, not a child), so its exit status, signals
// and standard streams are the command's own. It is found only at fixed places next to this
// program's real path: beside it (the build tree) and in the installed libexec folder, never
// through PATH or the environment.
#include "commands/commands.h"

#include "output/text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include <unistd.h>

// RULESIFT_LIBEXEC_FROM_BIN (cmake/install.cmake): the installed libexec folder of the tool's
// programs, relative to the installed bindir.

int StartProgram(const char *program, const char *what, int argc, char **argv)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || (size_t)n >= sizeof self) {
        PrintProblem(std::string(what) +
                     " cannot be started: the path of this program cannot be read");
        return EXIT_BAD_INPUT;
    }
    std::filesystem::path bin = std::filesystem::path(std::string(self, (size_t)n)).parent_path();
    std::filesystem::path libexec = (bin / RULESIFT_LIBEXEC_FROM_BIN).lexically_normal();
    for (const std::filesystem::path &folder : {bin, libexec}) {
        std::string path = (folder / program).string();
        execv(path.c_str(), argv);
        if (errno != ENOENT) {
            PrintProblem(std::string(what) + " cannot be started: " + path + ": " +
                         std::strerror(errno));
            return EXIT_BAD_INPUT;
        }
    }
    PrintProblem(std::string(what) + " is not installed: no " + program + " in " + bin.string() +
                 " or " + libexec.string());
    return EXIT_BAD_INPUT;
}
