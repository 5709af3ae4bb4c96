// `explain`: every rule of both lists for one message, with the value it saw, whether it matched
// and why, how each match changed the running word, and how the final word came about. Every
// fact comes from the trace that the library's own evaluation fills; nothing is evaluated here.
#include "commands/explain.h"

#include "filterlists/filterlists.h"
#include "output/codepage.h"
#include "output/display.h"
#include "output/json.h"
#include "output/text.h"
#include "system/platform.h"

#include "base/base.h"
#include "matching/matching.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Why a tested rule matched or not, for its condition.
std::string TestedReason(uint32_t condition, bool matched)
{
    switch (condition) {
    case COND_CONTAINS:
        return matched ? "the text was found" : "the text was not found";
    case COND_NOT_CONTAINS:
        return matched ? "the text was not found" : "the text was found";
    case COND_BEGINS_WITH:
        return matched ? "the value begins with the text"
                       : "the value does not begin with the text";
    case COND_ENDS_WITH:
        return matched ? "the value ends with the text" : "the value does not end with the text";
    case COND_CONTAINS_ANY:
        return matched ? "a word of the text was found" : "no word of the text was found";
    case COND_CONTAINS_NONE:
        return matched ? "no word of the text was found" : "a word of the text was found";
    case COND_EMPTY:
        return matched ? "the value is empty" : "the value is not empty";
    case COND_CONTAINS_ALL:
        return matched ? "every word of the text was found" : "a word of the text is missing";
    default:
        return "";
    }
}

std::string Reason(const MatchStep &s)
{
    const FilterRule *r = s.rule;
    std::string field =
        r->field >= 1 && r->field <= 5 ? FieldText(r->field) : std::to_string(r->field);
    switch (s.outcome) {
    case MATCH_SKIPPED_FIELD:
        return r->field == FIELD_MESSAGE
                   ? "skipped: a rule on " + field + " never matches"
                   : "skipped: field code " + field + " is not one that can match";
    case MATCH_SKIPPED_ABSENT:
        return "skipped: the message has no " + field + " field";
    case MATCH_ABSENT_MATCHED:
        return "matched: the message has no " + field + " field, and " +
               ConditionText(r->condition) + " matches a missing field";
    case MATCH_SKIPPED_CONDITION:
        return "skipped: condition code " + std::to_string(r->condition) + " is outside the table";
    case MATCH_TOKENS_NOMEM:
        return "not matched: out of memory while splitting the text into words";
    default:
        return std::string(s.matched ? "matched: " : "not matched: ") +
               TestedReason(r->condition, s.matched != 0);
    }
}

const char *OutcomeName(int outcome)
{
    switch (outcome) {
    case MATCH_SKIPPED_FIELD:
        return "skipped-field";
    case MATCH_SKIPPED_ABSENT:
        return "skipped-absent";
    case MATCH_ABSENT_MATCHED:
        return "absent-matched";
    case MATCH_SKIPPED_CONDITION:
        return "skipped-condition";
    case MATCH_TOKENS_NOMEM:
        return "out-of-memory";
    default:
        return "tested";
    }
}

// What the rule saw: the decoded value of its field, or the whole header.
std::string SawText(const MatchStep &s, const MatchTrace &trace, const char *header)
{
    uint32_t f = s.rule->field;
    if (f == FIELD_HEADER)
        return "the whole header (" + std::to_string(std::strlen(header)) + " bytes)";
    if (f >= FIELD_TO && f <= FIELD_SUBJECT && trace.values[f - 1]) {
        std::string t = "\"";
        AppendPrintable(t, trace.values[f - 1], std::strlen(trace.values[f - 1]));
        return t + "\"";
    }
    return "";
}

// How an evaluation met the To, From or Subject field f: "value" (its value is in the trace),
// "absent" (a rule read it and the message has none) or "not-read" (no rule needed it).
const char *FieldState(const MatchTrace &trace, uint32_t f)
{
    if (trace.values[f - 1])
        return "value";
    for (int32_t i = 0; i < trace.count && i < trace.capacity; ++i) {
        const MatchStep &s = trace.steps[i];
        if (s.rule->field == f &&
            (s.outcome == MATCH_SKIPPED_ABSENT || s.outcome == MATCH_ABSENT_MATCHED))
            return "absent";
    }
    return "not-read";
}

