// The input pipeline of check and explain. The calling thread cuts the inputs into tasks (a part
// of about 1 MB of a large input, or a batch of small files) and writes their results in order;
// worker threads take the tasks in order, read their bytes (positional reads, no mapping), find
// the messages that begin in them, cut and evaluate each header block. A message is numbered by
// the part that holds its "From " line: each part notes how many messages it holds once it is
// split, and learns how many came before it once every part before it is split; check asks for
// that only when its messages are decided and their lines are written.
//
// A folder input is listed by the calling thread, a batch of names at a time, whenever it has
// nothing else to do. With worker threads the names are read as soon as they are listed, in the
// order the listing yields them, and their output kept; once the listing is complete the names
// are sorted, the rest are handed out in that order, and the output is written in that order,
// each kept one in its place. So listing the folder overlaps the reading, and only the output of
// the files read before the listing was complete is kept. On one thread the folder is listed
// whole and sorted first.
#include "input/pipeline.h"

#include "cli.h"

#include "input/messages.h"
#include "output/json.h"
#include "output/text.h"
#include "system/platform.h"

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
const size_t kListAhead = 512;      // names a folder is listed further by while waiting
const size_t kBatchFiles = 64;      // small files per task
const size_t kFolderBatch = 256;    // files of a folder per task
const uint64_t kNotShrunk = ~(uint64_t)0;

// Why a header block of this HeaderStatus cannot be checked, as the run reports it.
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
    // The numbering of the parts (shared: under the pipeline's lock): parts before chainPart
    // have their base (the messages before them), chainBase messages come before chainPart. A
    // part's count and base are kept at part % counts.size(): as many places as parts can be
    // handed out and not yet written (-1: its count is not known yet).
    uint64_t chainPart = 0, chainBase = 0;
    std::vector<int64_t> counts{-1};
    std::vector<uint64_t> bases{0};
    int sleepers = 0;                            // parts waiting for their base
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

// A folder input being listed, and the output of the files read before it was listed whole.
// Only the calling thread uses it.
struct Folder {
    FolderListing *listing = nullptr;
    std::string error;               // it could not be listed: the run ends there
    bool listed = false;             // the listing is complete, and order known
    std::vector<std::string> names;  // as the listing gave them
    size_t early = 0;                // names[0, early) were handed out before it was complete
    std::vector<uint32_t> order;     // listed: the indexes of the names, sorted
    size_t handed = 0, written = 0;  // listed: order[0, handed) handed out, [0, written) written
    // The output of the early names, one after another, and for each the end of its output and
    // of its problems.
    std::string out;
    std::vector<Problem> problems;
    std::vector<std::pair<size_t, size_t>> ends;
    ~Folder() { CloseFolderListing(listing); }

    // Lists up to max more names; once the listing is complete, sorts them.
    void List(size_t max)
    {
        bool end = false;
        if (!ListMore(*listing, names, nullptr, max, end, error) || !end)
            return;
        CloseFolderListing(listing);
        listing = nullptr;
        order = SortedOrder(names);
        listed = true;
    }
};

struct Task {
    enum Kind { FILES, PART, FOLDER, FOLDER_END, NOTE } kind = NOTE;
    size_t first = 0, last = 0;      // FILES: inputs[first, last)
    std::shared_ptr<Source> source;  // PART
    uint64_t part = 0;
    bool lastPart = false;
    std::shared_ptr<Folder> folder;                // FOLDER: files of it, FOLDER_END: its end
    std::vector<std::string> names;                // FOLDER: the files
    std::vector<uint32_t> ids;                     // their indexes in the folder's names
    bool early = false;                            // handed out before it was listed whole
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
        ids.clear();
        marks.clear();
        early = false;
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
    std::vector<std::pair<uint32_t, int>> cut;  // a part's messages cut before it was numbered
    // The first part's bytes of the source last opened, read with its first bytes: a small file
    // is read once.
    const Source *readAhead = nullptr;
    uint64_t readAheadHave = 0;
    explicit Worker(Pipeline &p) : pipe(p) {}

    void Process(Task &t);
    void File(Task &t, const PipelineInput &in);
    bool Open(Task &t, const PipelineInput &in, Source &s, bool firstPart);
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
        JsonWriter w(out);
        w.Object();
        WriteMessageMembers(w, s.file.name, 0);
        w.Key("error").String("the file shrank while it was read").Close();
        out += '\n';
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
    bool ahead = false;     // worker threads read folders as they are listed
    bool ownFiles = false;  // every input is opened by the thread that reads it
    // The producer's place: the next input, and the open input whose parts it is handing out,
    // or the folder it is listing.
    size_t next = 0;
    std::shared_ptr<Source> open;
    uint64_t openPart = 0;
    std::shared_ptr<Folder> folder;

    Pipeline(const std::vector<PipelineInput> &i, const PipelineCallbacks &c) : inputs(i), cb(c) {}
    bool Produce(Worker &w, Task &t);
    bool ProduceFolder(Task &t);
    void Count(Source &s, uint64_t part, uint64_t count);
    uint64_t Base(Source &s, uint64_t part);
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
        JsonWriter w(t.out);
        w.Object();
        WriteMessageMembers(w, file, (uint32_t)index);
        w.Key("error").String(jsonError).Close();
        t.out += '\n';
    }
}

