// `check` and `explain`: messages from files, folders, mbox files or standard input are run
// through the account list (and the global list) exactly as a host runs them, one line or one
// JSON object per message, with a summary at the end. The explanation comes from the library's
// own evaluation, which fills a trace when asked.
#include "cli.h"
#include "messages.h"
#include "text.h"

#ifndef RULESIFT_CLI_EXPORTS_ONLY
#include "matching/matching.h"
#include "base/base.h"
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#define access _access
#define R_OK 4
#else
#include <unistd.h>
#endif

namespace {

// The lists of one run.
struct Lists {
    FilterList *account = nullptr;
    FilterList *global = nullptr;
    std::string accountName;  // how the explanation names them
    std::string globalName;
    std::string login, address;  // what "${LOGIN}" and "${ADDRESS}" stand for
};

// One input after expansion: a path, or "-" for standard input.
struct InputName {
    std::string path;
    uint64_t size;  // 0 when unknown
};

// What one message gave.
struct Outcome {
    uint32_t word = 0;
    int status = HEADER_OK;  // HeaderStatus
    bool hasSubject = false;
    std::string subject;
    std::string line;        // the output line, made by the thread that evaluated the message
};

// Output collected in memory and written in large pieces.
struct Out {
    std::string text;
    void flush()
    {
        if (!text.empty())
            std::fwrite(text.data(), 1, text.size(), stdout);
        text.clear();
    }
    void maybeFlush()
    {
        if (text.size() > (1u << 16))
            flush();
    }
};

std::string SourceName(const InputFile &input, const MessageRef &m)
{
    if (m.number == 0)
        return input.name;
    return input.name + ":" + std::to_string(m.number);
}

const char *HeaderProblem(int status)
{
    return status == HEADER_BINARY ? "binary data in the header block, not a message"
                                   : "no header block (the message does not begin with a header field)";
}

#ifndef RULESIFT_CLI_EXPORTS_ONLY
// The Subject as the library's rules see it: decoded, unfolded and trimmed.
bool SubjectOf(const char *header, std::string &subject)
{
    char *value = nullptr;
    if (Header_GetField(header, "\nSUBJECT:", &value) != FLT_OK || !value)
        return false;
    subject = value;
    Mem_Free(value);
    return true;
}
#else
// The raw Subject, unfolded (the Windows build reaches only the library's exports).
bool SubjectOf(const char *header, std::string &subject)
{
    const char *p = header;
    while ((p = std::strchr(p, '\n')) != nullptr) {
        ++p;
        if (
#ifdef _WIN32
            _strnicmp(p, "subject:", 8) == 0
#else
            strncasecmp(p, "subject:", 8) == 0
#endif
        )
            break;
    }
    if (!p)
        return false;
    p += 8;
    subject.clear();
    for (;;) {
        const char *nl = std::strchr(p, '\n');
        size_t len = nl ? (size_t)(nl - p) : std::strlen(p);
        if (len && p[len - 1] == '\r')
            --len;
        subject.append(p, len);
        if (!nl || (nl[1] != ' ' && nl[1] != '\t'))
            break;
        subject += ' ';
        p = nl + 1;
        while (*p == ' ' || *p == '\t')
            ++p;
    }
    size_t a = subject.find_first_not_of(" \t"), b = subject.find_last_not_of(" \t");
    subject = a == std::string::npos ? std::string() : subject.substr(a, b - a + 1);
    return true;
}
#endif

// The display text of an action word, remembered: a run meets only a handful of words.
const std::string &CachedActionText(uint32_t word, bool withSpam)
{
    thread_local std::map<uint64_t, std::string> cache;
    uint64_t key = word | (withSpam ? 1ull << 32 : 0);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, withSpam ? ActionTextWithSpam(word) : ActionText(word)).first;
    return it->second;
}

