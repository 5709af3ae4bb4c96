// The input pipeline of check and explain. The calling thread cuts the inputs into tasks (a part
// of about 1 MB of a large input, or a batch of small files) and writes their results in order;
// worker threads take the tasks in order, read their bytes (positional reads, no mapping), find
// the messages that begin in them, cut and evaluate each header block. A message is numbered by
// the part that holds its "From " line: a part learns how many messages came before it from the
// part before it, as soon as that one is split.
//
// A folder input is listed by the calling thread a batch of names at a time. With worker threads
// the batches are read in the order the listing yields them, as soon as they are listed, and
// their output is kept with their names; once the listing is complete the names are sorted and
// the output written in their order, so that listing the folder overlaps the reading. On one
// thread the folder is listed whole and sorted first, and its batches written as they are done.
#include "pipeline.h"

#include "check.h"
#include "cli.h"
#include "messages.h"
#include "platform.h"
#include "text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

const uint64_t kPart = 1u << 20;    // bytes of a large input per task
const uint64_t kSlack = 64u << 10;  // read past a part, for the header block that crosses its end
const size_t kProbe = 8192;         // bytes read first to tell an mbox and a binary file
const size_t kBatchFiles = 64;      // small files per task
const uint64_t kNotShrunk = ~(uint64_t)0;

const char *HeaderProblem(int status)
{
    switch (status) {
    case HEADER_BINARY:
        return "binary data in the header block, not a message";
    case HEADER_NOMEM:
        return "the header block does not fit in memory";
    case HEADER_TOO_LARGE:
        return "the header block is 4 GB or more, too large to check";
    case HEADER_SHRANK:
        return "the file shrank while it was read; the header block is cut off";
    default:
        return "no header block (the message does not begin with a header field)";
    }
}

// An input being read: in memory, or in place in parts.
struct Source {
    InputFile file;
    uint64_t only = 0;  // FILE:N: the one message to check
    bool mbox = false;
    bool shared = false;    // its parts are tasks of their own, on any thread
    bool measured = false;  // its size counts in the progress
    uint64_t parts = 1;
    uint64_t chainPart = 0, chainBase = 0;  // messages before part chainPart (shared: under lock)
    std::atomic<uint64_t> shrunkAt{kNotShrunk};  // the smallest end a short read found
    ~Source() { CloseInput(file); }
    void NoteShrunk(uint64_t end)
    {
        uint64_t seen = shrunkAt.load();
        while (end < seen && !shrunkAt.compare_exchange_weak(seen, end)) {
        }
    }
};

struct Problem {
    size_t at;  // the output before it
    std::string line;
};

// A folder input being listed, and with worker threads the output of its files so far.
struct Folder {
    FolderListing *listing = nullptr;
    bool kept = false;                // the output is kept until the listing is complete
    std::vector<std::string> sorted;  // not kept: every name, in order, handed out from next
    size_t next = 0;
    // Kept: the names read so far, in the order they were listed; for each, the end of its
    // output in out and of its problems.
    std::vector<std::string> paths;
    std::string out;
    std::vector<Problem> problems;
    std::vector<std::pair<size_t, size_t>> ends;
    ~Folder() { CloseFolderListing(listing); }
};

struct Task {
    enum Kind { FILES, PART, FOLDER, FOLDER_END, NOTE } kind = NOTE;
    size_t first = 0, last = 0;      // FILES: inputs[first, last)
    std::shared_ptr<Source> source;  // PART
    uint64_t part = 0;
    bool lastPart = false;
    std::shared_ptr<Folder> folder;                // FOLDER: files of it, FOLDER_END: its end
    std::vector<std::string> names;                // FOLDER: the files
    std::vector<std::pair<size_t, size_t>> marks;  // the ends of each file's out and problems
    // What it gave.
    std::string out;
    std::vector<Problem> problems;
    std::vector<std::pair<uint32_t, uint64_t>> words;
    uint64_t messages = 0, checked = 0, unreadable = 0, bytes = 0;
    std::string fatal;  // the run cannot go on (no memory for the output)
    bool done = false;

