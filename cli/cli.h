// The rulesift command-line tool: what its commands share. The tool runs messages through filter
// lists exactly as a host does, explains the decisions, and manages lists through the library's
// exports, committing every change as the dialogs commit.
#ifndef RULESIFT_CLI_H
#define RULESIFT_CLI_H

#include "rulesift.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Exit statuses.
#define EXIT_INCOMPLETE 1  // some messages could not be read, or a change was not written whole
#define EXIT_BAD_INPUT  2  // bad arguments or input; nothing was written

// A failure that ends the command: a one-line message (without the "rulesift: " prefix) and
// the exit status.
struct CliError {
    std::string message;
    int status = EXIT_BAD_INPUT;
};
[[noreturn]] void Fail(const std::string &message, int status = EXIT_BAD_INPUT);

// Everything a command line can say; which options a command accepts is checked when parsing.
struct Options {
    std::string command;
    std::vector<std::string> args;   // positional arguments
    std::string filters, registry;   // the account list: a file and/or a registry base
    std::string global;              // the global list's file
    std::string from, fromRegistry;  // copy: the source list
    std::string login, address;
    bool hasLogin = false, hasAddress = false;
    std::string field, condition, text;
    bool hasText = false;
    std::vector<std::string> actions;
    bool json = false, explain = false, merge = false, yes = false, create = false;
    bool splitOnly = false, quiet = false;
    int progress = -1;  // -1: when standard error is a terminal and the input is large
    int jobs = 1;
};

// Parses argv into opts; Fail()s on an unknown command or option, a missing value, or an option
// that the command does not take.
void ParseArguments(int argc, char **argv, Options &opts);

// Prints the usage text to out.
void PrintUsage(FILE *out);

// Which store a list comes from.
struct ListPlace {
    std::string file;      // filter file, or empty
    std::string registry;  // registry base, or empty
    const char *role;      // how errors name the list ("filter list", "global list", ...)
};

// Opens a list through Filter_Initialize after making sure that its file is an existing,
// readable filter file (a missing one only when create is set, in an existing folder) and, when
// forWriting, that the file and its folder may be written. Fail()s otherwise; nothing is created
// or changed before these checks pass.
FilterList *OpenList(const ListPlace &place, bool forWriting, bool create);

// Fail()s unless the existing path is a readable filter file: not a folder, not binary.
void CheckReadableFilterFile(const std::string &path);

// Closes a list opened with OpenList (none is ignored).
void CloseList(FilterList *&list);

// A one-line text for a library result code.
std::string ResultText(uint32_t code);

// Display texts, as the dialogs show them.
std::string FieldText(uint32_t field);
std::string ConditionText(uint32_t condition);
std::string ActionText(uint32_t word);
// ActionText plus the SPAM-directory bits that have no display text of their own.
std::string ActionTextWithSpam(uint32_t word);

// Names given on the command line, matched against the display texts ignoring case, blanks and
// punctuation; a number is taken as the code itself. Fail()s for an unknown name.
uint32_t ParseFieldName(const std::string &name);
uint32_t ParseConditionName(const std::string &name);
// An action word from names joined with "&", "," or "+" ("Delete & Return"), or a number.
uint32_t ParseActionNames(const std::vector<std::string> &names);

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

#endif
