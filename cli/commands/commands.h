// The tool's commands: the command line as parsed, the help texts, and one entry point per
// command.
#ifndef RULESIFT_CLI_COMMANDS_H
#define RULESIFT_CLI_COMMANDS_H

#include "cli.h"

#include <cstdio>
#include <string>
#include <vector>

// Everything a command line can say; which options a command accepts is checked when parsing.
struct Options {
    std::string command;
    bool help = false;               // --help after the command
    std::vector<std::string> args;   // positional arguments
    std::string filters, registry;   // the account list: a file and/or a registry base
    std::string global;              // the global list's file
    std::string from, fromRegistry;  // copy: the source list
    std::string login, address;
    bool hasLogin = false, hasAddress = false;
    std::string field, condition, text;
    bool hasText = false;
    std::vector<std::string> actions;
    std::vector<std::string> rules;  // --rule: inline rules instead of a list
    std::vector<std::string> only;   // --only: action words that select a message
    bool json = false, explain = false, merge = false, yes = false, create = false;
    bool splitOnly = false, quiet = false, stats = false, matchedOnly = false;
    bool count = false, filesWithMatches = false, silent = false, recursive = false;
    bool allowEmpty = false;
    int progress = -1;  // -1: when standard error is a terminal and the input is large
    int jobs = 1;
};

// Parses argv into opts; Fail()s on an unknown command or option, a missing value, or an option
// that the command does not take.
void ParseArguments(int argc, char **argv, Options &opts);

// True for a command the tool knows.
bool IsCommand(const std::string &name);

// Prints the usage overview to out.
void PrintUsage(FILE *out);

// Prints the help page of one command to out.
void PrintCommandHelp(const std::string &command, FILE *out);

// The tool's version text.
const char *ToolVersion();

// The commands. Each returns the exit status.
int RunCheck(const Options &opts);
int RunList(const Options &opts);
int RunAdd(const Options &opts);
int RunRemove(const Options &opts);
int RunDefaults(const Options &opts);
int RunImport(const Options &opts);
int RunExport(const Options &opts);
int RunCopy(const Options &opts);
int RunDeleteAll(const Options &opts);
// `sweep` and `milter` run in programs of their own (rulesift-sweep, rulesift-milter; native
// only), which StartProgram runs in place of rulesift with the same argv; program is the file's
// name, what names it in a problem line ("the sweep"). Returns only when it cannot, with the exit
// status after a line that says why.
int StartProgram(const char *program, const char *what, int argc, char **argv);
int RunLint(const Options &opts);
int RunBases(const Options &opts);
int RunDeleteBase(const Options &opts);

#endif
