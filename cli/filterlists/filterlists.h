// Filter lists as the tool's commands and front-ends open them: from a file and/or a registry
// base, with the checks that keep a mistyped or unsuitable path from being created or changed;
// the lines the loader skips, with their reasons; the lists of one run; and the names of fields,
// conditions and actions given on a command line.
#ifndef RULESIFT_CLI_FILTERLISTS_H
#define RULESIFT_CLI_FILTERLISTS_H

#include "cli.h"

#include "dialogs/dialogs.h"

#include <cstdint>
#include <string>
#include <vector>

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

// Fail()s unless the registry base exists, for a command that only reads: naming a base opens
// (and so creates) its key, which a command that changes nothing must not do.
void CheckBaseExists(const std::string &base);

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

// A one-line text for a library result code.
std::string ResultText(uint32_t code);

// Closes a list opened with OpenList (none is ignored).
void CloseList(FilterList *&list);

// True when a rule of the list (none: false) holds the variable, such as "${LOGIN}", as the
// evaluation finds it, in any case.
bool UsesVariable(FilterList *list, const char *name);

// Fail()s when path is a non-empty regular file that holds neither an "All=" line nor a rule
// line: such a file is no filter list, and is not written over.
void CheckIsFilterList(const std::string &path);

// The words that a token condition (Contains any, Doesn't contain any, Contains ALL) splits a
// rule text into, as the evaluation does: the pieces between runs of blanks, commas and
// semicolons (a tab is no delimiter), in order.
std::vector<std::string> RuleWords(const std::string &text);

// For a rule with a token condition whose text lists its items with commas or semicolons and
// holds a phrase (an item with a blank inside, which the evaluation splits too), a warning that
// names the words the text becomes; else "".
std::string SplitPhraseWarning(uint32_t condition, const char *text);

// For a rule text that holds UTF-8 beyond ASCII, a warning that it can match only UTF-8 text,
// never the same words in mail in an 8-bit code page; else "".
std::string Utf8TextWarning(const char *text);

// Prints a warning for each surprise the text of a rule being made holds: a phrase that its
// token condition splits, UTF-8 that no 8-bit mail matches. add and --rule call it.
void WarnAboutRuleText(uint32_t condition, const std::string &text);

// The lists of one run.
struct Lists {
    FilterList *account = nullptr;
    FilterList *global = nullptr;
    std::string accountName;  // how the explanation names them
    std::string globalName;
    std::string login, address;  // what "${LOGIN}" and "${ADDRESS}" stand for
};

// Names given on the command line, matched against the display texts ignoring case, blanks and
// punctuation; a number is taken as the code itself. Fail()s for an unknown name.
uint32_t ParseFieldName(const std::string &name);
uint32_t ParseConditionName(const std::string &name);
// An action word from names joined with "&", "," or "+" ("Delete & Return"), or a number.
uint32_t ParseActionNames(const std::vector<std::string> &names);
// The values of a rule made from these choices, as the Edit Filter dialog's Save makes them
// from the same fields and boxes: no action, None or No Action give ACT_NO_ACTION. Every
// command that makes a rule (add, --rule) goes through here. Fail()s for a rule on Message
// (it never matches) and for an action word the dialog cannot make.
EditFilterValues SavedRuleValues(uint32_t field, uint32_t condition,
                                 const std::vector<std::string> &actionNames);

#endif