    void Reset()
    {
        kind = NOTE;
        source.reset();
        folder.reset();
        names.clear();
        marks.clear();
        part = 0;
        lastPart = false;
        out.clear();
        problems.clear();
        words.clear();
        messages = checked = unreadable = bytes = 0;
        fatal.clear();
        done = false;
    }
    void Count(uint32_t word)
    {
        for (auto &w : words)
            if (w.first == word) {
                ++w.second;
                return;
            }
        words.emplace_back(word, 1);
    }
};

struct Pipeline;

// The buffers of one thread, reused from task to task.
struct Worker {
    Pipeline &pipe;
    HeaderBuffer header;
    std::vector<char> view, ext;
    std::vector<const char *> starts;
    // The first part's bytes of the source last opened, read with its first bytes: a small file
    // is read once.
    const Source *readAhead = nullptr;
    uint64_t readAheadHave = 0;
    explicit Worker(Pipeline &p) : pipe(p) {}

    void Process(Task &t);
    void File(Task &t, const PipelineInput &in);
    bool Open(Task &t, const PipelineInput &in, Source &s);
    void Part(Task &t, Source &s, uint64_t part);
    int Extend(Task &t, Source &s, uint64_t offset);
    void Unreadable(Task &t, const std::string &file, uint64_t index, const std::string &problem,
                    const char *jsonError);
};

// The problem line, and in JSON output the object, for an input that shrank while it was read.
void ShrunkInput(const Source &s, bool json, std::string &line, std::string &out)
{
    line = ShownPath(s.file.name) + ": the file shrank while it was read; what followed byte " +
           std::to_string(s.shrunkAt.load()) + " could not be read";
    if (json) {
        out += "{";
        AppendMessageJson(out, s.file.name, 0);
        out += ",\"error\":\"the file shrank while it was read\"}\n";
    }
}

struct Pipeline {
    const std::vector<PipelineInput> &inputs;
    const PipelineCallbacks &cb;
    std::mutex mutex;
    std::condition_variable work, done, chain;
    std::vector<Task> ring;
    uint64_t produced = 0, claimed = 0;
    bool stop = false;
    bool keep = false;  // worker threads read folders as they are listed
    // The producer's place: the next input, and the open input whose parts it is handing out,
    // or the folder it is listing.
    size_t next = 0;
    std::shared_ptr<Source> open;
    uint64_t openPart = 0;
    std::shared_ptr<Folder> folder;

    Pipeline(const std::vector<PipelineInput> &i, const PipelineCallbacks &c) : inputs(i), cb(c) {}
    bool Produce(Worker &w, Task &t);
    bool ProduceFolder(Task &t);
    uint64_t Base(Source &s, uint64_t part, uint64_t count);
};

// A problem line for message index (0: the whole input) of file, and in JSON output an object
// that names the error.
void Worker::Unreadable(Task &t, const std::string &file, uint64_t index,
                        const std::string &problem, const char *jsonError)
{
    ++t.unreadable;
    std::string name = ShownPath(file) + (index ? ":" + std::to_string(index) : std::string());
    t.problems.push_back(Problem{t.out.size(), name + ": " + problem});
    if (pipe.cb.json && jsonError) {
        t.out += "{";
        AppendMessageJson(t.out, file, (uint32_t)index);
        t.out += ",\"error\":";
        AppendJsonString(t.out, jsonError, std::strlen(jsonError));
        t.out += "}\n";
    }
}

// Opens an input into s and reads its first bytes: false (with the problem noted in t) when it
// cannot be read or is a binary file.
bool Worker::Open(Task &t, const PipelineInput &in, Source &s)
{
    std::string error;
    bool ok =
        in.path == "-" ? ReadStdin(s.file, error) : OpenInput(in.path, s.file, error, in.inFolder);
    if (!ok) {
        ++t.unreadable;
        t.problems.push_back(Problem{t.out.size(), error});
        return false;
    }
    s.measured = !in.inFolder && in.path != "-";
    s.only = in.message;
    const char *probe = s.file.data;
    size_t have = std::min<size_t>(s.file.size, kProbe);
    readAhead = nullptr;
    if (!probe && s.file.size) {
        size_t want = (size_t)std::min<uint64_t>(s.file.size, kPart + kSlack);
        if (view.size() < want)
            view.resize(want);
        long long got = ReadInputAt(s.file, 0, view.data(), want);
        if (got < 0) {
            Unreadable(t, in.path, 0, "cannot be read (" + ErrnoReason(errno) + ")", nullptr);
            return false;
        }
        readAhead = &s;
        readAheadHave = (uint64_t)got;
        probe = view.data();
        have = std::min<size_t>((size_t)got, kProbe);
    }
    if (have > 0 && LooksBinary(probe, have)) {
        Unreadable(t, s.file.name, 0, "is a binary file, not a message",
                   "binary file, not a message");
        return false;
    }
    s.mbox = IsMbox(probe, have);
    s.parts = s.mbox && s.file.size > kPart ? (s.file.size + kPart - 1) / kPart : 1;
    return true;
}

