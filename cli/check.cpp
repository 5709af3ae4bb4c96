// `check`: messages from files, folders, mbox files or standard input are run through the
// account list (and the global list) exactly as a host runs them, one line or one JSON object
// per message, with a summary at the end; `explain` (or `check --explain`) walks the same inputs
// and explains each decision.
#include "check.h"
#include "messages.h"
#include "pipeline.h"
#include "platform.h"
#include "text.h"

#include "base/base.h"
#include "matching/matching.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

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

// The state of one check or explain run across its inputs.
struct CheckRun {
    CheckRun(const Options &o, bool e) : opts(o), explain(e) {}
    const Options &opts;
    bool explain;
    Lists lists;
    Out out;
    PipelineTotals totals;
};

}  // namespace

bool SubjectOf(const char *header, std::string &subject)
{
    char *value = nullptr;
    if (Header_GetField(header, "\nSUBJECT:", &value) != FLT_OK || !value)
        return false;
    subject = value;
    Mem_Free(value);
    return true;
}

namespace {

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

}  // namespace

void AppendCheckLine(std::string &t, const std::string &source, uint32_t word, const char *subject,
                     bool json)
{
    if (json) {
        t += "{\"source\":";
        AppendJsonString(t, source);
        t += ",\"subject\":";
        if (subject)
            AppendJsonString(t, subject, std::strlen(subject));
        else
            t += "null";
        t += ",\"action\":\"";
        t += HexWord(word);
        t += "\",\"actionText\":";
        AppendJsonString(t, CachedActionText(word, false));
        t += ",\"spamFolder\":";
        t += (word != ACT_NO_ACTION && (word & ACT_SPAM_FOLDER)) ? "true}\n" : "false}\n";
        return;
    }
    AppendPrintable(t, source);
    t += ": ";
    if (subject) {
        t += '"';
        AppendPrintable(t, subject, std::strlen(subject));
        t += '"';
    } else {
        t += "(no Subject)";
    }
    t += " -> ";
    t += HexWord(word);
    t += ' ';
    t += CachedActionText(word, true);
    t += '\n';
}

