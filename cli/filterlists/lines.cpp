// The lines of a filter file that the loader skips or cannot use, each with its reason (what
// `lint` prints and the load warnings say). Whether a rule line yields a rule is decided by the
// library's own line parser on a scratch list, so the verdict is the loader's; the reason is
// worked out here.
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

bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Scans a hexadecimal number as the loader does (blanks, a sign, 0x, digits; the lowest 32 bits
// kept). Returns the position after it, or none when there is no number.
const char *ScanHex(const char *p, uint32_t *value)
{
    while (IsBlank(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHexDigit(p[2]))
        p += 2;
    if (!IsHexDigit(*p))
        return nullptr;
    uint32_t n = 0;
    for (; IsHexDigit(*p); ++p)
        n = n << 4 | (uint32_t)(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    *value = negative ? 0u - n : n;
    return p;
}

// A character for a reason text: printable as it is, else its hex escape.
std::string Shown(char c)
{
    std::string s;
    AppendPrintable(s, &c, 1);
    return "\"" + s + "\"";
}

// Why a line that begins with "<" yields no rule.
std::string DroppedRuleReason(const char *line)
{
    static const char *const names[3] = {"field", "condition", "actions"};
    const char *p = line + 1;
    uint32_t value = 0, condition = 0;
    for (int i = 0; i < 3; ++i) {
        p = ScanHex(p, &value);
        if (!p)
            return std::string("the ") + names[i] + " number is missing or not hexadecimal";
        if (i == 1)
            condition = value;
    }
    if (*p == '\0')
        return "the line ends after the three numbers (no \">:\" and text)";
    if (p[1] != ':') {
        if (*p == ':')
            return "no \">\" after the three numbers";
        return *p == '>' ? "no \":\" after \">\"" : Shown(*p) + " where \">:\" belongs";
    }
    if (condition != COND_EMPTY)
        return "no text after \">:\" (only a rule whose condition is Empty needs none)";
    return "the loader cannot use the line";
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
    return "";
}

// The problem of an "All=" line, or "".
std::string DefaultsLineProblem(const char *line)
{
    uint32_t word = 0;
    if (!ScanHex(line + 4, &word))
        return "no number after All=: the default actions stay as they were";
    if (word & ~DEFAULT_ACTIONS_MASK)
        return "All= bits " + HexWord(word & ~DEFAULT_ACTIONS_MASK) +
               " are no default actions and are dropped";
    return "";
}

// The problem of one line (without its line end), or "" for a line the loader uses.
std::string ProblemOf(FilterList *scratch, const char *line, bool &sawDefaults)
{
    if (line[0] == '\0')
        return "";
    if (line[0] == 'A' && (line[1] | 0x20) == 'l' && (line[2] | 0x20) == 'l' && line[3] == '=') {
        std::string problem = DefaultsLineProblem(line);
        if (problem.empty() && sawDefaults)
            problem = "a second All= line: it replaces the default actions of the first";
        sawDefaults = true;
        return problem;
    }
    int32_t before = scratch->rules->count;
    if (FilterList_ParseRuleLine(scratch, line) != FLT_OK)
        Fail("out of memory", EXIT_INCOMPLETE);
    if (scratch->rules->count > before) {
        std::string problem = KeptRuleProblem(scratch->rules->entries[before]);
        RuleTable_DropLast(scratch->rules);
        return problem;
    }
    if (line[0] != '<') {
        std::string lower;
        for (const char *c = line; *c && lower.size() < 4; ++c)
            lower += (char)(*c | 0x20);
        if (lower.compare(0, 2, "al") == 0 && std::strchr(line, '='))
            return "not an All= line (written with a capital A, two l and =)";
        return "not a rule line (it does not begin with \"<\") nor an All= line";
    }
    return DroppedRuleReason(line);
}

}  // namespace

std::vector<LineProblem> FindLineProblems(const std::string &path, bool *hasDefaults)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        Fail(ShownPath(path) + ": cannot be read (" + std::strerror(errno) + ")");
    FilterList *scratch = FilterList_Create();
    if (!scratch) {
        std::fclose(f);
        Fail("out of memory", EXIT_INCOMPLETE);
    }
    std::vector<LineProblem> problems;
    std::string line;
    bool sawDefaults = false, readError = false;
    size_t number = 0;
    try {
        for (;;) {
            int c = std::fgetc(f);
            if (c != EOF && c != '\n') {
                line += (char)c;
                continue;
            }
            if (c == EOF && line.empty())
                break;
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::string problem = ProblemOf(scratch, line.c_str(), sawDefaults);
            if (!problem.empty())
                problems.push_back(LineProblem{number, problem});
            line.clear();
            if (c == EOF)
                break;
        }
        readError = std::ferror(f) != 0;
    } catch (...) {
        FilterList_Release(scratch);
        std::fclose(f);
        throw;
    }
    FilterList_Release(scratch);
    std::fclose(f);
    if (hasDefaults)
        *hasDefaults = sawDefaults;
    if (readError)
        Fail(ShownPath(path) + ": cannot be read");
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