// The number of messages before part of s, which holds count messages; the parts of a shared
// source wait for the part before theirs.
uint64_t Pipeline::Base(Source &s, uint64_t part, uint64_t count)
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (s.shared) {
        lock.lock();
        chain.wait(lock, [&] { return s.chainPart == part || stop; });
    }
    uint64_t base = s.chainBase;
    s.chainPart = part + 1;
    s.chainBase += count;
    if (s.shared)
        chain.notify_all();
    return base;
}

// Cuts the header block of the message whose "From " line (or, in a file of one message, whose
// first byte) is at offset again from a longer read, for a block that runs past what the part
// read. Doubles the read until the block ends.
int Worker::Extend(Task &t, Source &s, uint64_t offset)
{
    size_t want = 256u << 10;
    for (;;) {
        try {
            ext.resize(want);
        } catch (const std::bad_alloc &) {
            ext = std::vector<char>();
            return HEADER_NOMEM;
        }
        long long got = ReadInputAt(s.file, offset, ext.data(), want);
        if (got < 0)
            got = 0;
        const char *begin = ext.data(), *end = begin + got;
        const char *hs = begin;
        if (s.mbox) {
            const char *nl = (const char *)std::memchr(begin, '\n', (size_t)got);
            hs = nl ? nl + 1 : end;
        }
        const char *next = s.mbox && hs > begin ? FindMessageStart(hs, end) : nullptr;
        int st = ExtractHeader(hs, (size_t)((next ? next : end) - hs), header);
        bool fileEnd = offset + (uint64_t)got >= s.file.size;
        if (st == HEADER_OK && !header.complete && !next && !fileEnd) {
            if ((size_t)got == want) {  // the block goes on: read twice as much
                if (want > ((size_t)-1) / 4)
                    return HEADER_TOO_LARGE;
                want *= 2;
                continue;
            }
            s.NoteShrunk(offset + (uint64_t)got);
            st = HEADER_SHRANK;
        }
        if (ext.size() > (4u << 20))
            ext = std::vector<char>();
        return st;
    }
}

