// `check`: messages from files, folders, mbox files or standard input are run through the
// account list (and the global list) exactly as a host runs them, one line or one JSON object
// per message, with a summary at the end; `explain` (or `check --explain`) walks the same inputs
// and explains each decision.
#include "check.h"
#include "messages.h"
#include "platform.h"
#include "text.h"

#include "base/base.h"
#include "matching/matching.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

namespace {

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
    std::string line;  // the output line, made by the thread that evaluated the message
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

// The state of one check or explain run across its inputs.
struct CheckRun {
    CheckRun(const Options &o, bool e) : opts(o), explain(e) {}
    const Options &opts;
    bool explain;
    Lists lists;
    Out out;
    std::map<uint32_t, uint64_t> counts;  // messages per action word
    uint64_t messages = 0;                // messages met, read or not
    uint64_t checked = 0;                 // messages whose header block was read
    uint64_t unreadable = 0;              // messages (or whole inputs) that could not be read
    int status = 0;
};

std::string SourceName(const InputFile &input, const MessageRef &m)
{
    if (m.number == 0)
        return input.name;
    return input.name + ":" + std::to_string(m.number);
}

const char *HeaderProblem(int status)
{
    switch (status) {
    case HEADER_BINARY:
        return "binary data in the header block, not a message";
    case HEADER_NOMEM:
        return "the header block does not fit in memory";
    case HEADER_TOO_LARGE:
        return "the header block is 4 GB or more, too large to check";
    default:
        return "no header block (the message does not begin with a header field)";
    }
}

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
    out.flush();
    PrintProblem(source + ": " + HeaderProblem(status));
    if (json) {
        out.text += "{\"source\":";
        AppendJsonString(out.text, source);
        out.text += ",\"error\":";
        AppendJsonString(out.text, HeaderProblem(status));
        out.text += "}\n";
    }
}

// Every input named on the command line, expanded (folders to their files); Fail()s unless
// each exists and may be read, so that nothing is evaluated for a command that cannot finish.
std::vector<InputName> GatherInputs(const Options &opts)
{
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
            if (!MayRead(f))
                Fail(f + ": cannot be read (permission denied)");
            std::error_code ec;
            uint64_t size = std::filesystem::file_size(f, ec);
            inputs.push_back(InputName{f, ec ? 0 : size});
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

// Counts an input or message that could not be read; the run ends with EXIT_INCOMPLETE.
void CountUnreadable(CheckRun &run)
{
    ++run.unreadable;
    run.status = EXIT_INCOMPLETE;
}

// Explains messages [begin, end) of one input.
void ExplainRange(CheckRun &run, const InputFile &input, const std::vector<MessageRef> &msgs,
                  size_t begin, size_t end)
{
    HeaderBuffer buf;
    for (size_t i = begin; i < end; ++i) {
        std::string source = SourceName(input, msgs[i]);
        int st = ExtractHeader(msgs[i].data, msgs[i].size, buf);
        ++run.messages;
        if (st != HEADER_OK) {
            ReportBadMessage(run.out, source, st, run.opts.json);
            CountUnreadable(run);
            continue;
        }
        if (run.checked++ > 0 && !run.opts.json)
            run.out.text += "\n";
        run.counts[ExplainMessage(run.lists, buf.text(), source, run.out.text, run.opts.json)]++;
        run.out.maybeFlush();
    }
}

// Reads one input, splits it and checks (or explains) its messages in chunks.
void CheckInput(CheckRun &run, const InputName &in, Progress &progress, uint64_t doneBefore)
{
    InputFile input;
    std::string error;
    bool ok = in.path == "-" ? ReadStdin(input, error) : OpenInput(in.path, input, error);
    if (!ok) {
        run.out.flush();
        PrintProblem(error);
        CountUnreadable(run);
        return;
    }
    if (input.size > 0 && LooksBinary(input.data, input.size)) {
        run.out.flush();
        PrintProblem(input.name + ": is a binary file, not a message");
        if (run.opts.json) {
            run.out.text += "{\"source\":";
            AppendJsonString(run.out.text, input.name);
            run.out.text += ",\"error\":\"binary file, not a message\"}\n";
        }
        CountUnreadable(run);
        CloseInput(input);
        return;
    }
    std::vector<MessageRef> msgs;
    SplitMessages(input.data, input.size, msgs);
    std::vector<Outcome> outcomes;
    const size_t chunk = 4096;
    for (size_t begin = 0; begin < msgs.size(); begin += chunk) {
        size_t end = std::min(msgs.size(), begin + chunk);
        if (run.explain) {
            ExplainRange(run, input, msgs, begin, end);
        } else {
            outcomes.assign(end - begin, Outcome());
            EvaluateRange(run.lists, input, msgs, begin, end, outcomes, run.opts.jobs, run.opts);
            for (size_t i = begin; i < end; ++i) {
                const Outcome &o = outcomes[i - begin];
                ++run.messages;
                if (o.status != HEADER_OK) {
                    ReportBadMessage(run.out, SourceName(input, msgs[i]), o.status, run.opts.json);
                    CountUnreadable(run);
                    continue;
                }
                ++run.checked;
                if (run.opts.splitOnly)
                    continue;
                run.counts[o.word]++;
                run.out.text += o.line;
                run.out.maybeFlush();
            }
        }
        const MessageRef &last = msgs[end - 1];
        progress.done = doneBefore + (uint64_t)(last.data + last.size - input.data);
        progress.show(run.messages);
    }
    CloseInput(input);
}

// The summary on standard error: messages, unreadable ones, time and rate, counts per word.
void PrintSummary(const CheckRun &run, double seconds)
{
    std::fprintf(stderr, "rulesift: %llu message%s checked", (unsigned long long)run.checked,
                 run.checked == 1 ? "" : "s");
    if (run.unreadable)
        std::fprintf(stderr, ", %llu could not be read", (unsigned long long)run.unreadable);
    std::fprintf(stderr, " in %.3f s (%.0f messages/s)%s\n", seconds,
                 seconds > 0 ? (double)run.messages / seconds : 0.0,
                 run.opts.splitOnly ? ", only read and split" : "");
    for (const auto &c : run.counts)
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

    std::vector<InputName> inputs = GatherInputs(opts);
    CheckRun run(opts, explain);
    OpenRunLists(opts, run.lists);

    Progress progress;
    for (const InputName &in : inputs)
        progress.total += in.size;
    progress.on = opts.progress == 1 ||
                  (opts.progress == -1 && IsTerminal(stderr) && progress.total >= (32u << 20));

    auto started = std::chrono::steady_clock::now();
    uint64_t doneBefore = 0;
    for (const InputName &in : inputs) {
        CheckInput(run, in, progress, doneBefore);
        doneBefore += in.size;
    }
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
    return run.status;
}