// Names the values that replaced the variables of a rule text, for a step that substituted.
std::string SubstitutionNote(const char *text, const Lists &lists)
{
    std::string note;
    const struct {
        const char *name;
        const std::string *value;
    } vars[] = {{"${LOGIN}", &lists.login}, {"${ADDRESS}", &lists.address}};
    for (const auto &v : vars) {
        if (!Text_FindNoCase(text, v.name, nullptr))
            continue;
        note += std::string(note.empty() ? " (" : ", ") + v.name + " = \"";
        AppendPrintable(note, *v.value);
        note += "\"";
    }
    return note.empty() ? note : note + ")";
}

// The rule text with "${LOGIN}" and "${ADDRESS}" replaced as the evaluation replaces them.
std::string Substituted(const char *text, const Lists &lists)
{
    std::string out = text;
    const struct {
        const char *name;
        const std::string *value;
    } vars[] = {{"${LOGIN}", &lists.login}, {"${ADDRESS}", &lists.address}};
    for (const auto &v : vars) {
        const char *at;
        while ((at = Text_FindNoCase(out.c_str(), v.name, nullptr)) != nullptr)
            out.replace((size_t)(at - out.c_str()), std::strlen(v.name), *v.value);
    }
    return out;
}

// A word of a rule text found in the value a rule looked at, and its place (bytes from the
// value's start).
struct FoundWord {
    std::string word;
    size_t at;
};

// The value a tested rule searched: its field's value, or the whole header.
const char *SearchedValue(const MatchStep &s, const MatchTrace &trace, const char *header)
{
    uint32_t f = s.rule->field;
    if (f == FIELD_HEADER)
        return header;
    return f >= FIELD_TO && f <= FIELD_SUBJECT ? trace.values[f - 1] : nullptr;
}

// True for the conditions that split their text into words.
bool IsTokenCondition(uint32_t c)
{
    return c == COND_CONTAINS_ANY || c == COND_CONTAINS_NONE || c == COND_CONTAINS_ALL;
}

// For a tested rule that searches for its text (Contains, Begins with, Ends with) or its words
// (the token conditions): the words the decision rests on, as the evaluation searched them
// (variables replaced), with the place where each was first found. Contains any and Doesn't
// contain any: the first word found; Contains ALL: every word while they are found, then the
// first one missing (at npos); the others: the text when found. Empty for the other outcomes
// and conditions.
std::vector<FoundWord> DecidingWords(const MatchStep &s, const MatchTrace &trace,
                                     const char *header, const Lists &lists)
{
    std::vector<FoundWord> found;
    uint32_t c = s.rule->condition;
    const char *value = SearchedValue(s, trace, header);
    bool tokens = IsTokenCondition(c);
    if (s.outcome != MATCH_TESTED || !s.rule->text || !value ||
        (!tokens && c != COND_CONTAINS && c != COND_BEGINS_WITH && c != COND_ENDS_WITH))
        return found;
    std::string text = s.substituted ? Substituted(s.rule->text, lists) : s.rule->text;
    std::vector<std::string> words = tokens ? RuleWords(text) : std::vector<std::string>{text};
    for (const std::string &w : words) {
        const char *at = Text_FindNoCase(value, w.c_str(), nullptr);
        if (at || c == COND_CONTAINS_ALL)
            found.push_back(FoundWord{w, at ? (size_t)(at - value) : std::string::npos});
        if (at ? c != COND_CONTAINS_ALL : c == COND_CONTAINS_ALL)
            break;  // the word that decides
    }
    return found;
}

