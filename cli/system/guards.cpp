// The tool's guards against silent failures and against writing over what is no filter list.
#include "system/guards.h"

#include "output/text.h"
#include "system/lock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

// Reports failures by throwing a CliError, which RunProgram catches, prints and turns into the
// exit status. Success and caught failures then take the same way out: edit locks released,
// standard output flushed. That flush has the last word, so a command that succeeded still exits
// with an error when its output was lost.
[[noreturn]] void Fail(const std::string &message, int status)
{
    throw CliError{message, status};
}

std::string OptionValue(int argc, char **argv, int &i)
{
    if (i + 1 >= argc)
        Fail(std::string(argv[i]) + " needs a value");
    // Leaves i on the value, so a caller's loop that steps i next does not read the value as an
    // option.
    return argv[++i];
}

bool PathExists(const std::string &path)
{
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!ec)
        return status.type() != fs::file_type::not_found;
    // not_a_directory also means absence: for "a/b" where a is a plain file, nothing can exist at
    // b.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return false;
    if (ec == std::errc::too_many_symbolic_link_levels)
        Fail(path + ": is a loop of symbolic links");
    Fail(path + ": its status cannot be read (" + ec.message() + ")");
}

std::string WriteFailureReason(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return " (the disk is full: " + std::string(std::strerror(error)) + ")";
#endif
    if (error == ENOSPC)
        return " (the disk is full)";
    return "";
}

int FinishOutput(int status)
{
    // Cleared so that a reason left by some earlier call is not printed as this flush's.
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int error = errno;
    // The stream's error flag also catches a write that failed earlier, even when this flush
    // succeeds.
    failed = std::ferror(stdout) != 0 || failed;
    if (!failed)
        return status;
    std::string line = "rulesift: standard output could not be written";
    if (StandardOutputWasClosed())
        line += " (it is closed)";
    else if (error)
        line += std::string(" (") + std::strerror(error) + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    return EXIT_BAD_INPUT;
}

int RunProgram(int argc, char **argv, int (*command)(int argc, char **argv))
{
    GuardStandardStreams();
    int status;
    try {
        status = command(argc, argv);
    } catch (const CliError &e) {
        PrintProblem(e.message);
        status = e.status;
    } catch (const std::bad_alloc &) {
        PrintProblem("out of memory");
        status = EXIT_INCOMPLETE;
    }
    ReleaseEditLocks();
    return FinishOutput(status);
}
