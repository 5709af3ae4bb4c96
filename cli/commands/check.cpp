// `check`: messages from files, folders, mbox files or standard input are run through the
// account list (and the global list) exactly as a host runs them, one line or one JSON object
// per message, with a summary at the end; `explain` (or `check --explain`) walks the same inputs
// and explains each decision. grep's habits select messages by their word (--only, -c, -l, -q).
#include "commands/explain.h"

#include "commands/commands.h"
#include "filterlists/filterlists.h"
#include "input/messages.h"
#include "input/pipeline.h"
#include "mail/decide.h"
#include "output/codepage.h"
#include "output/display.h"
#include "output/json.h"
#include "output/per_thread.h"
#include "output/text.h"
#include "system/platform.h"

#include "base/base.h"
#include "lists/lists.h"
#include "matching/matching.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace {

// Set by Ctrl-C; the run stops before its next message, and a read that waits for input (a
// pipe that stays open, a terminal) gives up. A second Ctrl-C ends the process at once.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int)
{
    interrupted = 1;
    StopInputWaits();
    std::signal(SIGINT, SIG_DFL);
}

// The progress bar on standard error.
struct Progress {
    bool on = false, drawn = false;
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
        drawn = true;
    }
    // Takes the bar off the terminal, so that the next line starts on a clean line.
    void clear()
    {
        if (drawn)
            std::fputs("\r\033[K", stderr);
        drawn = false;
    }
};

// Output collected in memory and written in large pieces, after the progress bar is cleared.
struct Out {
    std::string text;
    Progress *progress = nullptr;
    void flush()
    {
        if (text.empty())
            return;
        if (progress)
            progress->clear();
        std::fwrite(text.data(), 1, text.size(), stdout);
        text.clear();
    }
    void maybeFlush()
    {
        if (text.size() > (1u << 16))
            flush();
    }
};

// The state of one check or explain run across its inputs. What the worker threads change is
// atomic or under `lock`.
struct CheckRun {
    CheckRun(const Options &o, bool e) : opts(o), explain(e) {}
    // The run's lists are let go with it, also when a failure ends the run early.
    ~CheckRun()
    {
        CloseList(lists.global);
        if (inlineList)
            FilterList_Release(inlineList);
        else
            CloseList(lists.account);
    }
    const Options &opts;
    bool explain;
    Lists lists;
    FilterList *inlineList = nullptr;  // the list of --rule, owned
    Progress progress;
    Out out;
    PipelineTotals totals;
    // Selection (--only, -c, -l, -q): grep's exit statuses.
    bool selecting = false;
    std::vector<uint32_t> only;         // words whose bits select a message; none: every message
    std::atomic<bool> answered{false};  // -q has its answer
    std::string lastListed;             // -l: the last input named
    // What a decision tells: the Subject for the lines, the rules for --json and --stats.
    DecideAsk ask;
    // --stats: the matches of each rule (the account list's, then the global list's), counted
    // by each thread in a block of its own (under lock: the blocks) and added up at the end.
    size_t accountRules = 0, rules = 0;
    uint64_t id = 0;  // tells this run's blocks from those of an earlier run on the same thread
    std::vector<std::unique_ptr<std::vector<uint64_t>>> matchCounts;
    // FILE:N inputs, and those whose message was met.
    std::mutex lock;
    std::set<std::pair<std::string, uint64_t>> wanted, met;
};

}  // namespace

namespace {

// The name of the input that a thread wrote last, as a line shows it (ShownPath, escaped):
// a run writes many messages of one input one after another.
const std::string &ShownName(const std::string &file)
{
    struct Names {
        std::string given, shown;
    };
    Names &names = PerThread<Names>();
    std::string &given = names.given, &shown = names.shown;
    if (file != given || shown.empty()) {
        shown.clear();
        AppendPrintable(shown, ShownPath(file));
        given = file;
    }
    return shown;
}

}  // namespace