// Cuts and evaluates the messages that begin in one part of s.
void Worker::Part(Task &t, Source &s, uint64_t part)
{
    uint64_t size = s.file.size;
    uint64_t b = part * kPart, e = s.parts == 1 ? size : std::min(size, b + kPart);
    const char *v;  // holds the bytes [lo, lo + have) of the input
    uint64_t lo, have;
    bool shortRead = false;  // the file ended before the bytes the part asked for
    if (s.file.data) {
        v = s.file.data;
        lo = 0;
        have = size;
    } else {
        lo = b ? b - 1 : 0;
        uint64_t hi = std::min(size, (s.parts == 1 ? std::min(size, kPart) : e) + kSlack);
        long long got;
        if (readAhead == &s && lo == 0) {  // what Open read is this part's view
            got = (long long)readAheadHave;
        } else {
            if (view.size() < hi - lo)
                view.resize(hi - lo);
            got = hi > lo ? ReadInputAt(s.file, lo, view.data(), hi - lo) : 0;
        }
        readAhead = nullptr;
        if (got < 0) {
            s.NoteShrunk(lo);  // what follows is out of reach; the input's end names it
            got = 0;
        }
        shortRead = (uint64_t)got < hi - lo;
        if (shortRead)
            s.NoteShrunk(lo + (uint64_t)got);
        v = view.data();
        have = (uint64_t)got;
    }
    const char *vend = v + have;
    bool fileEnd = lo + have >= size;  // the view reaches the end of the file as it was opened
    if (s.measured)
        t.bytes += e - b;

    starts.clear();
    if (b == 0 && (have > 0 || size == 0))  // an empty file is one message without a header
        starts.push_back(v);
    if (s.mbox) {
        const char *p = v + (b - lo) + (b == 0 ? 1 : 0);
        uint64_t stop = std::min(e, lo + have);
        const char *limit = v + std::min(stop + 4, lo + have) - lo;  // "From " wholly in view
        while (p < v + (stop - lo) && (p = FindMessageStart(p, limit)) != nullptr) {
            starts.push_back(p);
            ++p;
        }
    }
    uint64_t base = s.mbox ? pipe.Base(s, part, starts.size()) : 0;

    for (size_t i = 0; i < starts.size(); ++i) {
        if (pipe.cb.stopped && pipe.cb.stopped())
            return;
        const char *m = starts[i];
        uint64_t index = s.mbox ? base + i + 1 : 0;
        if (s.only && index != s.only)
            continue;
        const char *next = nullptr;
        if (s.mbox)
            next = i + 1 < starts.size() ? starts[i + 1] : FindMessageStart(m + 1, vend);
        const char *end = next ? next : vend;
        const char *hs = m;
        if (s.mbox) {
            const char *nl = (const char *)std::memchr(m, '\n', (size_t)(end - m));
            hs = nl ? nl + 1 : end;
        }
        ++t.messages;
        int st = ExtractHeader(hs, (size_t)(end - hs), header);
        if (st == HEADER_OK && !header.complete && !next && !fileEnd)
            st = shortRead ? HEADER_SHRANK : Extend(t, s, lo + (uint64_t)(m - v));
        if (st != HEADER_OK) {
            Unreadable(t, s.file.name, index, HeaderProblem(st), HeaderProblem(st));
            continue;
        }
        ++t.checked;
        if (pipe.cb.splitOnly)
            continue;
        t.Count(pipe.cb.evaluate(header.text(), s.file.name, index, t.out));
    }
}

// Reads, cuts and evaluates every message of one small input.
void Worker::File(Task &t, const PipelineInput &in)
{
    Source s;
    if (!Open(t, in, s))
        return;
    for (uint64_t part = 0; part < s.parts; ++part)
        Part(t, s, part);
    if (s.shrunkAt.load() != kNotShrunk) {
        ++t.unreadable;
        t.problems.push_back(Problem{t.out.size(), ""});
        ShrunkInput(s, pipe.cb.json, t.problems.back().line, t.out);
    }
}

void Worker::Process(Task &t)
{
    try {
        if (t.kind == Task::PART) {
            Part(t, *t.source, t.part);
        } else if (t.kind == Task::FILES) {
            for (size_t i = t.first; i < t.last && !(pipe.cb.stopped && pipe.cb.stopped()); ++i)
                File(t, pipe.inputs[i]);
        } else if (t.kind == Task::FOLDER) {
            PipelineInput in;
            in.inFolder = true;
            for (size_t i = 0; i < t.names.size() && !(pipe.cb.stopped && pipe.cb.stopped()); ++i) {
                in.path = std::move(t.names[i]);
                File(t, in);
                t.names[i] = std::move(in.path);
                t.marks.emplace_back(t.out.size(), t.problems.size());
            }
        }
    } catch (const std::bad_alloc &) {
        t.fatal = "out of memory";
    }
}

