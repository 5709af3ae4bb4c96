// The lines of a filter file that the loader skips or cannot use, each with its reason (what
// `lint` prints and the load warnings say). The file is read by the library's line reader and
// each line applied to a scratch list as the loader applies it, so both the verdict and its
// reason are the loader's; here they become words.
#include "filterlists/filterlists.h"

#include "output/display.h"
#include "output/text.h"
#include "system/guards.h"
#include "system/platform.h"

#include "lists/lists.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// A character for a reason text: printable as it is, else its hex escape.
std::string Shown(char c)
{
    std::string s;
    AppendPrintable(s, &c, 1);
    return "\"" + s + "\"";
}

// Why a rule the loader keeps can never match, or "".
std::string KeptRuleProblem(const FilterRule *rule)
{
    if (rule->field == FIELD_MESSAGE)
        return "a rule on " + FieldText(FIELD_MESSAGE) + " never matches";
    if (rule->field < FIELD_TO || rule->field > FIELD_MESSAGE)
        return "field code " + std::to_string(rule->field) + " is unknown: the rule never matches";
    if (rule->condition < COND_CONTAINS || rule->condition > COND_CONTAINS_ALL)
        return "condition code " + std::to_string(rule->condition) +
               " is unknown: the rule never matches";
    size_t length = rule->text ? std::strlen(rule->text) : 0;
    if (length && (rule->text[length - 1] == ' ' || rule->text[length - 1] == '\t'))
        return "the text ends in a blank, which must be found too (list does not show it): the "
               "rule never matches a value that ends in its last word";
    std::string split = SplitPhraseWarning(rule->condition, rule->text);
    return split.empty() ? Utf8TextWarning(rule->text) : split;
}

// The words for a line the loader skips (not an "All=" line, not a rule it keeps).
std::string SkippedLineReason(const FileLineVerdict &verdict, const char *line)
{
    switch (verdict.reason) {
    case LINE_NO_FIELD:
        return "the field number is missing or not hexadecimal";
    case LINE_NO_CONDITION:
        return "the condition number is missing or not hexadecimal";
    case LINE_NO_ACTIONS:
        return "the actions number is missing or not hexadecimal";
    case LINE_ENDS_AFTER_NUMBERS:
        return "the line ends after the three numbers (no \">:\" and text)";
    case LINE_NO_COLON:
        if (verdict.after == ':')
            return "no \">\" after the three numbers";
        return verdict.after == '>' ? "no \":\" after \">\""
                                    : Shown(verdict.after) + " where \">:\" belongs";
    case LINE_NO_TEXT:
        return "no text after \">:\" (only a rule whose condition is Empty needs none)";
    case LINE_TEXT_NOMEM:
        Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
    default: {
        std::string lower;
        for (const char *c = line; *c && lower.size() < 4; ++c)
            lower += (char)(*c | 0x20);
        if (lower.compare(0, 2, "al") == 0 && std::strchr(line, '='))
            return "not an All= line (written with a capital A, two l and =)";
        return "not a rule line (it does not begin with \"<\") nor an All= line";
    }
    }
}