namespace {

// True when the word holds every bit of one of the --only words (or there is none).
bool Selected(const CheckRun &run, uint32_t word)
{
    if (run.only.empty())
        return true;
    for (uint32_t bits : run.only)
        if (bits == ACT_NO_ACTION ? word == ACT_NO_ACTION
                                  : word != ACT_NO_ACTION && (word & bits) == bits)
            return true;
    return false;
}

// The calling thread's block of match counts for --stats.
std::vector<uint64_t> &MatchCounts(CheckRun &run)
{
    thread_local uint64_t runId = 0;
    thread_local std::vector<uint64_t> *counts = nullptr;
    if (runId != run.id) {
        std::lock_guard<std::mutex> guard(run.lock);
        run.matchCounts.push_back(std::make_unique<std::vector<uint64_t>>(run.rules));
        counts = run.matchCounts.back().get();
        runId = run.id;
    }
    return *counts;
}

// Notes message index of file as met when a FILE:N input asked for it.
void NoteWanted(CheckRun &run, const std::string &file, uint64_t index)
{
    if (!index || run.wanted.empty() || !run.wanted.count({file, index}))
        return;
    std::lock_guard<std::mutex> guard(run.lock);
    run.met.insert({file, index});
}

// What a thread decided about the messages it has not reported yet: how each one's output
// looks, and what follows its number there, one after another in rests.
struct Decided {
    enum Shape { NOTHING, NAME, LINE } shape;
    size_t end;  // of its text in rests
};
struct DecidedMessages {
    std::vector<Decided> list;
    std::string rests;
    size_t next = 0;  // the first not reported
};

// Decides one header block (on a worker thread), counts its matches for --stats and keeps what
// its output needs: nothing unless selected (-c and -q: nothing; -l: the input's name); else the
// line after the message's number.
uint32_t DecideMessage(CheckRun &run, const char *header, const std::string &file)
{
    struct Last : Decision {};
    Decision &d = PerThread<Last>();
    Decide(run.lists.account, run.lists.global, header, run.ask, d);
    if (run.opts.stats) {
        std::vector<uint64_t> &counts = MatchCounts(run);
        for (const RuleRef &r : d.rules)
            ++counts[(r.account ? 0 : run.accountRules) + (size_t)r.index];
    }
    Decided::Shape shape = Decided::NOTHING;
    DecidedMessages &decided = PerThread<DecidedMessages>();
    std::string &rest = decided.rests;
    if (Selected(run, d.word)) {
        const Options &opts = run.opts;
        if (opts.silent) {
            run.answered = true;
        } else if (opts.filesWithMatches) {
            shape = Decided::NAME;
        } else if (!opts.count) {
            shape = Decided::LINE;
            const char *subject = d.hasSubject ? d.subject.c_str() : nullptr;
            std::string decoded;
            if (opts.json) {  // the members after those that name the message
                JsonWriter w = JsonWriter::InObject(rest, true);
                w.Key("subject").StringOrNull(subject);
                if (subject && DecodedSubject(header, d.subject, decoded))
                    w.Key("subjectText").String(decoded);
                WriteActionMembers(w, d.word);
                WriteDecisionMembers(w, d.how, d.rules);
                w.Close();
                rest += '\n';
            } else {
                bool shown = ShownSubject(header, subject, decoded);
                AppendSubjectAndWord(rest, d.word, shown ? decoded.c_str() : subject);
            }
        }
    }
    decided.list.push_back(Decided{shape, rest.size()});
    return d.word;
}

// Appends the output of the first message decided and not yet reported, message index of file.
void ReportMessage(CheckRun &run, const std::string &file, uint64_t index, std::string &out)
{
    DecidedMessages &d = PerThread<DecidedMessages>();
    size_t at = d.next ? d.list[d.next - 1].end : 0;
    const Decided &m = d.list[d.next++];
    NoteWanted(run, file, index);
    if (m.shape == Decided::NAME) {
        out += ShownName(file);
        out += '\n';
    } else if (m.shape == Decided::LINE && run.opts.json) {  // the object's start: its rest follows
        JsonWriter w(out);
        w.Object();
        WriteMessageMembers(w, file, (uint32_t)index);
    } else if (m.shape == Decided::LINE) {
        out += ShownName(file);
        if (index) {
            char digits[24];
            out += ':';
            out.append(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
        }
    }
    out.append(d.rests, at, m.end - at);
    if (d.next == d.list.size()) {
        d.list.clear();
        d.rests.clear();
        d.next = 0;
    }
}

// "FILE:N" when FILE is an existing file and N a message number: N, with FILE in file; else 0.
uint64_t MessageSuffix(const std::string &arg, std::string &file)
{
    size_t colon = arg.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= arg.size())
        return 0;
    std::string digits = arg.substr(colon + 1);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    std::error_code ec;
    file = arg.substr(0, colon);
    if (!std::filesystem::is_regular_file(file, ec))
        return 0;
    return std::stoull(digits);
}

// Every input named on the command line, expanded (folders to their files); Fail()s unless each
// named one exists and may be read, so that nothing is evaluated for a command that cannot
// finish. A file found in a folder is neither tested nor measured here: one that cannot be read
// is an unreadable message of the run. FILE:N names message N of an mbox. The first folder
// skipped within a folder (without -r) is named once.
std::vector<PipelineInput> GatherInputs(CheckRun &run)
{
    const Options &opts = run.opts;
    std::vector<PipelineInput> inputs;
    std::vector<std::string> args = opts.args;
    if (args.empty())
        args.push_back("-");
    std::string skipped;
    size_t skippedInputs = 0;
    for (const std::string &a : args) {
        PipelineInput in;
        in.path = a;
        if (a == "-") {
            inputs.push_back(in);
            continue;
        }
        std::error_code ec;
        std::string file;
        uint64_t message = std::filesystem::exists(a, ec) ? 0 : MessageSuffix(a, file);
        if (message) {
            in.path = file;
            in.message = message;
            run.wanted.insert({file, message});
        }
        std::vector<std::string> files, parts;
        std::string error, first;
        if (!ExpandInputPath(in.path, files, error, opts.recursive, first, &parts))
            Fail(error);
        if (!first.empty() && skippedInputs++ == 0)
            skipped = first;
        if (!std::filesystem::is_directory(in.path, ec)) {
            if (!MayRead(in.path))
                Fail(ShownPath(in.path) + ": cannot be read (permission denied)");
            uint64_t size = std::filesystem::file_size(in.path, ec);
            in.size = ec ? 0 : size;
            inputs.push_back(in);
            continue;
        }
        for (std::string &f : files)
            inputs.push_back(PipelineInput{std::move(f), 0, true});
        for (std::string &p : parts)  // a Maildir's new/ and cur/: listed by the pipeline
            inputs.push_back(PipelineInput{std::move(p), 0, true, 0, true});
    }
    if (!skipped.empty())
        PrintProblem("note: " + ShownPath(skipped) + " is a folder and was skipped" +
                     (skippedInputs > 1 ? " with the folders of " +
                                              std::to_string(skippedInputs - 1) + " more inputs"
                                        : std::string()) +
                     " (-r reads folders within folders)");
    return inputs;
}

// The list that --rule gives: each "FIELD/CONDITION/TEXT/ACTIONS" as the Edit Filter dialog
// would save it (the text may hold "/"; an Empty rule may leave it out).
FilterList *InlineList(const std::vector<std::string> &specs)
{
    FilterList *list = FilterList_Create();
    if (!list)
        Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
    try {
        for (const std::string &spec : specs) {
            size_t a = spec.find('/'), b = a == std::string::npos ? a : spec.find('/', a + 1);
            size_t c = spec.rfind('/');
            if (b == std::string::npos)
                Fail("--rule \"" + spec + "\" is not FIELD/CONDITION/TEXT/ACTIONS");
            uint32_t field = ParseFieldName(spec.substr(0, a));
            uint32_t condition = ParseConditionName(spec.substr(a + 1, b - a - 1));
            std::string text = c > b ? spec.substr(b + 1, c - b - 1) : std::string();
            if (c == b && condition != COND_EMPTY)
                Fail("--rule \"" + spec + "\" is not FIELD/CONDITION/TEXT/ACTIONS");
            if (condition == COND_EMPTY && !text.empty())
                Fail("--rule \"" + spec + "\": the condition " + ConditionText(COND_EMPTY) +
                     " takes no text");
            if (condition != COND_EMPTY && text.empty())
                Fail("--rule \"" + spec + "\": the rule needs a text");
            EditFilterValues values = SavedRuleValues(field, condition, {spec.substr(c + 1)});
            WarnAboutRuleText(condition, text);
            uint32_t rc = FLT_OK;
            FilterRule *rule = RuleTable_Append(list->rules, &rc);
            if (!rule || (!text.empty() && !(rule->text = Mem_StrDup(text.c_str()))))
                Fail(ResultText(FLT_ERR_NOMEM), EXIT_INCOMPLETE);
            rule->field = values.field;
            rule->condition = values.condition;
            rule->actions = values.actions;
        }
    } catch (...) {
        FilterList_Release(list);
        throw;
    }
    return list;
}

// Opens the account list (none for --split-only without one; --rule's own list) and the
// global list, and hands the account list its login and address.
void OpenRunLists(CheckRun &run)
{
    const Options &opts = run.opts;
    Lists &lists = run.lists;
    if (!opts.rules.empty()) {
        if (!opts.filters.empty() || !opts.registry.empty())
            Fail("--rule gives the list itself: it cannot be combined with --filters or "
                 "--registry");
        run.inlineList = InlineList(opts.rules);
        lists.account = run.inlineList;
        lists.accountName = "--rule";
    } else if (!opts.splitOnly || !opts.filters.empty() || !opts.registry.empty()) {
        lists.account =
            OpenList(ListPlace{opts.filters, opts.registry, "filter list"}, false, false);
        lists.accountName =
            !opts.filters.empty() ? ShownPath(opts.filters) : "registry " + opts.registry;
    }
    if (!opts.global.empty()) {
        lists.global = OpenList(ListPlace{opts.global, "", "global list"}, false, false);
        lists.globalName = ShownPath(opts.global);
    }
    if (lists.account && Filter_IsEmpty(lists.account) &&
        !(lists.global && !Filter_IsEmpty(lists.global)))
        PrintProblem("warning: " + lists.accountName + " holds no rules and no default actions");
    const struct {
        const char *name, *option;
        bool given;
    } vars[] = {{"${LOGIN}", "--login", opts.hasLogin},
                {"${ADDRESS}", "--address", opts.hasAddress}};
    for (const auto &v : vars)
        if (!v.given && (UsesVariable(lists.account, v.name) || UsesVariable(lists.global, v.name)))
            PrintProblem(std::string("warning: a rule uses ") + v.name + " but no " + v.option +
                         " gives it a value: it stands for an empty text");
    if (opts.hasLogin) {
        lists.login = opts.login;
        lists.address = opts.address;
        if (lists.account)
            Filter_AssignVars(lists.account, opts.login.c_str(),
                              opts.hasAddress ? opts.address.c_str() : nullptr);
    }
}

// The rule as explain shows it: "Field / Condition "text" / Actions".
std::string RuleText(const FilterRule *rule)
{
    std::string t = FieldText(rule->field) + " / " + ConditionText(rule->condition);
    if (rule->text) {
        t += " \"";
        AppendPrintable(t, rule->text, std::strlen(rule->text));
        t += "\"";
    }
    return t + " / " + FullActionText(rule->actions);
}

// --stats on standard output: the messages each rule matched, then the rules that never did.
void PrintStats(CheckRun &run)
{
    std::string &t = run.out.text;
    std::vector<uint64_t> total(run.rules);
    for (const auto &counts : run.matchCounts)
        for (size_t i = 0; i < run.rules; ++i)
            total[i] += (*counts)[i];
    const struct {
        FilterList *list;
        const uint64_t *matches;
        const char *name;
    } lists[] = {{run.lists.account, total.data(), "account"},
                 {run.lists.global, total.data() + run.accountRules, "global"}};
    if (run.opts.json) {
        JsonWriter w(t);
        w.Object().Key("stats").Array();
        for (const auto &l : lists)
            for (int32_t i = 0; l.list && i < l.list->rules->count; ++i)
                w.Object()
                    .Key("list")
                    .String(l.name)
                    .Key("index")
                    .Number(i)
                    .Key("matches")
                    .Number((int64_t)l.matches[i])
                    .Close();
        w.Close().Close();
        t += '\n';
        return;
    }
    std::string dead;
    t += "matches per rule:\n";
    for (const auto &l : lists)
        for (int32_t i = 0; l.list && i < l.list->rules->count; ++i) {
            char label[64];
            std::snprintf(label, sizeof label, "  %-7s %03d %8llu  ", l.name, (int)i,
                          (unsigned long long)l.matches[i]);
            t += label + RuleText(l.list->rules->entries[i]) + "\n";
            if (l.matches[i] == 0) {
                std::snprintf(label, sizeof label, "%s %03d", l.name, (int)i);
                dead += (dead.empty() ? "" : ", ") + std::string(label);
            }
        }
    t += "rules that never matched: " + (dead.empty() ? std::string("none") : dead) + "\n";
}

// The summary on standard error: messages, unreadable ones, time and rate (when a message was
// checked), whether the run was interrupted, counts per word.
void PrintSummary(const CheckRun &run, double seconds)
{
    const PipelineTotals &t = run.totals;
    std::string line = "rulesift: " + std::to_string(t.checked) +
                       (t.checked == 1 ? " message checked" : " messages checked");
    if (t.unreadable)
        line += ", " + std::to_string(t.unreadable) + " could not be read";
    char part[96];
    std::snprintf(part, sizeof part, " in %.3f s", seconds);
    line += part;
    if (t.checked > 0 && seconds > 0) {
        std::snprintf(part, sizeof part, " (%.0f messages/s)", (double)t.messages / seconds);
        line += part;
    }
    if (run.opts.splitOnly)
        line += ", only read and split";
    if (interrupted)
        line += ", interrupted";
    std::fprintf(stderr, "%s\n", line.c_str());
    for (const auto &c : t.words)
        std::fprintf(stderr, "  %8llu  %s\n", (unsigned long long)c.second,
                     WordText(c.first).c_str());
}

// The checks of the options that only make sense together, or not at all together.
void CheckOptions(const Options &opts, bool explain)
{
    if (opts.hasAddress && !opts.hasLogin)
        Fail("--address needs --login (without a login the library uses no address)");
    if (explain && opts.splitOnly)
        Fail("--split-only cannot be used with explain");
    if (opts.matchedOnly && !explain)
        Fail("--matched-only needs explain (or check --explain)");
    bool selecting = !opts.only.empty() || opts.count || opts.filesWithMatches || opts.silent;
    if (selecting && (explain || opts.splitOnly))
        Fail("--only, -c, -l and -q select the lines of check; they cannot be used with " +
             std::string(explain ? "explain" : "--split-only"));
    if (opts.count + opts.filesWithMatches + opts.silent > 1)
        Fail("-c, -l and -q exclude each other");
    if (opts.json && (opts.count || opts.filesWithMatches || opts.silent))
        Fail("--json prints the messages; -c, -l and -q print none");
    if (opts.stats && (explain || opts.splitOnly || opts.silent || opts.filesWithMatches))
        Fail("--stats counts the matches of check; it cannot be used with explain, "
             "--split-only, -l or -q");
    int stdinUses = (opts.filters == "-") + (opts.global == "-");
    for (const std::string &a : opts.args)
        stdinUses += a == "-";
    if (opts.args.empty())
        ++stdinUses;
    if (stdinUses > 1)
        Fail("standard input (-) can be read only once: give the list or the messages as files");
}

}  // namespace

