// rulesift: checks messages against filter lists exactly as a host does, explains each decision,
// and manages lists in their files and registry keys.
#include "commands/commands.h"

#include "deliver/deliver.h"
#include "output/text.h"
#include "system/guards.h"

#include <cstring>

namespace {

// The command dispatch: each command's name and what runs it.
struct Command {
    const char *name;
    int (*run)(const Options &opts);
};

const Command kCommands[] = {
    {"check", RunCheck},
    {"explain", RunCheck},
    {"lint", RunLint},
    {"list", RunList},
    {"add", RunAdd},
    {"remove", RunRemove},
    {"defaults", RunDefaults},
    {"import", RunImport},
    {"export", RunExport},
    {"copy", RunCopy},
    {"delete-all", RunDeleteAll},
    {"bases", RunBases},
    {"delete-base", RunDeleteBase},
};

// Runs the command that argv names; its exit status.
int RunCommand(int argc, char **argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                      std::strcmp(argv[1], "help") == 0)) {
        if (argc >= 3 && std::strcmp(argv[1], "help") == 0 && IsCommand(argv[2]))
            PrintCommandHelp(argv[2], stdout);
        else
            PrintUsage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("rulesift %s\n", ToolVersion());
        return 0;
    }
    Options opts;
    ParseArguments(argc, argv, opts);
    if (opts.help) {
        PrintCommandHelp(opts.command, stdout);
        return 0;
    }
    for (const Command &c : kCommands)
        if (opts.command == c.name)
            return c.run(opts);
    Fail("unknown command \"" + opts.command + "\"");
}

}  // namespace

int main(int argc, char **argv)
{
    // The sweep and the milter, with options of their own, are programs of their own: each
    // takes this process over before anything else is done, the standard streams as they came.
    if (argc >= 2 && std::strcmp(argv[1], "sweep") == 0)
        return StartProgram("rulesift-sweep", "the sweep", argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "milter") == 0)
        return StartProgram("rulesift-milter", "the milter", argc, argv);
    // deliver answers a mail server, which reads its exit status: it keeps to its own.
    if (argc >= 2 && std::strcmp(argv[1], "deliver") == 0)
        return StartDeliver(argc, argv);
    return RunProgram(argc, argv, RunCommand);
}