// Fills t with the next task; false when every input has been handed out. Large inputs and
// standard input are opened here, in order; small files are opened by the task's thread.
bool Pipeline::Produce(Worker &w, Task &t)
{
    if (folder && ProduceFolder(t))
        return true;
    if (open && openPart < open->parts) {
        t.kind = Task::PART;
        t.source = open;
        t.part = openPart++;
        t.lastPart = openPart == open->parts;
        return true;
    }
    open.reset();
    if (next >= inputs.size())
        return false;
    const PipelineInput &first = inputs[next];
    if (first.folder) {
        ++next;
        folder = std::make_shared<Folder>();
        folder->kept = keep;
        std::string error;
        folder->listing = OpenFolderListing(first.path, error);
        bool end = !folder->listing, ok = !end;
        while (ok && !keep && !end)
            ok = ListMore(*folder->listing, folder->sorted, nullptr, (size_t)-1, end, error);
        if (!ok) {  // the run cannot go on without the folder's files
            folder.reset();
            t.kind = Task::NOTE;
            t.done = true;
            t.fatal = error;
            return true;
        }
        if (!keep) {
            std::vector<uint32_t> order = SortedOrder(folder->sorted);
            std::vector<std::string> sorted;
            sorted.reserve(order.size());
            for (uint32_t i : order)
                sorted.push_back(std::move(folder->sorted[i]));
            folder->sorted.swap(sorted);
        }
        return Produce(w, t);
    }
    if (first.path != "-" && (first.inFolder || first.size < kPart)) {
        t.kind = Task::FILES;
        t.first = next;
        uint64_t bytes = 0;
        while (next < inputs.size() && next - t.first < kBatchFiles && bytes < kPart) {
            const PipelineInput &in = inputs[next];
            if (in.path == "-" || in.folder || (!in.inFolder && in.size >= kPart))
                break;
            bytes += in.size;
            ++next;
        }
        t.last = next;
        return true;
    }
    ++next;
    auto s = std::make_shared<Source>();
    if (!w.Open(t, first, *s)) {
        t.kind = Task::NOTE;
        t.done = true;
        t.bytes = first.size;
        return true;
    }
    s->shared = true;
    open = s;
    openPart = 0;
    return Produce(w, t);
}

// Fills t with the next batch of the folder being listed, or its end; false (the folder done)
// when it has nothing more to hand out.
bool Pipeline::ProduceFolder(Task &t)
{
    Folder &f = *folder;
    t.folder = folder;
    if (!f.kept) {
        if (f.next < f.sorted.size()) {
            t.kind = Task::FOLDER;
            size_t n = std::min(kBatchFiles, f.sorted.size() - f.next);
            for (size_t i = 0; i < n; ++i)
                t.names.push_back(std::move(f.sorted[f.next++]));
            return true;
        }
        t.folder.reset();
        folder.reset();
        return false;
    }
    bool end = false;
    std::string error;
    if (!ListMore(*f.listing, t.names, nullptr, kBatchFiles, end, error)) {
        t.kind = Task::NOTE;
        t.fatal = error;
    } else if (!t.names.empty()) {
        t.kind = Task::FOLDER;
        return true;
    } else {
        t.kind = Task::FOLDER_END;
    }
    t.done = true;
    folder.reset();
    return true;
}

// Writes out[from, to) with the problems [p, end) that fall in it, each at its place.
void WriteOut(const PipelineCallbacks &cb, const std::string &out, size_t from, size_t to,
              const Problem *p, const Problem *end)
{
    size_t at = from;
    for (; p < end; ++p) {
        if (p->at > at)
            cb.write(out.data() + at, p->at - at);
        at = p->at;
        cb.problem(p->line);
    }
    if (to > at)
        cb.write(out.data() + at, to - at);
}

// Keeps the output of a batch of a folder's files with their names, until the folder's end.
void Keep(Folder &f, Task &t)
{
    size_t out = f.out.size(), problems = f.problems.size();
    f.out += t.out;
    for (Problem &p : t.problems)
        f.problems.push_back(Problem{out + p.at, std::move(p.line)});
    for (size_t i = 0; i < t.marks.size(); ++i) {
        f.paths.push_back(std::move(t.names[i]));
        f.ends.emplace_back(out + t.marks[i].first, problems + t.marks[i].second);
    }
}

// Writes what a folder's files gave, in the order of their names.
void WriteFolder(const PipelineCallbacks &cb, Folder &f)
{
    std::vector<uint32_t> order = SortedOrder(f.paths);
    f.paths = std::vector<std::string>();
    const Problem *problems = f.problems.data();
    for (uint32_t i : order) {
        size_t out = i ? f.ends[i - 1].first : 0, p = i ? f.ends[i - 1].second : 0;
        WriteOut(cb, f.out, out, f.ends[i].first, problems + p, problems + f.ends[i].second);
    }
    f.out = std::string();
    f.problems = std::vector<Problem>();
    f.ends = std::vector<std::pair<size_t, size_t>>();
}

