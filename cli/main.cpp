// rulesift: checks messages against filter lists exactly as a host does, explains each decision,
// and manages lists in their files and registry keys.
#include "cli.h"
#include "text.h"

#include <cstring>
#include <new>

// Dispatches one command to its Run function, whose result becomes the exit status. Options are
// parsed first, because the choice rests on opts.command; a word that matches none of the names
// goes to Fail. Problems thrown as CliError or bad_alloc on the way end here as a printed line and
// a status.
int main(int argc, char **argv)
{
    // Help is answered before ParseArguments runs, so that the parser does not see these words and
    // the usage text goes to standard output with status 0.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "help") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    try {
        Options opts;
        ParseArguments(argc, argv, opts);
        const std::string &c = opts.command;
        if (c == "check" || c == "explain")
            return RunCheck(opts);
        if (c == "list")
            return RunList(opts);
        if (c == "add")
            return RunAdd(opts);
        if (c == "remove")
            return RunRemove(opts);
        if (c == "defaults")
            return RunDefaults(opts);
        if (c == "import")
            return RunImport(opts);
        if (c == "export")
            return RunExport(opts);
        if (c == "copy")
            return RunCopy(opts);
        if (c == "delete-all")
            return RunDeleteAll(opts);
        Fail("unknown command \"" + c + "\"");
    } catch (const CliError &e) {
        PrintProblem(e.message);
        return e.status;
    } catch (const std::bad_alloc &) {
        PrintProblem("out of memory");
        return EXIT_INCOMPLETE;
    }
}
