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

// Which store a list comes from.
struct ListPlace {
    std::string file;      // filter file, or empty
    std::string registry;  // registry base, or empty
    const char *role;      // how errors name the list ("filter list", "global list", ...)
};

// Opens a list through Filter_Initialize after making sure that its file is an existing,
// readable filter file (a missing one only when create is set, in an existing folder) and, when
// forWriting, that the file and its folder may be written; a registry base must exist unless
// forWriting. The file "-" is standard input, for reading only. Fail()s otherwise; nothing is
// created or changed before these checks pass. Lines of the file that the loader skips are
// named in one warning.
FilterList *OpenList(const ListPlace &place, bool forWriting, bool create);

// Fail()s unless the existing path is a readable filter file: not a folder, not binary.
void CheckReadableFilterFile(const std::string &path);

// A new, empty temporary file; removed when the object goes. Fail()s when none can be made.
struct TempFile {
    std::string path;
    TempFile();
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    // Replaces the content with all of standard input; Fail()s when it cannot be read or written.
    void fillFromStdin();
};

// A line of a filter file that the loader skips or cannot use.
struct LineProblem {
    size_t line;  // 1, 2, ...
    std::string reason;
};

// The lines of the filter file at path that the loader skips or cannot use, in order; whether it
// holds an "All=" line in *hasDefaults when given. Fail()s when the file cannot be read.
std::vector<LineProblem> FindLineProblems(const std::string &path, bool *hasDefaults = nullptr);

// Prints one warning for the file at path (named shownAs) when it has such lines: the first,
// and how many more.
void WarnAboutLines(const std::string &path, const std::string &shownAs);

// True when the file holds an "All=" line as the loader reads one.
bool HasDefaultsLine(const std::string &path);

// The number of rules the loader takes from the file at path; Fail()s when it cannot be read.
int32_t RulesInFile(const std::string &path);

// Closes a list opened with OpenList (none is ignored).
void CloseList(FilterList *&list);

// A one-line text for a library result code.
std::string ResultText(uint32_t code);

// Display texts, as the dialogs show them.
std::string FieldText(uint32_t field);
std::string ConditionText(uint32_t condition);
std::string ActionText(uint32_t word);
// ActionText plus the bits that have no display text of their own (Retrieve, SPAM folder, No
// SPAM folder): every bit of the word is named.
std::string FullActionText(uint32_t word);

// Names given on the command line, matched against the display texts ignoring case, blanks and
// punctuation; a number is taken as the code itself. Fail()s for an unknown name.
uint32_t ParseFieldName(const std::string &name);
uint32_t ParseConditionName(const std::string &name);
// An action word from names joined with "&", "," or "+" ("Delete & Return"), or a number.
uint32_t ParseActionNames(const std::vector<std::string> &names);
// The word a rule may carry for these action bits (No Action alone becomes 0); Fail()s for a
// combination the Edit Filter dialog cannot make.
uint32_t CheckRuleWord(uint32_t word);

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
// `sweep` parses its own arguments (those after the command's name). It runs in the program
// rulesift-sweep (native only), which StartSweep runs in place of rulesift with the same
// argv; StartSweep returns only when it cannot, with the exit status after a line that says why.
int RunSweep(int argc, char **argv);
int StartSweep(int argc, char **argv);
int RunLint(const Options &opts);
int RunBases(const Options &opts);
int RunDeleteBase(const Options &opts);

#endif