// Hands a finished task's output, problems and counts over, in order.
void Consume(Pipeline &pipe, Task &t, PipelineTotals &totals, uint64_t &bytes)
{
    if (!t.fatal.empty())
        Fail(t.fatal);
    if (t.kind == Task::FOLDER && t.folder->kept)
        Keep(*t.folder, t);
    else if (t.kind == Task::FOLDER_END)
        WriteFolder(pipe.cb, *t.folder);
    else
        WriteOut(pipe.cb, t.out, 0, t.out.size(), t.problems.data(),
                 t.problems.data() + t.problems.size());
    totals.messages += t.messages;
    totals.checked += t.checked;
    totals.unreadable += t.unreadable;
    for (const auto &w : t.words)
        totals.words[w.first] += w.second;
    if (t.kind == Task::PART && t.lastPart && t.source->shrunkAt.load() != kNotShrunk) {
        std::string line, obj;
        ShrunkInput(*t.source, pipe.cb.json, line, obj);
        pipe.cb.problem(line);
        pipe.cb.write(obj.data(), obj.size());
        ++totals.unreadable;
    }
    bytes += t.bytes;
    pipe.cb.progress(bytes, totals.messages);
    t.Reset();
}

// Stops and joins the worker threads however the run ends (a failed write throws).
struct Crew {
    Pipeline &pipe;
    std::vector<std::thread> threads;
    explicit Crew(Pipeline &p) : pipe(p) {}
    ~Crew()
    {
        {
            std::lock_guard<std::mutex> lock(pipe.mutex);
            pipe.stop = true;
        }
        pipe.work.notify_all();
        pipe.chain.notify_all();
        for (std::thread &t : threads)
            t.join();
    }
};

void WorkerLoop(Pipeline &pipe)
{
    Worker w(pipe);
    std::unique_lock<std::mutex> lock(pipe.mutex);
    for (;;) {
        pipe.work.wait(lock, [&] { return pipe.stop || pipe.claimed < pipe.produced; });
        if (pipe.stop)
            return;
        Task &t = pipe.ring[pipe.claimed++ % pipe.ring.size()];
        if (t.done)  // a problem found when the input was opened: nothing left to do
            continue;
        lock.unlock();
        w.Process(t);
        lock.lock();
        t.done = true;
        pipe.done.notify_all();
    }
}

}  // namespace

void RunPipeline(const std::vector<PipelineInput> &inputs, int jobs, const PipelineCallbacks &cb,
                 PipelineTotals &totals)
{
    Pipeline pipe(inputs, cb);
    Crew crew(pipe);
    if (jobs > 1) {
        for (int i = 0; i < jobs; ++i) {
            try {
                crew.threads.emplace_back(WorkerLoop, std::ref(pipe));
            } catch (const std::system_error &) {
                break;
            }
        }
        if ((int)crew.threads.size() < jobs)
            cb.problem(
                "warning: only " + std::to_string(crew.threads.size()) + " of " +
                std::to_string(jobs) + " threads could be started; the run goes on with " +
                (crew.threads.empty() ? std::string("one") : std::to_string(crew.threads.size())));
    }
    bool inline_ = crew.threads.empty();
    pipe.keep = !inline_;
    pipe.ring.resize(inline_ ? 1 : 4 * crew.threads.size());
    Worker self(pipe);  // the calling thread's buffers: for opening inputs, and for tasks inline
    uint64_t head = 0, bytes = 0;
    bool exhausted = false;
    for (;;) {
        while (!exhausted && pipe.produced - head < pipe.ring.size() &&
               !(cb.stopped && cb.stopped())) {
            Task &t = pipe.ring[pipe.produced % pipe.ring.size()];
            if (!pipe.Produce(self, t)) {
                exhausted = true;
                break;
            }
            std::lock_guard<std::mutex> lock(pipe.mutex);
            ++pipe.produced;
            pipe.work.notify_one();
        }
        if (head == pipe.produced)
            break;
        Task &h = pipe.ring[head % pipe.ring.size()];
        if (inline_) {
            if (!h.done)
                self.Process(h);
        } else {
            std::unique_lock<std::mutex> lock(pipe.mutex);
            pipe.done.wait(lock, [&] { return h.done; });
        }
        Consume(pipe, h, totals, bytes);
        ++head;
        // A stopped task ends after a whole message; the tasks after it are not written.
        if (cb.stopped && cb.stopped())
            break;
    }
}
