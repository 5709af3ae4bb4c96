// The tool's guards against silent failures and against writing over what is no filter list.
#include "guards.h"
#include "cli.h"
#include "lock.h"
#include "text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

bool PathExists(const std::string &path)
{
    // status follows symbolic links, so a link whose target is gone counts as nothing there.
    // Absence may come with an error code or as not_found without one, so both are checked.
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!ec)
        return status.type() != fs::file_type::not_found;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return false;
    if (ec == std::errc::too_many_symbolic_link_levels)
        Fail(path + ": is a loop of symbolic links");
    Fail(path + ": its status cannot be read (" + ec.message() + ")");
}

void CheckIsFilterList(const std::string &path)
{
    std::error_code ec;
    // file_size answers a failure with a nonzero value, so ec is tested last to catch it.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec)
        return;
    if (!HasDefaultsLine(path) && RulesInFile(path) == 0)
        Fail(path + ": is not a filter list (it has neither an All= line nor a rule line), so "
                    "it is not written over");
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
    // errno is cleared so that a reason left by an unrelated call is not printed. ferror also
    // catches an earlier write that failed although this flush succeeds.
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int error = errno;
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
    // The guard comes before the command can open a file. A failure caught here only sets the
    // status, so both ways reach the lock release and FinishOutput, which may still replace that
    // status.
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