// For a rule on the whole header that matched by finding its text (or a word of it): the
// header line where it was found, in line (without its line end, cut at 200 bytes).
bool MatchedHeaderLine(const MatchStep &s, const std::vector<FoundWord> &found, const char *header,
                       std::string &line)
{
    if (!s.matched || s.rule->field != FIELD_HEADER || found.empty() ||
        found[0].at == std::string::npos)
        return false;
    const char *at = header + found[0].at;
    const char *begin = at;
    while (begin > header && begin[-1] != '\n')
        --begin;
    const char *end = std::strchr(at, '\n');
    if (!end)
        end = at + std::strlen(at);
    if (end > begin && end[-1] == '\r')
        --end;
    line.assign(begin, std::min<size_t>((size_t)(end - begin), 200));
    return true;
}

// The words a token rule's decision rests on, for the text: 'found "mail" at byte 10', and
// for Contains ALL every word found, then '; "c" is missing'.
std::string FoundText(const MatchStep &s, const std::vector<FoundWord> &found)
{
    if (found.empty() || !IsTokenCondition(s.rule->condition))
        return "";
    std::string t;
    for (const FoundWord &f : found) {
        bool missing = f.at == std::string::npos;
        t += t.empty() ? (missing ? "" : "found ") : (missing ? "; " : ", ");
        t += "\"";
        AppendPrintable(t, f.word);
        t += missing ? "\" is missing" : "\" at byte " + std::to_string(f.at);
    }
    return t;
}

}  // namespace

