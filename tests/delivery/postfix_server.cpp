// The Postfix of the tests: postfix.sh starts and stops it, send.py talks SMTP to it, and the
// rest reads what it left in its folder.
#include "postfix_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kScript = DELIVERY_DIR "/postfix.sh";
const std::string kSend = DELIVERY_DIR "/send.py";

// Runs args with the environment settings env added, standard input from inPath ("" for none)
// and standard output and error to outPath; returns the exit status (-1 when killed).
int Run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
        const std::string &inPath, const std::string &outPath)
{
    // The child does all the setup between here and the exec, so the redirections and added
    // settings never touch the test process, which only waits.
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        int in = open(inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
        // Appending lets start, stop and flush share one harness.log without wiping each other's
        // output. It also means that a caller who wants only this run's output must pass a fresh
        // path, as Send does.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        if (in < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        ExecArgs(args, 127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

bool WaitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is tested before the clock, so it runs at least once even with a timeout
        // of 0. A slow condition can overrun the deadline, since it is never interrupted.
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string SmtpAnswer::queueId() const
{
    // For "250 2.0.0 Ok: queued as 4F1" this gives "4F1"; the 10 below is the length of "queued as
    // ". A refused message gives "", which as a word for CountLog matches every line.
    size_t at = data.find("queued as ");
    if (at == std::string::npos)
        return "";
    std::string id = data.substr(at + 10);
    return id.substr(0, id.find_first_of(" \r\n"));
}

PostfixServer::PostfixServer(const PostfixOptions &options)
{
    std::map<std::string, std::string> env;
    if (!options.pipe.empty()) {
        env["PIPE"] = options.pipe;
        env["PIPE_FLAGS"] = options.pipeFlags;
    }
    // Port 0 means no milter, and the variable is then not set at all.
    if (options.milterPort)
        env["MILTER_PORT"] = std::to_string(options.milterPort);
    if (!options.mainCf.empty())
        env["MAIN_CF"] = options.mainCf;
    std::vector<std::string> args = {"bash", kScript, "start", dir_.path()};
    args.insert(args.end(), options.users.begin(), options.users.end());
    started_ = Run(args, env, "", dir_.file("harness.log")) == 0;
    // The port is known only after the start script has run: "SMTP_PORT=2525" in its env file
    // gives 2525. With no such file the loop reads nothing.
    std::ifstream in(dir_.file("env"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("SMTP_PORT=", 0) == 0)
            port_ = std::atoi(line.c_str() + 10);
    // Exit status 0 is not enough: without a usable port Send could not reach the server.
    started_ = started_ && port_ > 0;
}

PostfixServer::~PostfixServer()
{
    // Runs even when the start failed or a test already called Stop, so the script's stop must
    // cope with both. The folder is still there, as members are destroyed after this body.
    Stop();
}

void PostfixServer::Stop()
{
    Run({"bash", kScript, "stop", dir_.path()}, {}, "", dir_.file("harness.log"));
}

std::string PostfixServer::startLog() const
{
    return ReadAll(dir_.file("harness.log"));
}

std::string PostfixServer::maildir(const std::string &user) const
{
    return dir_.file("mail/" + user + "/Maildir");
}

SmtpAnswer PostfixServer::Send(const std::string &sender,
                               const std::vector<std::string> &recipients,
                               const std::string &message) const
{
    // One counter serves all servers in the process and is not locked, so Send belongs on one
    // thread.
    static int serial = 0;
    std::string in = dir_.file("send-" + std::to_string(++serial));
    std::string out = in + ".out";
    WriteAll(in, message);
    std::vector<std::string> args = {"/usr/bin/python3", kSend, std::to_string(port_), sender};
    args.insert(args.end(), recipients.begin(), recipients.end());
    // The exit status is dropped; callers judge by the answer, and script errors end up in data.
    Run(args, {}, in, out);
    SmtpAnswer a;
    std::istringstream said(ReadAll(out));
    std::string line;
    while (std::getline(said, line)) {
        std::string what = line.substr(0, line.find(' '));
        // The size check matters for a line with no space, where substr past the end would throw.
        std::string rest = line.size() > what.size() ? line.substr(what.size() + 1) : "";
        if (what == "MAIL")
            a.mail = rest;
        else if (what == "DATA")
            a.data = rest;
        else if (what == "RCPT")
            a.rcpt[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
        else  // a Python error: kept where a test shows it
            a.data += line;
    }
    return a;
}

std::string PostfixServer::Log() const
{
    return ReadAll(dir_.file("postfix.log"));
}

// A line counts once when it holds all the words, in any order; an empty list counts every line.
size_t PostfixServer::CountLog(const std::vector<std::string> &words) const
{
    std::istringstream log(Log());
    std::string line;
    size_t n = 0;
    while (std::getline(log, line)) {
        bool all = true;
        for (const std::string &w : words)
            all = all && line.find(w) != std::string::npos;
        n += all;
    }
    return n;
}

bool PostfixServer::WaitForLog(const std::vector<std::string> &words, size_t n, int timeoutMs) const
{
    // Counting starts at the top of the log each time, so lines from earlier messages count
    // towards n too.
    return WaitUntil([&] { return CountLog(words) >= n; }, timeoutMs);
}

std::map<std::string, std::string> PostfixServer::Messages(const std::string &user) const
{
    std::map<std::string, std::string> out;
    // Maildir's tmp is left out because mail there may be half written. A missing folder sets ec
    // and yields no entries, so a user without mail gets an empty map.
    for (const char *sub : {"new", "cur"}) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(maildir(user) + "/" + sub, ec))
            out[std::string(sub) + "/" + e.path().filename().string()] = ReadAll(e.path().string());
    }
    return out;
}

bool PostfixServer::WaitForMessages(const std::string &user, size_t n, int timeoutMs) const
{
    return WaitUntil([&] { return Messages(user).size() >= n; }, timeoutMs);
}

size_t PostfixServer::QueueSize() const
{
    size_t n = 0;
    for (const char *q : {"incoming", "active", "deferred", "hold"}) {
        std::error_code ec;
        // Postfix may spread queue files over subfolders, hence the recursive walk. Files move
        // while it runs, so errors go to ec instead of throwing, and the count is a snapshot.
        for (auto it = fs::recursive_directory_iterator(dir_.file("queue/") + q, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            n += it->is_regular_file(ec);
    }
    return n;
}

void PostfixServer::Flush() const
{
    // This only asks for another delivery attempt and does not wait for it, so follow it with
    // WaitForLog or WaitForMessages. The -c folder picks this server rather than the system's own.
    Run({"postqueue", "-c", dir_.file("etc"), "-f"}, {}, "", dir_.file("harness.log"));
}