int RunCheck(const Options &opts)
{
    bool explain = opts.command == "explain" || opts.explain;
    CheckOptions(opts, explain);
    CheckRun run(opts, explain);
    run.selecting = !opts.only.empty() || opts.count || opts.filesWithMatches || opts.silent;
    for (const std::string &w : opts.only) {
        uint32_t bits = ParseActionNames({w});
        if (bits == 0)
            Fail("--only needs action names, not \"" + w + "\"");
        run.only.push_back(bits);
    }

    // A registry base that does not exist is refused before any input is walked.
    if (!opts.registry.empty())
        CheckBaseExists(opts.registry);
    std::vector<PipelineInput> inputs = GatherInputs(run);
    OpenRunLists(run);
    run.ask.subject = !opts.count && !opts.filesWithMatches && !opts.silent;
    run.ask.rules = opts.json || opts.stats;
    run.ask.steps = explain;
    static std::atomic<uint64_t> runs{0};
    run.id = ++runs;
    run.accountRules = run.lists.account ? (size_t)Filter_GetCount(run.lists.account) : 0;
    run.rules =
        run.accountRules + (run.lists.global ? (size_t)Filter_GetCount(run.lists.global) : 0);

    Progress &progress = run.progress;
    for (const PipelineInput &in : inputs)
        progress.total += in.size;
    // By default the bar is drawn only where it cannot mix with the output lines.
    progress.on = opts.progress == 1 || (opts.progress == -1 && IsTerminal(stderr) &&
                                         !IsTerminal(stdout) && progress.total >= (32u << 20));
    run.out.progress = &progress;

    PipelineCallbacks cb;
    cb.json = opts.json;
    cb.splitOnly = opts.splitOnly;
    const Lists &lists = run.lists;
    if (explain)  // in text, a blank line comes before every explanation but the first
        cb.evaluate = [&run, &lists, &opts](const char *header, const std::string &file,
                                            uint64_t index, std::string &out) {
            if (!opts.json)
                out += '\n';
            NoteWanted(run, file, index);
            struct Explained : Decision {};
            Decision &d = PerThread<Explained>();
            Decide(lists.account, lists.global, header, run.ask, d);
            AppendExplanation(lists, d, header, file, (uint32_t)index, opts.json, opts.matchedOnly,
                              out);
            return d.word;
        };
    else {
        cb.evaluate = [&run](const char *header, const std::string &file, uint64_t index,
                             std::string &out) {
            uint32_t word = DecideMessage(run, header, file);
            ReportMessage(run, file, index, out);
            return word;
        };
        cb.decide = [&run](const char *header, const std::string &file) {
            return DecideMessage(run, header, file);
        };
        cb.report = [&run](const std::string &file, uint64_t index, std::string &out) {
            ReportMessage(run, file, index, out);
        };
    }
    bool first = explain && !opts.json;
    cb.write = [&run, &first, &opts](const char *text, size_t length) {
        if (first && length) {
            ++text, --length;  // the blank line before the first explanation
            first = false;
        }
        if (!opts.filesWithMatches) {
            run.out.text.append(text, length);
        } else {  // an input is named once, however many of its messages were selected
            for (size_t at = 0; at < length;) {
                const char *nl = (const char *)std::memchr(text + at, '\n', length - at);
                size_t end = nl ? (size_t)(nl - text) + 1 : length;
                std::string line(text + at, end - at);
                if (line != run.lastListed)
                    run.out.text += line;
                run.lastListed = line;
                at = end;
            }
        }
        run.out.maybeFlush();
    };
    cb.problem = [&run](const std::string &line) {
        run.out.flush();
        run.progress.clear();
        PrintProblem(line);
    };
    cb.progress = [&progress](uint64_t bytes, uint64_t messages) {
        progress.done = bytes;
        progress.show(messages);
    };
    cb.stopped = [&run]() { return interrupted || run.answered.load(); };

    interrupted = 0;
    ResumeInputWaits();
    std::signal(SIGINT, OnInterrupt);
    auto started = std::chrono::steady_clock::now();
    RunPipeline(inputs, opts.jobs, cb, run.totals);
    for (const auto &w : run.wanted)
        if (!run.met.count(w) && !interrupted && !run.answered) {
            cb.problem(ShownPath(w.first) + " has no message " + std::to_string(w.second));
            ++run.totals.unreadable;
        }
    // The messages selected, from the counts per word (-q stops at its first).
    uint64_t selected = run.answered ? 1 : 0;
    for (const auto &w : run.totals.words)
        if (Selected(run, w.first))
            selected += w.second;
    if (opts.count && !interrupted)
        run.out.text += std::to_string(selected) + "\n";
    if (opts.stats && !interrupted)
        PrintStats(run);
    run.out.flush();
    std::fflush(stdout);
    progress.clear();
    std::signal(SIGINT, SIG_DFL);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Like grep's, -c and -l print only what was asked (and problems): the summary only when
    // the run was interrupted, which their output alone would not tell.
    if (!opts.quiet && !opts.silent && (!(opts.count || opts.filesWithMatches) || interrupted))
        PrintSummary(run, seconds);

    int status = run.totals.unreadable ? EXIT_INCOMPLETE : 0;
    if (interrupted)
        return 130;
    if (!run.selecting)
        return status;
    if (selected && (opts.silent || status == 0))
        return 0;
    return status ? EXIT_BAD_INPUT : 1;
}
