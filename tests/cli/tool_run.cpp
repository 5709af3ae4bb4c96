// The one way the tool suites start the tool as a process (see tool_run.h).
#include "tool_run.h"

#include "support.h"

#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// As root: the user the tool runs as (0: root itself).
uid_t UserFor(const ToolOptions &opts)
{
    if (geteuid() != 0)
        return 0;
    return opts.processLimit >= 0 ? 64990 : opts.asNobody ? 65534 : 0;
}

// A copy of the tool that any user may run (the build folder may be out of his reach).
const std::string &ToolForAnyone()
{
    static TempDir dir;
    static std::string copy;
    if (copy.empty()) {
        chmod(dir.path().c_str(), 0755);
        copy = dir.file("rulesift");
        WriteAll(copy, ReadAll(RULESIFT_TOOL));
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

}  // namespace

pid_t StartTool(const std::vector<std::string> &args, const ToolOptions &opts,
                const std::string &outPath, const std::string &errPath, int in, int out)
{
    uid_t user = UserFor(opts);
    std::string tool = user ? ToolForAnyone() : RULESIFT_TOOL;
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (in < 0)
        in = open(opts.inputFile.empty() ? "/dev/null" : opts.inputFile.c_str(), O_RDONLY);
    if (out < 0 && opts.out != ToolOutput::kClosed)
        out = open(opts.out == ToolOutput::kDevFull ? "/dev/full" : outPath.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err =
        opts.mergeErr && out >= 0 ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(in, 0);
    dup2(err, 2);
    if (out >= 0)
        dup2(out, 1);
    else
        close(1);  // only once nothing else is opened: no file may take its place
    if (!opts.configHome.empty())
        setenv("XDG_CONFIG_HOME", opts.configHome.c_str(), 1);
    setenv("LC_ALL", opts.locale.c_str(), 1);
    signal(SIGPIPE, SIG_DFL);
    alarm(60);  // a tool that hangs fails the test instead of the run
    if (opts.addressSpace) {
        struct rlimit limit = {opts.addressSpace, opts.addressSpace};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (opts.processLimit >= 0) {
        struct rlimit limit = {(rlim_t)opts.processLimit, (rlim_t)opts.processLimit};
        setrlimit(RLIMIT_NPROC, &limit);
#if defined(TOOL_SANITIZED)
        // LeakSanitizer's check at exit needs a thread of its own, which the limit refuses.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
#endif
    }
    if (user && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
        _exit(125);
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    ExecArgs(all, 126);
}

int WaitChild(pid_t pid)
{
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

ToolResult RunTool(const std::vector<std::string> &args, const ToolOptions &opts)
{
    TempDir io;
    chmod(io.path().c_str(), 0777);
    std::string outPath = io.file("out"), errPath = io.file("err");
    int feed[2] = {-1, -1};  // standard input comes through a pipe, as from another program
    if (opts.hasInput && pipe2(feed, O_CLOEXEC) != 0)
        return ToolResult();
    int drain[2] = {-1, -1};
    if (opts.atPause && pipe2(drain, O_CLOEXEC) != 0)
        return ToolResult();
    signal(SIGPIPE, SIG_IGN);  // a tool that stops reading its input must not end this process
    pid_t pid = StartTool(args, opts, outPath, errPath, feed[0], drain[1]);
    ToolResult r;
    if (opts.hasInput) {
        close(feed[0]);
        size_t done = 0;
        while (done < opts.input.size()) {
            ssize_t n = write(feed[1], opts.input.data() + done, opts.input.size() - done);
            if (n <= 0)
                break;  // the tool stopped reading
            done += (size_t)n;
        }
        close(feed[1]);
    }
    if (opts.atPause) {
        close(drain[1]);
        char chunk[4096];
        ssize_t n;
        bool paused = false;
        while ((n = read(drain[0], chunk, sizeof chunk)) > 0) {
            r.out.append(chunk, (size_t)n);
            if (!paused && r.out.size() >= opts.pauseAfter) {
                opts.atPause();
                paused = true;
            }
        }
        close(drain[0]);
    }
    r.status = WaitChild(pid);
    if (!opts.atPause)
        r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    return r;
}
