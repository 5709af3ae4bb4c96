// The sweep suites' real servers and users: a Dovecot and an SMTP listener started by
// tests/sweep/mailserver.sh on 127.0.0.1 for each test and stopped after it, a user's folder with
// its accounts.conf, and the tool run as that user. What the server keeps is read from its Maildir
// (a file per message; Dovecot keeps the flags in the file name, so \Seen shows as an S).
#ifndef RULESIFT_TESTS_SWEEP_FIXTURE_H
#define RULESIFT_TESTS_SWEEP_FIXTURE_H

#include "support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace fs = std::filesystem;

inline const std::string kTool = RULESIFT_TOOL;
inline const std::string kSweepProgram = RULESIFT_SWEEP;
inline const std::string kServerScript = SWEEP_DIR "/mailserver.sh";

// A Dovecot and an SMTP listener of their own, stopped when the object goes (also when a test
// fails on the way).
class MailServer {
public:
    explicit MailServer(const std::string &san = "")
    {
        std::string cmd = (san.empty() ? "" : "SAN=" + san + " ") + "bash " + kServerScript +
                          " start " + dir_.path() + " >" + dir_.file("start.log") + " 2>&1";
        started_ = std::system(cmd.c_str()) == 0;
        std::ifstream env(dir_.file("env"));
        std::string line;
        while (std::getline(env, line))
            if (line.find('=') != std::string::npos)
                env_[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    ~MailServer() { Stop(); }
    void Stop() { std::system(("bash " + kServerScript + " stop " + dir_.path()).c_str()); }
    bool started() const { return started_; }
    std::string get(const std::string &k) const
    {
        auto it = env_.find(k);
        return it == env_.end() ? "" : it->second;
    }
    std::string maildir() const { return get("MAILDIR"); }
    std::string smtpDir() const { return dir_.file("smtp"); }
    std::string path() const { return dir_.path(); }

    // Kills Dovecot with every process of it (no QUIT, no clean shutdown) and starts it again
    // on the same ports.
    bool KillAndRestartDovecot()
    {
        std::system(("bash " + kServerScript + " stop-dovecot " + dir_.path()).c_str());
        return std::system(("dovecot -c " + dir_.file("dovecot.conf")).c_str()) == 0;
    }

private:
    TempDir dir_;
    bool started_ = false;
    std::map<std::string, std::string> env_;
};

// A fixture message: the header fields given (Subject first), then the common ones and a body
// with a line that begins with a dot (POP3 stuffs it; what is saved must not keep the stuffing).
inline std::string Msg(const std::string &subject, const std::string &more = "",
                       const std::string &returnPath = "<sender@example.com>")
{
    std::string m = "Return-Path: " + returnPath + "\r\n";
    m += "From: Sender <sender@example.com>\r\nTo: ann@example.org\r\n";
    m += "Subject: " + subject + "\r\n";
    m += "Message-ID: <" + subject.substr(0, subject.find(' ')) + "@example.com>\r\n";
    m += more;
    m += "\r\nHello,\r\n.a line that begins with a dot\r\nbye\r\n";
    return m;
}

// The message with the line ends a Maildir file holds: each CR LF as LF.
inline std::string Lf(std::string m)
{
    for (size_t at; (at = m.find("\r\n")) != std::string::npos;)
        m.erase(at, 1);
    return m;
}

// Delivers messages as a mail server does: files in new/, owned by the mail user. Dovecot may
// take a new file under the name of one it expunged for that one: a test that delivers again
// after deletions gives each delivery its own host part.
inline void Deliver(const std::string &maildir, const std::vector<std::string> &messages,
                    const std::string &host = "fixture")
{
    int n = 0;
    for (const std::string &m : messages) {
        std::string name = maildir + "/new/" + std::to_string(1700000000 + n) + ".M" +
                           std::to_string(n) + "." + host;
        WriteAll(name, m);
        chown(name.c_str(), 65534, 65534);
        ++n;
    }
}

// Every message file of a Maildir: its content by file name.
inline std::map<std::string, std::string> Files(const std::string &maildir)
{
    std::map<std::string, std::string> out;
    for (const char *sub : {"/new", "/cur"}) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(maildir + sub, ec))
            out[std::string(sub + 1) + "/" + e.path().filename().string()] =
                ReadAll(e.path().string());
    }
    return out;
}