// Appends the line (or JSON object) of one checked message to t.
void AppendCheckLine(std::string &t, const std::string &source, const Outcome &o, bool json)
{
    if (json) {
        t += "{\"source\":";
        AppendJsonString(t, source);
        t += ",\"subject\":";
        if (o.hasSubject)
            AppendJsonString(t, o.subject);
        else
            t += "null";
        t += ",\"action\":\"";
        t += HexWord(o.word);
        t += "\",\"actionText\":";
        AppendJsonString(t, CachedActionText(o.word, false));
        t += ",\"spamFolder\":";
        t += (o.word != ACT_NO_ACTION && (o.word & ACT_SPAM_FOLDER)) ? "true}\n" : "false}\n";
        return;
    }
    AppendPrintable(t, source);
    t += ": ";
    if (o.hasSubject) {
        t += '"';
        AppendPrintable(t, o.subject);
        t += '"';
    } else {
        t += "(no Subject)";
    }
    t += " -> ";
    t += HexWord(o.word);
    t += ' ';
    t += CachedActionText(o.word, true);
    t += '\n';
}

// Evaluates messages [begin, end) of msgs into outcomes, each thread taking every jobs-th one
// and making its output line.
void EvaluateRange(const Lists &lists, const InputFile &input, const std::vector<MessageRef> &msgs,
                   size_t begin, size_t end, std::vector<Outcome> &outcomes, int jobs,
                   const Options &opts)
{
    bool splitOnly = opts.splitOnly;
    auto work = [&](size_t first) {
        HeaderBuffer buf;
        for (size_t i = first; i < end; i += (size_t)jobs) {
            Outcome &o = outcomes[i - begin];
            o.status = ExtractHeader(msgs[i].data, msgs[i].size, buf);
            if (o.status != HEADER_OK || splitOnly)
                continue;
#ifndef RULESIFT_CLI_EXPORTS_ONLY
            // Filter_GetMsgAction is Match_Evaluate without a trace; a trace without steps hands
            // over the Subject the evaluation extracted, so it is not extracted twice.
            MatchTrace trace;
            std::memset(&trace, 0, sizeof trace);
            o.word = Match_Evaluate(lists.account, buf.text(), &trace);
            if (trace.values[FIELD_SUBJECT - 1]) {
                o.subject = trace.values[FIELD_SUBJECT - 1];
                o.hasSubject = true;
            } else {
                o.hasSubject = SubjectOf(buf.text(), o.subject);
            }
            MatchTrace_Release(&trace);
#else
            o.word = Filter_GetMsgAction(lists.account, buf.text());
            o.hasSubject = SubjectOf(buf.text(), o.subject);
#endif
            AppendCheckLine(o.line, SourceName(input, msgs[i]), o, opts.json);
        }
    };
    if (jobs <= 1 || end - begin < 64) {
        jobs = 1;
        work(begin);
        return;
    }
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs; ++t)
        threads.emplace_back(work, begin + (size_t)t);
    work(begin);
    for (std::thread &t : threads)
        t.join();
}