void AppendExplanation(const Lists &lists, const Decision &d, const char *header,
                       const std::string &file, uint32_t index, bool json, bool matchedOnly,
                       std::string &t)
{
    const MatchTrace &trace = d.trace;
    uint32_t word = d.word;
    if (json) {
        JsonWriter w(t);
        w.Object();
        WriteMessageMembers(w, file, index);
        w.Key("subject").StringOrNull(d.hasSubject ? d.subject.c_str() : nullptr);
        std::string decoded;
        if (d.hasSubject && DecodedSubject(header, d.subject, decoded))
            w.Key("subjectText").String(decoded);
        WriteActionMembers(w, word);
        WriteDecisionMembers(w, d.how, d.rules);
        w.Key("values").Object();
        for (uint32_t f = FIELD_TO; f <= FIELD_SUBJECT; ++f)
            w.Key(FieldText(f).c_str()).StringOrNull(trace.values[f - 1]);
        // What each null of values stands for: a field that is absent, or one no rule read.
        w.Close().Key("fields").Object();
        for (uint32_t f = FIELD_TO; f <= FIELD_SUBJECT; ++f)
            w.Key(FieldText(f).c_str()).Word(FieldState(trace, f));
        w.Close().Key("steps").Array();
        for (int32_t i = 0; i < trace.count; ++i) {
            const MatchStep &s = trace.steps[i];
            if (matchedOnly && !s.matched)
                continue;
            w.Object()
                .Key("list")
                .String(s.list == lists.account ? "account" : "global")
                .Key("index")
                .Number(s.index)
                .Key("field")
                .String(FieldText(s.rule->field))
                .Key("condition")
                .String(ConditionText(s.rule->condition))
                .Key("text")
                .StringOrNull(s.rule->text)
                .Key("ruleAction")
                .Number(s.rule->actions)
                .Key("outcome")
                .String(OutcomeName(s.outcome))
                .Key("matched")
                .Bool(s.matched)
                .Key("substituted")
                .Bool(s.substituted)
                .Key("reason")
                .String(Reason(s));
            std::vector<FoundWord> found = DecidingWords(s, trace, header, lists);
            if (IsTokenCondition(s.rule->condition) && !found.empty()) {
                w.Key("words").Array();
                for (const FoundWord &f : found) {
                    w.Object().Key("word").String(f.word).Key("at");
                    if (f.at == std::string::npos)
                        w.Null();
                    else
                        w.Number(f.at);
                    w.Close();
                }
                w.Close();
            }
            std::string line;
            if (MatchedHeaderLine(s, found, header, line))
                w.Key("headerLine").String(line);
            w.Key("before").String(HexWord(s.before)).Key("after").String(HexWord(s.after)).Close();
        }
        w.Close().Key("ruleWord").String(HexWord(trace.ruleWord));
        w.Key("spamAdded").Bool(trace.spamAdded).Close();
        t += '\n';
        return;
    }

    AppendPrintable(t, ShownPath(file));
    if (index)
        t += ":" + std::to_string(index);
    t += ": ";
    std::string shown;
    if (d.hasSubject) {
        t += '"';
        AppendPrintable(t, ShownSubject(header, d.subject.c_str(), shown) ? shown : d.subject);
        t += '"';
    } else
        t += "(no Subject)";
    t += "\n";
    const FilterList *current = nullptr;
    int32_t previous = -1;
    for (int32_t i = 0; i < trace.count; ++i) {
        const MatchStep &s = trace.steps[i];
        if (matchedOnly && !s.matched)
            continue;
        if (s.list != current || s.index <= previous) {
            current = s.list;
            bool isAccount = s.list == lists.account;
            t += std::string("  ") + (isAccount ? "account list " : "global list ");
            AppendPrintable(t, isAccount ? lists.accountName : lists.globalName);
            t += ":\n";
        }
        previous = s.index;
        char label[16];
        std::snprintf(label, sizeof label, "%03d", (int)s.index);
        t += std::string("    ") + label + " " + FieldText(s.rule->field) + " / " +
             ConditionText(s.rule->condition);
        if (s.rule->text) {
            t += " \"";
            AppendPrintable(t, s.rule->text, std::strlen(s.rule->text));
            t += "\"";
        }
        t += " / " + FullActionText(s.rule->actions) + "\n";
        std::string saw = SawText(s, trace, header);
        t += "        ";
        if (!saw.empty())
            t += "saw " + saw + ": ";
        t += Reason(s);
        if (s.substituted)
            t += SubstitutionNote(s.rule->text, lists);
        t += "\n";
        std::vector<FoundWord> found = DecidingWords(s, trace, header, lists);
        std::string words = FoundText(s, found);
        if (!words.empty())
            t += "        " + words + "\n";
        std::string line;
        if (MatchedHeaderLine(s, found, header, line)) {
            t += "        in the line \"";
            AppendPrintable(t, line);
            t += "\"\n";
        }
        if (s.matched) {
            t += "        word " + HexWord(s.before) + " -> " + WordText(s.after);
            if (s.before != 0 && s.after != (s.before | s.rule->actions))
                t += " (not every matching rule carries " + ActionText(ACT_DELETE) + " or " +
                     ActionText(ACT_RETURN_ERROR) + ": only " + ActionText(ACT_NO_NOTIFY) + ", " +
                     ActionText(ACT_SHOW) + ", " + ActionText(ACT_SAVE) + " and " +
                     ActionText(ACT_NO_ACTION) + " stay)";
            t += "\n";
        }
    }
    if (trace.count == 0)
        t += "  no rules\n";
    else if (matchedOnly && d.rules.empty())
        t += "  no rule matched\n";
    switch (d.how) {
    case MATCH_BY_RULES:
        t += "  decided by the rules: " + WordText(trace.ruleWord) + "\n";
        break;
    case MATCH_BY_LIST_DEFAULTS:
        t += "  no rule decided: the account list's default actions\n";
        break;
    case MATCH_BY_GLOBAL_DEFAULTS:
        t += "  no rule decided and the account list has no default actions: the global list's "
             "default\n"
             "  actions\n";
        break;
    default:
        t += "  no rule decided and no list has default actions\n";
        break;
    }
    if (trace.spamAdded)
        t += "  SPAM folder added: the message is deleted without Save, and the default actions "
             "keep\n"
             "  deleted messages in the SPAM folder\n";
    t += "  result " + WordText(word) + "\n";
    if (uint32_t inert = InertBits(word)) {
        t += "  " + FullActionText(inert) + " has no effect without " + BitName(ACT_DELETE) +
             ": nothing happens to the message";
        if (d.how == MATCH_BY_LIST_DEFAULTS || d.how == MATCH_BY_GLOBAL_DEFAULTS)
            t += "\n  (the default actions hold it for the messages that a rule deletes)";
        t += "\n";
    }
}