// The Subject of a stored message (Dovecot stores what it copies with LF line ends).
inline std::string SubjectOf(const std::string &message)
{
    size_t a = message.find("Subject: ");
    if (a == std::string::npos)
        return "";
    std::string s = message.substr(a + 9, message.find('\n', a) - a - 9);
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

// The Subjects of the messages a Maildir holds.
inline std::multiset<std::string> Subjects(const std::string &maildir)
{
    std::multiset<std::string> s;
    for (const auto &f : Files(maildir))
        s.insert(SubjectOf(f.second));
    return s;
}

// Names of server files flagged \Seen.
inline std::vector<std::string> SeenOnServer(const std::string &maildir)
{
    std::vector<std::string> seen;
    for (const auto &f : Files(maildir)) {
        size_t flags = f.first.find(":2,");
        if (flags != std::string::npos && f.first.find('S', flags) != std::string::npos)
            seen.push_back(f.first);
    }
    return seen;
}

// The messages of a folder as an IMAP client gets them from Dovecot (UID FETCH 1:* BODY.PEEK[]),
// logged in as user with the password "secret".
inline std::vector<std::string> ImapMessages(const std::string &port, const std::string &cafile,
                                             const std::string &user, const std::string &folder)
{
    TempDir out;
    std::string cmd = "/usr/bin/python3 -c '\n"
                      "import imaplib, ssl, sys\n"
                      "m = imaplib.IMAP4_SSL(\"127.0.0.1\", int(sys.argv[1]),\n"
                      "    ssl_context=ssl.create_default_context(cafile=sys.argv[2]))\n"
                      "m.login(sys.argv[3], \"secret\")\n"
                      "m.select(sys.argv[4])\n"
                      "typ, data = m.uid(\"FETCH\", \"1:*\", \"(BODY.PEEK[])\")\n"
                      "for i, part in enumerate(p for p in data if isinstance(p, tuple)):\n"
                      "    open(\"%s/%d\" % (sys.argv[5], i), \"wb\").write(part[1])\n"
                      "' " +
                      port + " " + cafile + " " + user + " " + folder + " " + out.path();
    std::vector<std::string> messages;
    if (std::system(cmd.c_str()) != 0)
        return messages;
    for (int i = 0; FileExists(out.file(std::to_string(i))); ++i)
        messages.push_back(ReadAll(out.file(std::to_string(i))));
    return messages;
}

// A python3 program a test runs beside the sweep, its standard output on a pipe: started with
// args, its output read until `until` appears in it, killed when the object goes.
class PythonChild {
public:
    PythonChild(const std::vector<std::string> &args, const std::string &until)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            std::vector<std::string> all = {"/usr/bin/python3"};
            all.insert(all.end(), args.begin(), args.end());
            ExecArgs(all, 127);
        }
        close(fds[1]);
        char c;
        while (said_.find(until) == std::string::npos && read(fds[0], &c, 1) == 1)
            said_ += c;
        close(fds[0]);
    }
    ~PythonChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PythonChild(const PythonChild &) = delete;
    PythonChild &operator=(const PythonChild &) = delete;
    const std::string &said() const { return said_; }

private:
    pid_t pid_ = -1;
    std::string said_;
};

// A listener on a free port that accepts connections and never says a word: a server that
// stops answering. With a path, it adds a line to that file for each connection it accepts.
class SilentListener {
public:
    explicit SilentListener(const std::string &acceptedMark = "")
        : child_({"-c",
                  "import socket,sys,time\n"
                  "s=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(50)\n"
                  "print(s.getsockname()[1],flush=True)\nc=[]\n"
                  "while True:\n"
                  "    c.append(s.accept())\n"
                  "    if sys.argv[1]: open(sys.argv[1],'a').write('accepted\\n')\n",
                  acceptedMark},
                 "\n"),
          port_(child_.said().substr(0, child_.said().find('\n')))
    {}
    const std::string &port() const { return port_; }

private:
    PythonChild child_;
    std::string port_;
};

struct Result {
    int status = -1;
    bool killed = false;
    std::string out, err;
    double seconds = 0;  // how long the run took
};

// In a child that is to run the tool as the user of the home folder: standard output and error
// go to HOME/out and HOME/err, HOME and XDG_CONFIG_HOME name that user's, no session bus.
inline void BecomeHomeUser(const std::string &home)
{
    freopen((home + "/out").c_str(), "w", stdout);
    freopen((home + "/err").c_str(), "w", stderr);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Runs the tool (or another copy of it); with a prefix (strace ...) in front of it.
inline Result RunTool(const std::string &home, const std::vector<std::string> &args,
                      const std::vector<std::string> &prefix = {}, const std::string &tool = kTool)
{
    std::string outPath = home + "/out", errPath = home + "/err";
    auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        BecomeHomeUser(home);
        alarm(120);
        std::vector<std::string> all = prefix;
        all.push_back(tool);
        all.insert(all.end(), args.begin(), args.end());
        ExecArgs(all, 126);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Result r;
    r.killed = WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGKILL);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
}