// The progress bar on standard error.
struct Progress {
    bool on = false;
    uint64_t total = 0, done = 0;
    std::chrono::steady_clock::time_point last;
    void show(uint64_t messages, bool force = false)
    {
        if (!on)
            return;
        auto now = std::chrono::steady_clock::now();
        if (!force && now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        int width = 30;
        int filled = total ? (int)(done * (uint64_t)width / total) : 0;
        std::string bar(filled, '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %3d%% %llu messages", bar.c_str(),
                     total ? (int)(done * 100 / total) : 0, (unsigned long long)messages);
        std::fflush(stderr);
    }
    void clear()
    {
        if (on)
            std::fputs("\r\033[K", stderr);
    }
};

void ReportBadMessage(Out &out, const std::string &source, int status, bool json)
{
    std::string line = "rulesift: ";
    AppendPrintable(line, source);
    line += std::string(": ") + HeaderProblem(status) + "\n";
    out.flush();
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    if (json) {
        out.text += "{\"source\":";
        AppendJsonString(out.text, source);
        out.text += ",\"error\":";
        AppendJsonString(out.text, HeaderProblem(status));
        out.text += "}\n";
    }
}

#ifndef RULESIFT_CLI_EXPORTS_ONLY
// Why a tested rule matched or not, for its condition.
std::string TestedReason(uint32_t condition, bool matched)
{
    switch (condition) {
    case COND_CONTAINS: return matched ? "the text was found" : "the text was not found";
    case COND_NOT_CONTAINS: return matched ? "the text was not found" : "the text was found";
    case COND_BEGINS_WITH: return matched ? "the value begins with the text" : "the value does not begin with the text";
    case COND_ENDS_WITH: return matched ? "the value ends with the text" : "the value does not end with the text";
    case COND_CONTAINS_ANY: return matched ? "a word of the text was found" : "no word of the text was found";
    case COND_CONTAINS_NONE: return matched ? "no word of the text was found" : "a word of the text was found";
    case COND_EMPTY: return matched ? "the value is empty" : "the value is not empty";
    case COND_CONTAINS_ALL: return matched ? "every word of the text was found" : "a word of the text is missing";
    default: return "";
    }
}

std::string Reason(const MatchStep &s)
{
    const FilterRule *r = s.rule;
    std::string field = r->field >= 1 && r->field <= 5 ? FieldText(r->field) : std::to_string(r->field);
    switch (s.outcome) {
    case MATCH_SKIPPED_FIELD:
        return r->field == FIELD_MESSAGE ? "skipped: a rule on " + field + " never matches"
                                         : "skipped: field code " + field + " is not one that can match";
    case MATCH_SKIPPED_ABSENT:
        return "skipped: the message has no " + field + " field";
    case MATCH_ABSENT_MATCHED:
        return "matched: the message has no " + field + " field, and " + ConditionText(r->condition) +
               " matches a missing field";
    case MATCH_SKIPPED_CONDITION:
        return "skipped: condition code " + std::to_string(r->condition) + " is outside the table";
    case MATCH_TOKENS_NOMEM:
        return "not matched: out of memory while splitting the text into words";
    default:
        return std::string(s.matched ? "matched: " : "not matched: ") + TestedReason(r->condition, s.matched != 0);
    }
}

const char *OutcomeName(int outcome)
{
    switch (outcome) {
    case MATCH_SKIPPED_FIELD: return "skipped-field";
    case MATCH_SKIPPED_ABSENT: return "skipped-absent";
    case MATCH_ABSENT_MATCHED: return "absent-matched";
    case MATCH_SKIPPED_CONDITION: return "skipped-condition";
    case MATCH_TOKENS_NOMEM: return "out-of-memory";
    default: return "tested";
    }
}

const char *DecisionName(int decision)
{
    switch (decision) {
    case MATCH_BY_RULES: return "rules";
    case MATCH_BY_LIST_DEFAULTS: return "list-defaults";
    case MATCH_BY_GLOBAL_DEFAULTS: return "global-defaults";
    case MATCH_BY_NO_HEADER: return "no-header";
    default: return "nothing";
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

// Names the values that replaced the variables of a rule text, for a step that substituted.
std::string SubstitutionNote(const char *text, const Lists &lists)
{
    std::string note;
    const struct { const char *name; const std::string *value; } vars[] = {
        {"${LOGIN}", &lists.login}, {"${ADDRESS}", &lists.address}};
    for (const auto &v : vars) {
        if (!Text_FindNoCase(text, v.name, nullptr))
            continue;
        note += std::string(note.empty() ? " (" : ", ") + v.name + " = \"";
        AppendPrintable(note, *v.value);
        note += "\"";
    }
    return note.empty() ? note : note + ")";
}

// Runs one message through Match_Evaluate with a trace and appends its explanation.
uint32_t Explain(const Lists &lists, const char *header, const std::string &source, Out &out,
                 bool json)
{
    int32_t capacity = Filter_GetCount(lists.account) + (lists.global ? Filter_GetCount(lists.global) : 0);
    std::vector<MatchStep> steps((size_t)(capacity > 0 ? capacity : 1));
    MatchTrace trace;
    std::memset(&trace, 0, sizeof trace);
    trace.steps = steps.data();
    trace.capacity = (int32_t)steps.size();
    uint32_t word = Match_Evaluate(lists.account, header, &trace);
    if (trace.count > trace.capacity) {  // cannot happen while nothing changes the lists
        MatchTrace_Release(&trace);
        Fail("the lists changed during the evaluation", EXIT_CHECK_FAILED);
    }
    std::string subject;
    bool hasSubject = SubjectOf(header, subject);
    std::string &t = out.text;
    if (json) {
        t += "{\"source\":";
        AppendJsonString(t, source);
        t += ",\"subject\":";
        if (hasSubject) AppendJsonString(t, subject); else t += "null";
        t += ",\"values\":{";
        for (int f = 0; f < 3; ++f) {
            t += f ? ",\"" : "\"";
            t += FieldText((uint32_t)f + 1);
            t += "\":";
            if (trace.values[f]) AppendJsonString(t, trace.values[f], std::strlen(trace.values[f]));
            else t += "null";
        }
        t += "},\"steps\":[";
        for (int32_t i = 0; i < trace.count; ++i) {
            const MatchStep &s = trace.steps[i];
            t += i ? ",{" : "{";
            t += std::string("\"list\":\"") + (s.list == lists.account ? "account" : "global") + "\"";
            t += ",\"index\":" + std::to_string(s.index);
            t += ",\"field\":";
            AppendJsonString(t, FieldText(s.rule->field));
            t += ",\"condition\":";
            AppendJsonString(t, ConditionText(s.rule->condition));
            t += ",\"text\":";
            if (s.rule->text) AppendJsonString(t, s.rule->text, std::strlen(s.rule->text)); else t += "null";
            t += std::string(",\"outcome\":\"") + OutcomeName(s.outcome) + "\"";
            t += std::string(",\"matched\":") + (s.matched ? "true" : "false");
            t += std::string(",\"substituted\":") + (s.substituted ? "true" : "false");
            t += ",\"reason\":";
            AppendJsonString(t, Reason(s));
            t += ",\"before\":\"" + HexWord(s.before) + "\",\"after\":\"" + HexWord(s.after) + "\"}";
        }
        t += std::string("],\"decision\":\"") + DecisionName(trace.decision) + "\"";
        t += ",\"ruleWord\":\"" + HexWord(trace.ruleWord) + "\"";
        t += std::string(",\"spamAdded\":") + (trace.spamAdded ? "true" : "false");
        t += ",\"action\":\"" + HexWord(word) + "\",\"actionText\":";
        AppendJsonString(t, ActionText(word));
        t += "}\n";
        MatchTrace_Release(&trace);
        return word;
    }

    AppendPrintable(t, source);
    t += ": ";
    if (hasSubject) { t += '"'; AppendPrintable(t, subject); t += '"'; } else t += "(no Subject)";
    t += "\n";
    const FilterList *current = nullptr;
    for (int32_t i = 0; i < trace.count; ++i) {
        const MatchStep &s = trace.steps[i];
        if (s.list != current || (i > 0 && s.index <= trace.steps[i - 1].index)) {
            current = s.list;
            bool isAccount = s.list == lists.account;
            t += std::string("  ") + (isAccount ? "account list " : "global list ");
            AppendPrintable(t, isAccount ? lists.accountName : lists.globalName);
            t += ":\n";
        }
        char label[16];
        std::snprintf(label, sizeof label, "%03d", (int)s.index);
        t += std::string("    ") + label + " " + FieldText(s.rule->field) + " / " +
             ConditionText(s.rule->condition);
        if (s.rule->text) {
            t += " \"";
            AppendPrintable(t, s.rule->text, std::strlen(s.rule->text));
            t += "\"";
        }
        t += " / " + ActionTextWithSpam(s.rule->actions) + "\n";
        std::string saw = SawText(s, trace, header);
        t += "        ";
        if (!saw.empty())
            t += "saw " + saw + ": ";
        t += Reason(s);
        if (s.substituted)
            t += SubstitutionNote(s.rule->text, lists);
        t += "\n";
        if (s.matched) {
            t += "        word " + HexWord(s.before) + " -> " + HexWord(s.after) + " " +
                 ActionTextWithSpam(s.after);
            if (s.before != 0 && s.after != (s.before | s.rule->actions))
                t += " (a removing and a keeping rule disagree: only " + ActionText(ACT_NO_NOTIFY) +
                     ", " + ActionText(ACT_SHOW) + ", " + ActionText(ACT_SAVE) + " and " +
                     ActionText(ACT_NO_ACTION) + " stay)";
            t += "\n";
        }
    }
    if (trace.count == 0)
        t += "  no rules\n";
    switch (trace.decision) {
    case MATCH_BY_RULES:
        t += "  decided by the rules: " + HexWord(trace.ruleWord) + " " + ActionTextWithSpam(trace.ruleWord) + "\n";
        break;
    case MATCH_BY_LIST_DEFAULTS:
        t += "  no rule decided: the account list's default actions\n";
        break;
    case MATCH_BY_GLOBAL_DEFAULTS:
        t += "  no rule decided and the account list has no default actions: the global list's default\n"
             "  actions\n";
        break;
    default:
        t += "  no rule decided and no list has default actions\n";
        break;
    }
    if (trace.spamAdded)
        t += "  SPAM folder added: the message is deleted without Save, and the default actions keep\n"
             "  deleted messages in the SPAM folder\n";
    t += "  result " + HexWord(word) + " " + ActionTextWithSpam(word) + "\n";
    MatchTrace_Release(&trace);
    return word;
}
#endif

}  // namespace

int RunCheck(const Options &opts)
{
    bool explain = opts.command == "explain" || opts.explain;
#ifdef RULESIFT_CLI_EXPORTS_ONLY
    if (explain)
        Fail("explain is not available in this build (it needs the library's internal evaluation)");
#endif
    if (opts.hasAddress && !opts.hasLogin)
        Fail("--address needs --login (without a login the library uses no address)");
    if (explain && opts.splitOnly)
        Fail("--split-only cannot be used with explain");

    // Every input must exist and be readable before anything is evaluated.
    std::vector<InputName> inputs;
    std::vector<std::string> args = opts.args;
    if (args.empty())
        args.push_back("-");
    for (const std::string &a : args) {
        if (a == "-") {
            inputs.push_back(InputName{"-", 0});
            continue;
        }
        std::vector<std::string> files;
        std::string error;
        if (!ExpandInputPath(a, files, error))
            Fail(error);
        for (const std::string &f : files) {
            if (access(f.c_str(), R_OK) != 0)
                Fail(f + ": cannot be read (permission denied)");
            std::error_code ec;
            uint64_t size = std::filesystem::file_size(f, ec);
            inputs.push_back(InputName{f, ec ? 0 : size});
        }
    }

    Lists lists;
    if (!opts.splitOnly || !opts.filters.empty() || !opts.registry.empty()) {
        lists.account = OpenList(ListSpec{opts.filters, opts.registry, "filter list"}, false, false);
        lists.accountName = !opts.filters.empty() ? opts.filters : "registry " + opts.registry;
    }
    if (!opts.global.empty()) {
        try {
            lists.global = OpenList(ListSpec{opts.global, "", "global list"}, false, false);
        } catch (...) {
            CloseList(lists.account);
            throw;
        }
        lists.globalName = opts.global;
        Filter_AssignGlobal(lists.global);
    }
    if (lists.account && Filter_IsEmpty(lists.account) && !(lists.global && !Filter_IsEmpty(lists.global)))
        std::fprintf(stderr, "rulesift: warning: %s holds no rules and no default actions\n",
                     lists.accountName.c_str());
    if (opts.hasLogin) {
        lists.login = opts.login;
        lists.address = opts.address;
    }
    if (lists.account && opts.hasLogin)
        Filter_AssignVars(lists.account, opts.login.c_str(), opts.hasAddress ? opts.address.c_str() : nullptr);

    Progress progress;
    for (const InputName &in : inputs)
        progress.total += in.size;
    progress.on = opts.progress == 1 ||
                  (opts.progress == -1 && isatty(fileno(stderr)) && progress.total >= (32u << 20));

    Out out;
    std::map<uint32_t, uint64_t> counts;
    uint64_t messages = 0, bad = 0, doneBefore = 0;
    auto started = std::chrono::steady_clock::now();
    const size_t chunk = 4096;
    int status = 0;
    for (const InputName &in : inputs) {
        InputFile input;
        std::string error;
        bool ok = in.path == "-" ? ReadStdin(input, error) : OpenInput(in.path, input, error);
        if (!ok) {
            out.flush();
            std::fprintf(stderr, "rulesift: %s\n", error.c_str());
            status = EXIT_CHECK_FAILED;
            ++bad;
            continue;
        }
        if (input.size > 0 && LooksBinary(input.data, input.size)) {
            out.flush();
            std::fflush(stdout);
            std::string line = "rulesift: ";
            AppendPrintable(line, input.name);
            std::fprintf(stderr, "%s: is a binary file, not a message\n", line.c_str());
            if (opts.json) {
                out.text += "{\"source\":";
                AppendJsonString(out.text, input.name);
                out.text += ",\"error\":\"binary file, not a message\"}\n";
            }
            status = EXIT_CHECK_FAILED;
            ++bad;
            CloseInput(input);
            continue;
        }
        std::vector<MessageRef> msgs;
        SplitMessages(input.data, input.size, msgs);
        std::vector<Outcome> outcomes;
        for (size_t begin = 0; begin < msgs.size(); begin += chunk) {
            size_t end = std::min(msgs.size(), begin + chunk);
#ifndef RULESIFT_CLI_EXPORTS_ONLY
            if (explain) {
                HeaderBuffer buf;
                for (size_t i = begin; i < end; ++i) {
                    std::string source = SourceName(input, msgs[i]);
                    int st = ExtractHeader(msgs[i].data, msgs[i].size, buf);
                    ++messages;
                    if (st != HEADER_OK) {
                        ReportBadMessage(out, source, st, opts.json);
                        status = EXIT_CHECK_FAILED;
                        ++bad;
                        continue;
                    }
                    if (messages > 1 && !opts.json)
                        out.text += "\n";
                    counts[Explain(lists, buf.text(), source, out, opts.json)]++;
                    out.maybeFlush();
                }
                continue;
            }
#endif
            outcomes.assign(end - begin, Outcome());
            EvaluateRange(lists, input, msgs, begin, end, outcomes, opts.jobs, opts);
            for (size_t i = begin; i < end; ++i) {
                const Outcome &o = outcomes[i - begin];
                ++messages;
                if (o.status != HEADER_OK) {
                    ReportBadMessage(out, SourceName(input, msgs[i]), o.status, opts.json);
                    status = EXIT_CHECK_FAILED;
                    ++bad;
                    continue;
                }
                if (opts.splitOnly)
                    continue;
                counts[o.word]++;
                out.text += o.line;
                out.maybeFlush();
            }
            progress.done = doneBefore + (in.size ? (uint64_t)(msgs[end - 1].data + msgs[end - 1].size - input.data) : 0);
            progress.show(messages);
        }
        doneBefore += in.size;
        CloseInput(input);
    }
    out.flush();
    std::fflush(stdout);
    progress.clear();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (!opts.quiet) {
        uint64_t good = messages >= bad ? messages - bad : 0;
        std::fprintf(stderr, "rulesift: %llu message%s checked", (unsigned long long)good,
                     good == 1 ? "" : "s");
        if (bad)
            std::fprintf(stderr, ", %llu could not be read", (unsigned long long)bad);
        std::fprintf(stderr, " in %.3f s (%.0f messages/s)%s\n", seconds,
                     seconds > 0 ? (double)messages / seconds : 0.0,
                     opts.splitOnly ? ", only read and split" : "");
        for (const auto &c : counts)
            std::fprintf(stderr, "  %8llu  %s %s\n", (unsigned long long)c.second, HexWord(c.first).c_str(),
                         CachedActionText(c.first, true).c_str());
    }

    Filter_AssignGlobal(nullptr);
    CloseList(lists.global);
    CloseList(lists.account);
    return status;
}