// Opens an input into s and reads its first bytes (with firstPart, the bytes of its first part,
// which this worker reads next): false (with the problem noted in t) when it cannot be read or
// is a binary file.
bool Worker::Open(Task &t, const PipelineInput &in, Source &s, bool firstPart)
{
    std::string error;
    bool ok =
        in.path == "-" ? ReadStdin(s.file, error) : OpenInput(in.path, s.file, error, in.inFolder);
    if (!ok && error.empty())  // a wait for input that was stopped: the run is ending
        return false;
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
        size_t want = (size_t)std::min<uint64_t>(s.file.size, firstPart ? kPart + kSlack : kProbe);
        if (view.size() < want)
            view.resize(want);
        long long got = ReadInputAt(s.file, 0, view.data(), want);
        if (got < 0) {
            Unreadable(t, in.path, 0, "cannot be read (" + ErrnoReason(errno) + ")", nullptr);
            return false;
        }
        readAhead = firstPart ? &s : nullptr;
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

// Notes that part of s holds count messages, and gives every part whose parts before it are
// all counted its base. Does not wait.
void Pipeline::Count(Source &s, uint64_t part, uint64_t count)
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    if (s.shared)
        lock.lock();
    size_t places = s.counts.size();
    s.counts[part % places] = (int64_t)count;
    bool moved = false;
    for (size_t at; s.counts[at = s.chainPart % places] >= 0; moved = true) {
        s.bases[at] = s.chainBase;
        s.chainBase += (uint64_t)s.counts[at];
        s.counts[at] = -1;
        ++s.chainPart;
    }
    if (moved && s.sleepers)
        chain.notify_all();
}

// The number of messages before part of s, once every part before it is counted: a part of a
// shared source waits for the parts before it to be split.
uint64_t Pipeline::Base(Source &s, uint64_t part)
{
    if (!s.shared)
        return s.bases[part % s.bases.size()];
    std::unique_lock<std::mutex> lock(mutex);
    if (s.chainPart <= part) {
        ++s.sleepers;
        chain.wait(lock, [&] { return s.chainPart > part || stop; });
        --s.sleepers;
    }
    return s.bases[part % s.bases.size()];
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
    // With decide, the messages are cut and decided first and numbered after, so that a part
    // waits for the part before it only once its own work is done; explain and FILE:N number
    // them first.
    bool late = s.mbox && pipe.cb.decide && !s.only;
    uint64_t base = 0;
    if (s.mbox)
        pipe.Count(s, part, starts.size());
    if (s.mbox && !late)
        base = pipe.Base(s, part);
    cut.clear();
    for (size_t i = 0; i < starts.size(); ++i) {
        if (pipe.cb.stopped && pipe.cb.stopped())
            break;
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
            if (late)
                cut.emplace_back((uint32_t)i, st);
            else
                Unreadable(t, s.file.name, index, HeaderProblem(st), HeaderProblem(st));
            continue;
        }
        ++t.checked;
        if (pipe.cb.splitOnly)
            continue;
        if (!late) {
            t.Count(pipe.cb.evaluate(header.text(), s.file.name, index, t.out));
            continue;
        }
        t.Count(pipe.cb.decide(header.text(), s.file.name));
        cut.emplace_back((uint32_t)i, st);
    }
    if (!late)
        return;
    base = pipe.Base(s, part);
    for (const auto &c : cut) {
        uint64_t index = base + c.first + 1;
        if (c.second != HEADER_OK)
            Unreadable(t, s.file.name, index, HeaderProblem(c.second), HeaderProblem(c.second));
        else
            pipe.cb.report(s.file.name, index, t.out);
    }
}

// Reads, cuts and evaluates every message of one small input.
void Worker::File(Task &t, const PipelineInput &in)
{
    Source s;
    if (!Open(t, in, s, true))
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
        folder->listing = OpenFolderListing(first.path, folder->error);
        if (folder->listing && !ahead)
            folder->List((size_t)-1);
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
    if (!w.Open(t, first, *s, !ahead)) {  // with threads, another thread reads its first part
        t.kind = Task::NOTE;
        t.done = true;
        t.bytes = first.size;
        return true;
    }
    s->shared = true;
    s->counts.assign(ring.size(), -1);
    s->bases.assign(ring.size(), 0);
    open = s;
    openPart = 0;
    return Produce(w, t);
}