inline size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// The account list of the tests: one rule per Subject beginning.
inline const char kFilters[] = "All=0\r\n"
                               "<3 3 8>:keep\r\n"
                               "<3 3 40>:ignore\r\n"
                               "<3 3 18>:save\r\n"
                               "<3 3 a>:retrieve\r\n"
                               "<3 3 1>:delete\r\n"
                               "<3 3 81>:spam\r\n"
                               "<3 3 21>:bounce\r\n"
                               "<3 3 80000000>:noaction\r\n"
                               "<3 3 b1>:everything\r\n";

// A user's folder with the configuration of accounts on a server.
class Home {
public:
    Home() { fs::create_directories(dir_.file("config/rulesift")); }
    std::string path() const { return dir_.path(); }
    std::string file(const std::string &n) const { return dir_.file(n); }
    std::string stateDir() const { return dir_.file("config/rulesift/sweep"); }
    std::string log() const { return ReadAll(dir_.file("config/rulesift/sweep.log")); }

    // One [account] section; url is "imaps" or "pop3s" on the server's ports unless given whole.
    // A key of extra takes the place of the line of that key written here (a key may be given
    // only once in a section).
    std::string Account(const std::string &name, const MailServer &s, const std::string &scheme,
                        const std::string &extra = "")
    {
        WriteAll(dir_.file("filters.txt"), kFilters);
        std::string port = scheme == "imaps"   ? s.get("IMAPS_PORT")
                           : scheme == "pop3s" ? s.get("POP3S_PORT")
                           : scheme == "imap"  ? s.get("IMAP_PORT")
                                               : s.get("POP3_PORT");
        std::string a = "[account " + name + "]\n";
        a += "url = " + scheme + "://127.0.0.1:" + port + "\n";
        a += "user = ann\n";
        a += "cafile = " + s.get("CAFILE") + "\n";
        a += "filters = " + dir_.file("filters.txt") + "\n";
        a += "login = ann\naddress = ann@example.org\n";
        a += "maildir = " + dir_.file("mail/saved") + "\n";
        a += "spam-maildir = " + dir_.file("mail/spam") + "\n";
        a += "smtp = smtp://127.0.0.1:" + s.get("SMTP_PORT") + "\n";
        a += "timeout = 5\n";
        std::istringstream more(extra);
        for (std::string line; std::getline(more, line);) {
            std::string key = line.substr(0, line.find(" ="));
            size_t at = a.find("\n" + key + " =");
            if (at != std::string::npos)
                a.erase(at + 1, a.find('\n', at + 1) - at);
            a += line + "\n";
        }
        return a;
    }
    void Configure(const std::string &text)
    {
        WriteAll(dir_.file("config/rulesift/accounts.conf"), text);
        WriteAll(dir_.file(".netrc"), "machine 127.0.0.1 login ann password secret\n");
        chmod(dir_.file(".netrc").c_str(), 0600);
    }
    Result Sweep(const std::vector<std::string> &args = {},
                 const std::vector<std::string> &prefix = {})
    {
        std::vector<std::string> all = {"sweep"};
        all.insert(all.end(), args.begin(), args.end());
        return RunTool(dir_.path(), all, prefix);
    }

private:
    TempDir dir_;
};

// Everything a sweep may change: the server's messages, the local Maildirs, the bounces, the
// state and the log.
inline std::map<std::string, std::string> Everything(const MailServer &s, const Home &h)
{
    std::map<std::string, std::string> all;
    for (const auto &f : Files(s.maildir()))
        all["server/" + f.first] = f.second;
    for (const char *d : {"mail/saved", "mail/spam"})
        for (const auto &f : Files(h.file(d)))
            all[std::string(d) + "/" + f.first] = f.second;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(s.smtpDir(), ec))
        all["smtp/" + e.path().filename().string()] = ReadAll(e.path().string());
    all["exists:state"] = fs::exists(h.stateDir()) ? "yes" : "no";
    all["log"] = h.log();
    return all;
}

inline std::vector<std::string> Bounces(const MailServer &s)
{
    std::vector<std::string> b;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(s.smtpDir(), ec))
        if (e.path().extension() != ".tmp")
            b.push_back(ReadAll(e.path().string()));
    return b;
}

// Dovecot runs its sessions as other users: the tests need root, as CI gives them.
#define REQUIRE_ROOT()                                                                             \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << "Dovecot needs root"

#endif