// The problem of one line (without its line end) once the scratch list has taken it as the
// loader does, or "" for a line the loader uses as it stands.
std::string ProblemOf(FilterList *scratch, const char *line, bool &sawDefaults)
{
    FileLineVerdict verdict;
    if (FilterList_ApplyFileLine(scratch, line, &verdict) != FLT_OK)
        Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
    switch (verdict.reason) {
    case LINE_EMPTY:
        return "";
    case LINE_RULE: {
        std::string problem = KeptRuleProblem(scratch->rules->entries[scratch->rules->count - 1]);
        RuleTable_DropLast(scratch->rules);
        return problem;
    }
    case LINE_DEFAULTS:
    case LINE_DEFAULTS_NO_NUMBER: {
        std::string problem;
        if (verdict.reason == LINE_DEFAULTS_NO_NUMBER)
            problem = "no number after All=: the default actions stay as they were";
        else if (verdict.number & ~DEFAULT_ACTIONS_MASK)
            problem = "All= bits " + HexWord(verdict.number & ~DEFAULT_ACTIONS_MASK) +
                      " are no default actions and are dropped";
        else if (sawDefaults)
            problem = "a second All= line: it replaces the default actions of the first";
        sawDefaults = true;
        return problem;
    }
    default:
        break;
    }
    // A byte-order mark that an editor put before the first line hides what follows it: say
    // what the loader would have made of the line without it.
    if (verdict.reason == LINE_NOT_A_RULE && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) {
        FileLineVerdict without;
        if (FilterList_ApplyFileLine(scratch, line + 3, &without) != FLT_OK)
            Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
        if (without.reason == LINE_RULE)
            RuleTable_DropLast(scratch->rules);
        bool defaults =
            without.reason == LINE_DEFAULTS || without.reason == LINE_DEFAULTS_NO_NUMBER;
        if (defaults || without.reason == LINE_RULE)
            return std::string("a UTF-8 byte-order mark (EF BB BF) before ") +
                   (defaults ? "All=" : "the rule") + ": the loader does not see " +
                   (defaults ? "the default actions" : "the rule") + " (save the file without it)";
    }
    return SkippedLineReason(verdict, line);
}

// Owns what FindLineProblems holds while it reads, for the way out by Fail().
struct ScanState {
    FILE *file = nullptr;
    FilterList *scratch = nullptr;
    LineReader reader;
    bool started = false;
    ~ScanState()
    {
        if (started)
            LineReader_Release(&reader);
        if (scratch)
            FilterList_Release(scratch);
        if (file)
            std::fclose(file);
    }
};

}  // namespace

std::vector<LineProblem> FindLineProblems(const std::string &path, bool *hasDefaults)
{
    ScanState scan;
    scan.file = std::fopen(path.c_str(), "rb");
    if (!scan.file)
        Fail(ShownPath(path) + ": cannot be read (" + std::strerror(errno) + ")");
    scan.scratch = FilterList_Create();
    if (!scan.scratch)
        Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
    scan.started = true;
    if (!LineReader_Start(&scan.reader, scan.file))
        Fail(ShownPath(path) + ": cannot be read");
    std::vector<LineProblem> problems;
    bool sawDefaults = false;
    size_t number = 0;
    int status;
    while ((status = LineReader_Next(&scan.reader)) == LINE_READ) {
        std::string problem = ProblemOf(scan.scratch, scan.reader.line.bytes, sawDefaults);
        ++number;
        if (!problem.empty())
            problems.push_back(LineProblem{number, problem});
    }
    if (status == LINE_NOMEM)
        Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
    if (status == LINE_FAILED)
        Fail(ShownPath(path) + ": cannot be read");
    if (hasDefaults)
        *hasDefaults = sawDefaults;
    return problems;
}

bool HasDefaultsLine(const std::string &path)
{
    bool found = false;
    FindLineProblems(path, &found);
    return found;
}

void WarnAboutLines(const std::string &path, const std::string &shownAs)
{
    std::vector<LineProblem> problems = FindLineProblems(path);
    if (problems.empty())
        return;
    std::string text =
        "warning: " + shownAs + ":" + std::to_string(problems[0].line) + ": " + problems[0].reason;
    if (problems.size() > 1)
        text += " (and " + std::to_string(problems.size() - 1) + " more; rulesift lint" +
                (shownAs == "-" ? std::string() : " " + shownAs) + " lists them)";
    PrintProblem(text);
}

// The number of rules the loader takes from the file at path.
int32_t RulesInFile(const std::string &path)
{
    FilterList *scratch = FilterList_Create();
    if (!scratch)
        Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
    uint32_t rc = FilterList_LoadFile(scratch, path.c_str());
    int32_t count = scratch->rules->count;
    FilterList_Release(scratch);
    if (rc != FLT_OK)
        Fail(ShownPath(path) + ": " + ResultText(rc),
             rc == FLT_ERR_FILE ? EXIT_BAD_INPUT : EXIT_INCOMPLETE);
    return count;
}
