// Runs the built rulesift tool as a child process, as the tool suites do: its standard streams
// on files, pipes or devices, optionally as another user and under limits, and always under an
// alarm so that a tool that hangs fails its test instead of the whole run.
#ifndef RULESIFT_TESTS_CLI_TOOL_RUN_H
#define RULESIFT_TESTS_CLI_TOOL_RUN_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Defined when the tool, built with the tests, runs under AddressSanitizer or ThreadSanitizer:
// their shadow memory does not fit under a limit on the address space (ToolOptions::addressSpace).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOOL_SANITIZED 1
#endif
#endif

struct ToolResult {
    int status = -1;  // the exit status, 128 + N after signal N
    std::string out, err;
};

// Where the tool's standard output goes when it is not collected.
enum class ToolOutput { kFile, kDevFull, kClosed };

struct ToolOptions {
    std::string configHome;    // XDG_CONFIG_HOME for the registry store
    std::string locale = "C";  // LC_ALL: the output's locale (text output decodes for UTF-8)
    bool asNobody = false;     // drop to the user nobody first when running as root
    size_t addressSpace = 0;   // a limit on the tool's address space in bytes (0: none)
    // A limit on the processes and threads of the tool's user (RLIMIT_NPROC). As root the tool
    // then runs as a user id of its own, so that no other process counts against the limit.
    long processLimit = -1;
    std::string input;  // standard input through a pipe, when hasInput
    bool hasInput = false;
    std::string inputFile;  // else standard input from this file ("": the null device)
    ToolOutput out = ToolOutput::kFile;
    bool mergeErr = false;  // standard error goes where standard output goes
    // Standard output is a pipe: after the first pauseAfter bytes atPause runs, while the tool
    // waits for the pipe to be read.
    size_t pauseAfter = 0;
    std::function<void()> atPause;
};

// Starts the tool with args and returns the child's id. Standard input is the descriptor in
// (-1: opts.inputFile or the null device), standard output the descriptor out (-1: the file
// outPath, /dev/full or closed, as opts.out says), standard error the file errPath. Both
// descriptors should be close-on-exec; the parent keeps its own copies.
pid_t StartTool(const std::vector<std::string> &args, const ToolOptions &opts,
                const std::string &outPath, const std::string &errPath, int in = -1, int out = -1);

// Waits for a child: its exit status, 128 + N when signal N ended it, -1 when it cannot be
// waited for.
int WaitChild(pid_t pid);

// Runs the tool with args to its end, feeding opts.input and collecting both outputs.
ToolResult RunTool(const std::vector<std::string> &args, const ToolOptions &opts = ToolOptions());

#endif