// Fills t with the next batch of the folder being listed, or its end.
bool Pipeline::ProduceFolder(Task &t)
{
    Folder &f = *folder;
    t.folder = folder;
    if (f.error.empty() && !f.listed && f.early == f.names.size())
        f.List(kFolderBatch);
    if (!f.error.empty()) {  // the run cannot go on without the folder's files
        t.kind = Task::NOTE;
        t.fatal = f.error;
        t.done = true;
        folder.reset();
        return true;
    }
    t.kind = Task::FOLDER;
    if (!f.listed) {
        t.early = true;
        for (; f.early < f.names.size() && t.names.size() < kFolderBatch; ++f.early) {
            t.ids.push_back((uint32_t)f.early);
            t.names.push_back(f.names[f.early]);
        }
        return true;
    }
    for (; f.handed < f.order.size() && t.names.size() < kFolderBatch; ++f.handed) {
        uint32_t id = f.order[f.handed];
        if (id < f.early)
            continue;
        t.ids.push_back(id);
        t.names.push_back(std::move(f.names[id]));
    }
    if (t.names.empty()) {
        t.kind = Task::FOLDER_END;
        t.done = true;
        folder.reset();
    }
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

// Keeps the output of a batch of a folder's early files until their places come.
void Keep(Folder &f, Task &t)
{
    size_t out = f.out.size(), problems = f.problems.size();
    f.out += t.out;
    for (Problem &p : t.problems)
        f.problems.push_back(Problem{out + p.at, std::move(p.line)});
    for (const auto &m : t.marks)
        f.ends.emplace_back(out + m.first, problems + m.second);
}

// Writes the kept output of the folder's files in the order of the names, up to the file upTo
// (not written here) or to the end.
void WriteKept(const PipelineCallbacks &cb, Folder &f, uint32_t upTo)
{
    const Problem *problems = f.problems.data();
    for (; f.written < f.order.size() && f.order[f.written] != upTo; ++f.written) {
        uint32_t i = f.order[f.written];
        if (i >= f.ends.size())  // not read: the run was stopped
            continue;
        size_t out = i ? f.ends[i - 1].first : 0, p = i ? f.ends[i - 1].second : 0;
        WriteOut(cb, f.out, out, f.ends[i].first, problems + p, problems + f.ends[i].second);
    }
}

// Writes a batch of a folder's files read in the order of the names, each after the kept ones
// before it.
void WriteSorted(const PipelineCallbacks &cb, Folder &f, Task &t)
{
    for (size_t i = 0; i < t.marks.size(); ++i) {
        WriteKept(cb, f, t.ids[i]);
        ++f.written;
        size_t out = i ? t.marks[i - 1].first : 0, p = i ? t.marks[i - 1].second : 0;
        WriteOut(cb, t.out, out, t.marks[i].first, t.problems.data() + p,
                 t.problems.data() + t.marks[i].second);
    }
}

// Hands a finished task's output, problems and counts over, in order.
void Consume(Pipeline &pipe, Task &t, PipelineTotals &totals, uint64_t &bytes)
{
    if (!t.fatal.empty())
        Fail(t.fatal);
    if (t.kind == Task::FOLDER && t.early)
        Keep(*t.folder, t);
    else if (t.kind == Task::FOLDER)
        WriteSorted(pipe.cb, *t.folder, t);
    else if (t.kind == Task::FOLDER_END)
        WriteKept(pipe.cb, *t.folder, (uint32_t)-1);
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

// Stops and joins the worker threads however the run ends (a failed write throws). Their
// buffers are freed once they have ended: memory given back while other threads of the process
// still run stops each of them for the change of the page tables (with eight threads that cost
// about 3 ms, a twentieth of a whole run of 200,000 messages).
struct Crew {
    Pipeline &pipe;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Worker>> workers;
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

void WorkerLoop(Pipeline &pipe, Worker &w)
{
    if (pipe.ownFiles)
        PrivateFileTable();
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
    // Only standard input and large inputs are opened on the calling thread (their parts are
    // read on any thread); without them each worker opens and closes its files in a file table
    // of its own, which spares the threads waiting on each other in every open and close.
    pipe.ownFiles = std::all_of(inputs.begin(), inputs.end(), [](const PipelineInput &in) {
        return in.folder || (in.path != "-" && (in.inFolder || in.size < kPart));
    });
    Crew crew(pipe);
    if (jobs > 1) {
        for (int i = 0; i < jobs; ++i) {
            crew.workers.push_back(std::make_unique<Worker>(pipe));
            try {
                crew.threads.emplace_back(WorkerLoop, std::ref(pipe),
                                          std::ref(*crew.workers.back()));
            } catch (const std::system_error &) {
                crew.workers.pop_back();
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
    pipe.ahead = !inline_;
    // Eight tasks a thread: enough for the threads never to wait for the writing of the output in
    // order, and each task keeps its output (about 300 KB of JSON for a part) until it is written.
    pipe.ring.resize(inline_ ? 1 : 8 * crew.threads.size());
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
            // Idle: the folder being listed is listed further meanwhile.
            while (!h.done && pipe.folder && !pipe.folder->listed && pipe.folder->error.empty()) {
                lock.unlock();
                pipe.folder->List(kListAhead);
                lock.lock();
            }
            pipe.done.wait(lock, [&] { return h.done; });
        }
        Consume(pipe, h, totals, bytes);
        ++head;
        // A stopped task ends after a whole message; the tasks after it are not written.
        if (cb.stopped && cb.stopped())
            break;
    }
}
