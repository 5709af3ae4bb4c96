// The input pipeline of `check` and `explain`: inputs are read, split into messages and their
// header blocks cut on worker threads, each message is evaluated there, and the output is handed
// back in input order on the calling thread. Memory stays within a window of tasks (parts of about
// 1 MB of an mbox, or batches of message files) whatever the size of the input; a folder listed
// as the run goes keeps its names and their output lines until it is written.
#ifndef RULESIFT_CLI_PIPELINE_H
#define RULESIFT_CLI_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One input after expansion.
struct PipelineInput {
    std::string path;       // "-" for standard input
    uint64_t size = 0;      // 0 when unknown: files found in folders are not measured up front
    bool inFolder = false;  // found in a folder, not named: only a regular file is read
    uint64_t message = 0;   // FILE:N: only message N of an mbox; 0: every message
    bool folder = false;    // a folder whose regular files (names not starting with ".") are
                            // read in the order of their names: listed as the run goes
};

struct PipelineCallbacks {
    bool json = false;       // a message that cannot be read also gets a JSON object in the output
    bool splitOnly = false;  // header blocks are cut but not evaluated
    // On a worker thread: evaluates one header block (CR LF lines, NUL-terminated) of message
    // index (1, 2, ... in an mbox; 0 in a file of one message) of the input file and appends its
    // output to out. Returns the action word.
    std::function<uint32_t(const char *header, const std::string &file, uint64_t index,
                           std::string &out)>
        evaluate;
    // Optional, instead of evaluate for the messages of an mbox (not for FILE:N): decide
    // evaluates one header block before the message has its number and keeps what its output
    // needs, returning the action word; report then appends that output for the message number
    // index. On one worker thread, every decide of a part comes before its reports, which follow
    // in the same order, one for each, before that thread's next decide of another part.
    std::function<uint32_t(const char *header, const std::string &file)> decide;
    std::function<void(const std::string &file, uint64_t index, std::string &out)> report;
    // On the calling thread, in input order: output, a problem line (without "rulesift: "), and
    // the progress (bytes of the inputs measured up front, messages met so far).
    std::function<void(const char *text, size_t length)> write;
    std::function<void(const std::string &line)> problem;
    std::function<void(uint64_t bytes, uint64_t messages)> progress;
    // Polled on every thread: true ends the run before its next message (Ctrl-C, or -q once it
    // has its answer); what was written so far ends at a line boundary. None: never.
    std::function<bool()> stopped;
};

// What a run met.
struct PipelineTotals {
    uint64_t messages = 0;               // messages met, read or not
    uint64_t checked = 0;                // messages whose header block was read
    uint64_t unreadable = 0;             // messages or whole inputs that could not be read
    std::map<uint32_t, uint64_t> words;  // messages per action word
};

// Runs every input through the callbacks on jobs threads (1: on the calling thread alone). When a
// thread cannot be started the run goes on with those that could, after a warning line.
void RunPipeline(const std::vector<PipelineInput> &inputs, int jobs, const PipelineCallbacks &cb,
                 PipelineTotals &totals);

#endif