namespace {

// Evaluates one header block and appends the message's line to out (on a worker thread).
uint32_t CheckMessage(const Lists &lists, const char *header, const std::string &source,
                      std::string &out, bool json)
{
    // Filter_GetMsgAction is Match_Evaluate without a trace; a trace without steps hands over
    // the Subject the evaluation extracted, so it is not extracted twice.
    MatchTrace trace;
    std::memset(&trace, 0, sizeof trace);
    uint32_t word = Match_Evaluate(lists.account, header, &trace);
    const char *subject = trace.values[FIELD_SUBJECT - 1];
    std::string own;
    if (!subject && SubjectOf(header, own))
        subject = own.c_str();
    AppendCheckLine(out, source, word, subject, json);
    MatchTrace_Release(&trace);
    return word;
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

// Every input named on the command line, expanded (folders to their files); Fail()s unless each
// named one exists and may be read, so that nothing is evaluated for a command that cannot
// finish. A file found in a folder is neither tested nor measured here: one that cannot be read
// is an unreadable message of the run.
std::vector<PipelineInput> GatherInputs(const Options &opts)
{
    std::vector<PipelineInput> inputs;
    std::vector<std::string> args = opts.args;
    if (args.empty())
        args.push_back("-");
    for (const std::string &a : args) {
        PipelineInput in;
        in.path = a;
        if (a == "-") {
            inputs.push_back(in);
            continue;
        }
        std::vector<std::string> files;
        std::string error;
        if (!ExpandInputPath(a, files, error))
            Fail(error);
        std::error_code ec;
        if (!std::filesystem::is_directory(a, ec)) {
            if (!MayRead(a))
                Fail(a + ": cannot be read (permission denied)");
            uint64_t size = std::filesystem::file_size(a, ec);
            in.size = ec ? 0 : size;
            inputs.push_back(in);
            continue;
        }
        in.inFolder = true;
        for (std::string &f : files) {
            in.path = std::move(f);
            inputs.push_back(in);
        }
    }
    return inputs;
}

// Opens the account list (none for --split-only without one) and the global list, registers
// the global list and hands the account list its login and address.
void OpenRunLists(const Options &opts, Lists &lists)
{
    if (!opts.splitOnly || !opts.filters.empty() || !opts.registry.empty()) {
        lists.account =
            OpenList(ListPlace{opts.filters, opts.registry, "filter list"}, false, false);
        lists.accountName = !opts.filters.empty() ? opts.filters : "registry " + opts.registry;
    }
    if (!opts.global.empty()) {
        try {
            lists.global = OpenList(ListPlace{opts.global, "", "global list"}, false, false);
        } catch (...) {
            CloseList(lists.account);
            throw;
        }
        lists.globalName = opts.global;
        Filter_AssignGlobal(lists.global);
    }
    if (lists.account && Filter_IsEmpty(lists.account) &&
        !(lists.global && !Filter_IsEmpty(lists.global)))
        PrintProblem("warning: " + lists.accountName + " holds no rules and no default actions");
    if (opts.hasLogin) {
        lists.login = opts.login;
        lists.address = opts.address;
        if (lists.account)
            Filter_AssignVars(lists.account, opts.login.c_str(),
                              opts.hasAddress ? opts.address.c_str() : nullptr);
    }
}

// The summary on standard error: messages, unreadable ones, time and rate, counts per word.
void PrintSummary(const CheckRun &run, double seconds)
{
    const PipelineTotals &t = run.totals;
    std::fprintf(stderr, "rulesift: %llu message%s checked", (unsigned long long)t.checked,
                 t.checked == 1 ? "" : "s");
    if (t.unreadable)
        std::fprintf(stderr, ", %llu could not be read", (unsigned long long)t.unreadable);
    std::fprintf(stderr, " in %.3f s (%.0f messages/s)%s\n", seconds,
                 seconds > 0 ? (double)t.messages / seconds : 0.0,
                 run.opts.splitOnly ? ", only read and split" : "");
    for (const auto &c : t.words)
        std::fprintf(stderr, "  %8llu  %s %s\n", (unsigned long long)c.second,
                     HexWord(c.first).c_str(), CachedActionText(c.first, true).c_str());
}

}  // namespace

int RunCheck(const Options &opts)
{
    bool explain = opts.command == "explain" || opts.explain;
    if (opts.hasAddress && !opts.hasLogin)
        Fail("--address needs --login (without a login the library uses no address)");
    if (explain && opts.splitOnly)
        Fail("--split-only cannot be used with explain");
    int stdinUses = (opts.filters == "-") + (opts.global == "-");
    for (const std::string &a : opts.args)
        stdinUses += a == "-";
    if (opts.args.empty())
        ++stdinUses;
    if (stdinUses > 1)
        Fail("standard input (-) can be read only once: give the list or the messages as files");

    std::vector<PipelineInput> inputs = GatherInputs(opts);
    CheckRun run(opts, explain);
    OpenRunLists(opts, run.lists);

    Progress progress;
    for (const PipelineInput &in : inputs)
        progress.total += in.size;
    progress.on = opts.progress == 1 ||
                  (opts.progress == -1 && IsTerminal(stderr) && progress.total >= (32u << 20));

    PipelineCallbacks cb;
    cb.json = opts.json;
    cb.splitOnly = opts.splitOnly;
    const Lists &lists = run.lists;
    if (explain)  // in text, a blank line comes before every explanation but the first
        cb.evaluate = [&lists, &opts](const char *header, const std::string &source,
                                      std::string &out) {
            if (!opts.json)
                out += '\n';
            return ExplainMessage(lists, header, source, out, opts.json);
        };
    else
        cb.evaluate = [&lists, &opts](const char *header, const std::string &source,
                                      std::string &out) {
            return CheckMessage(lists, header, source, out, opts.json);
        };
    bool first = explain && !opts.json;
    cb.write = [&run, &first](const char *text, size_t length) {
        if (first && length) {
            ++text, --length;  // the blank line before the first explanation
            first = false;
        }
        run.out.text.append(text, length);
        run.out.maybeFlush();
    };
    cb.problem = [&run](const std::string &line) {
        run.out.flush();
        PrintProblem(line);
    };
    cb.progress = [&progress](uint64_t bytes, uint64_t messages) {
        progress.done = bytes;
        progress.show(messages);
    };

    auto started = std::chrono::steady_clock::now();
    RunPipeline(inputs, opts.jobs, cb, run.totals);
    run.out.flush();
    std::fflush(stdout);
    progress.clear();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!opts.quiet)
        PrintSummary(run, seconds);

    Filter_AssignGlobal(nullptr);
    CloseList(run.lists.global);
    CloseList(run.lists.account);
    return run.totals.unreadable ? EXIT_INCOMPLETE : 0;
}
