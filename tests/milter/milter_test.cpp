// `rulesift milter` between a real Postfix and its Maildirs: every word's answer at SMTP time for
// one and for several recipients, as the sending client, Postfix's log and the Maildirs show it;
// lists that cannot be read answering "try again later"; lists changed while mail flows, a
// message in flight keeping the lists it started with; the milter killed and started again with
// nothing lost. Each test has its own Postfix and milter on free ports of 127.0.0.1.
#include "postfix_server.h"
#include "rulesift.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kTool = RULESIFT_TOOL;
const std::string kSession = MILTER_DIR "/session.py";

// A port of 127.0.0.1 that nothing listens on now, below the range the kernel hands out to
// outgoing connections, so that no client socket takes it before the milter listens there.
int FreePort()
{
    int low = 32768;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1)
            low = 32768;
        std::fclose(f);
    }
    std::random_device seed;
    std::mt19937 pick(seed());
    for (;;) {
        int port = std::uniform_int_distribution<int>(std::max(1024, low - 20000), low - 1)(pick);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = bind(s, (sockaddr *)&a, sizeof a) == 0;
        close(s);
        if (free)
            return port;
    }
}

// A list file's content: "All=DEFAULTS" and rules on the Subject, Contains TEXT, each with its
// action word.
std::string SubjectList(const std::vector<std::pair<std::string, uint32_t>> &rules,
                        uint32_t defaults = 0)
{
    char line[64];
    std::snprintf(line, sizeof line, "All=0x%x\r\n", defaults);
    std::string out = line;
    for (const auto &r : rules) {
        std::snprintf(line, sizeof line, "<3 1 %x>:", r.second);
        out += line + r.first + "\r\n";
    }
    return out;
}

// rulesift milter on a free port of 127.0.0.1 or on a Unix socket in its folder, its standard
// error in its folder's milter.log; stopped at once when the object goes. Start() again after
// Kill() listens at the same place.
class Milter {
public:
    Milter(const std::vector<std::string> &options, bool onUnixSocket)
        : options_(options), port_(onUnixSocket ? 0 : FreePort())
    {}
    ~Milter() { Kill(); }
    int port() const { return port_; }  // 0: the Unix socket
    std::string socket() const
    {
        return port_ ? "inet:127.0.0.1:" + std::to_string(port_) : "unix:" + dir_.file("sock");
    }
    std::string Log() const { return ReadAll(dir_.file("milter.log")); }
    bool WaitForLog(const std::string &text, size_t n = 1, int timeoutMs = 15000) const
    {
        return WaitUntil(
            [&] {
                std::string log = Log();
                size_t count = 0;
                for (size_t at = log.find(text); at != std::string::npos;
                     at = log.find(text, at + 1))
                    ++count;
                return count >= n;
            },
            timeoutMs);
    }

    // Starts it and waits (bounded) until it listens; false when it ended or did not listen.
    bool Start()
    {
        size_t listening = Count("listening on");
        pid_ = fork();
        if (pid_ == 0) {
            int log = open(dir_.file("milter.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(log, 2);
            std::vector<std::string> args = {kTool, "milter", "--socket", socket()};
            args.insert(args.end(), options_.begin(), options_.end());
            ExecArgs(args, 127);
        }
        bool up = WaitUntil(
            [&] { return Count("listening on") > listening || waitpid(pid_, nullptr, WNOHANG); },
            15000);
        return up && Count("listening on") > listening;
    }
    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    size_t Count(const std::string &text) const
    {
        std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    TempDir dir_;
    std::vector<std::string> options_;
    int port_;
    pid_t pid_ = -1;
};

// The lists of a test: a folder of account lists and a global list, replaced atomically (written
// beside the folder, renamed into place) as `rulesift add` replaces a list.
class Lists {
public:
    Lists() { fs::create_directory(dir_.file("lists")); }
    std::string folder() const { return dir_.file("lists"); }
    std::string global() const { return dir_.file("global.txt"); }
    void Account(const std::string &address, const std::string &content)
    {
        Replace(folder() + "/" + address, content);
    }
    void Global(const std::string &content) { Replace(global(), content); }
    std::vector<std::string> Options() const
    {
        return {"--lists", folder(), "--global", global(), "--recheck", "0.05"};
    }

private:
    void Replace(const std::string &path, const std::string &content)
    {
        std::string next = dir_.file("next");
        WriteAll(next, content);
        fs::rename(next, path);
    }
    TempDir dir_;
};

const char kFrom[] = "sender@example.test";

std::string MessageWith(const std::string &subject)
{
    return "From: " + std::string(kFrom) + "\r\nTo: someone@example.test\r\nSubject: " + subject +
           "\r\n\r\nHello.\r\n";
}

// Postfix's last word on a message that reached its end: "removed" (delivered, to whoever is
// left), "milter-discard", "milter-reject" or "milter-hold".
bool Settled(const PostfixServer &p, const std::string &id)
{
    for (const char *end : {": removed", "milter-discard", "milter-reject", "milter-hold"})
        if (p.CountLog({id, end}))
            return true;
    return false;
}

size_t Held(const PostfixServer &p)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(p.file("queue/hold"), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file(ec);
    return n;
}

// A milter with ann's list and the global list in front of a Postfix for the users given, on a
// TCP port or (onUnixSocket) a Unix socket.
struct MilterBeforePostfix {
    Lists lists;
    std::unique_ptr<Milter> milter;
    std::unique_ptr<PostfixServer> postfix;
    MilterBeforePostfix(const std::vector<std::string> &users, const std::vector<std::string> &more,
                        const std::string &ann, const std::string &global,
                        bool onUnixSocket = false, const std::string &mainCf = "")
    {
        lists.Account("ann@example.test", ann);
        lists.Global(global);
        std::vector<std::string> options = lists.Options();
        options.insert(options.end(), more.begin(), more.end());
        milter.reset(new Milter(options, onUnixSocket));
        PostfixOptions o;
        o.users = users;
        o.milterPort = milter->port();
        o.mainCf = mainCf;
        if (onUnixSocket)
            o.mainCf +=
                "\nsmtpd_milters = " + milter->socket() + "\nmilter_default_action = tempfail";
        if (milter->Start())
            postfix.reset(new PostfixServer(o));
    }
    bool ok() const { return postfix && postfix->started(); }
    std::string why() const { return milter->Log() + (postfix ? postfix->startLog() : ""); }
};

const std::string kAnnList = SubjectList({{"bounce", ACT_RETURN_ERROR},
                                          {"trash", ACT_DELETE},
                                          {"junk", ACT_DELETE | ACT_SPAM_FOLDER},
                                          {"keep", ACT_SHOW}});
// The global list's rules see each recipient's own ${LOGIN}, also where it has no list file.
const std::string kGlobalList = SubjectList({{"for-${LOGIN}", ACT_DELETE}, {"hello", ACT_SHOW}});

TEST(Milter, EachWordForOneAndForSeveralRecipients)
{
    MilterBeforePostfix s({"ann", "bob"}, {"--header"}, kAnnList, kGlobalList);
    ASSERT_TRUE(s.ok()) << s.why();
    const PostfixServer &p = *s.postfix;
    struct Case {
        const char *subject;
        std::vector<std::string> to;
        const char *data;              // the answer to the end of DATA
        std::vector<std::string> got;  // who finds it in the Maildir
        const char *postfixSays;       // in Postfix's log line for the message
        const char *milterSays;        // in the milter's line for the message
        size_t held;                   // messages in the hold queue after it
    } cases[] = {
        {"hello",
         {"ann", "bob"},
         "250",
         {"ann", "bob"},
         ": removed",
         "to=<ann@example.test> 0x00000008 Show: kept; to=<bob@example.test> 0x00000008",
         0},
        {"bounce",
         {"ann"},
         "550 5.1.1 User unknown",
         {},
         "milter-reject: END-OF-MESSAGE",
         "to=<ann@example.test> 0x00000020 Return: rejected: User unknown",
         0},
        {"bounce",
         {"ann", "bob"},
         "250",
         {"bob"},
         ": removed",
         "to=<ann@example.test> 0x00000020 Return: removed (Return); to=<bob@example.test> "
         "0x00000000 None: kept",
         0},
        {"trash",
         {"ann"},
         "250",
         {},
         "milter triggers DISCARD action",
         "0x00000001 Delete: discarded (Delete)",
         0},
        {"trash", {"ann", "bob"}, "250", {"bob"}, ": removed", "Delete: removed (Delete)", 0},
        {"for-bob",
         {"ann", "bob"},
         "250",
         {"ann"},
         ": removed",
         "to=<bob@example.test> 0x00000001 Delete: removed",
         0},
        {"bounce for-bob",
         {"ann", "bob"},
         "250",
         {},
         "milter triggers DISCARD action",
         "Return: discarded (Return); to=<bob@example.test> 0x00000001 Delete: discarded",
         0},
        {"junk",
         {"ann"},
         "250",
         {},
         "milter triggers HOLD action",
         "Delete + SPAM folder: held (Delete, SPAM folder: quarantine)",
         1},
        {"junk",
         {"ann", "bob"},
         "250",
         {"bob"},
         ": removed",
         "Delete + SPAM folder: removed (Delete, SPAM folder: the message goes on",
         1},
    };
    std::map<std::string, size_t> stored;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject + std::string(" to ") + std::to_string(c.to.size()));
        std::vector<std::string> to;
        for (const std::string &u : c.to)
            to.push_back(u + "@example.test");
        SmtpAnswer a = p.Send(kFrom, to, MessageWith(c.subject));
        for (const std::string &r : to)
            EXPECT_EQ(a.rcpt[r].substr(0, 3), "250");
        EXPECT_EQ(a.data.substr(0, std::strlen(c.data)), c.data) << a.data;
        std::string id = a.queueId();
        if (id.empty()) {  // a rejected message has its ID only in the logs
            ASSERT_TRUE(p.WaitForLog({c.postfixSays})) << p.Log();
        } else {
            ASSERT_TRUE(WaitUntil([&] { return Settled(p, id); }, 30000)) << p.Log();
            EXPECT_EQ(p.CountLog({id, c.postfixSays}), 1u) << p.Log();
        }
        EXPECT_TRUE(s.milter->WaitForLog(c.milterSays)) << s.milter->Log();
        for (const std::string &u : c.got)
            ++stored[u];
        for (const char *u : {"ann", "bob"})
            EXPECT_TRUE(p.WaitForMessages(u, stored[u])) << u;
        EXPECT_EQ(p.Messages("ann").size(), stored["ann"]);
        EXPECT_EQ(p.Messages("bob").size(), stored["bob"]);
        EXPECT_EQ(Held(p), c.held);
    }
    // A field of that name that came with the message does not pass for the decision.
    SmtpAnswer forged = p.Send(kFrom, {"bob@example.test"},
                               "X-Rulesift: 0x00000000 None\r\nx-rulesift: 0x00000008 Show\r\n" +
                                   MessageWith("hello"));
    ASSERT_TRUE(WaitUntil([&] { return Settled(p, forged.queueId()); }, 30000)) << p.Log();
    ASSERT_TRUE(p.WaitForMessages("bob", ++stored["bob"]));
    // Each delivered copy names the word its recipient got, once.
    auto bob = p.Messages("bob");
    size_t shows = 0, nones = 0;
    for (const auto &m : bob) {
        shows += m.second.find("\nX-Rulesift: 0x00000008 Show\n") != std::string::npos;
        nones += m.second.find("\nX-Rulesift: 0x00000000 None\n") != std::string::npos;
    }
    EXPECT_EQ(shows, 2u);
    EXPECT_EQ(nones, bob.size() - 2);
    for (const auto &m : bob) {
        size_t first = m.second.find("X-Rulesift:");
        EXPECT_EQ(m.second.find("X-Rulesift:", first + 1), std::string::npos) << m.second;
        EXPECT_EQ(m.second.find("x-rulesift:"), std::string::npos) << m.second;
    }
}

// A header longer than the milter keeps is never decided on a part: delivered to every
// recipient, the header line saying why.
TEST(Milter, AHeaderTooLongToDecideIsDeliveredUndecided)
{
    MilterBeforePostfix s({"ann", "bob"}, {"--header"}, kAnnList, kGlobalList, false,
                          "header_size_limit = 4000000");
    ASSERT_TRUE(s.ok()) << s.why();
    const PostfixServer &p = *s.postfix;
    // The Subject that ann's list deletes comes first, within what the milter keeps.
    std::string message = "Subject: trash\r\n";
    for (int i = 0; i < 1200; ++i)
        message += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'x') + "\r\n";
    message += "\r\nHello.\r\n";
    SmtpAnswer a = p.Send(kFrom, {"ann@example.test", "bob@example.test"}, message);
    EXPECT_EQ(a.data.substr(0, 3), "250") << a.data;
    ASSERT_TRUE(p.WaitForMessages("ann", 1)) << s.milter->Log() << p.Log();
    ASSERT_TRUE(p.WaitForMessages("bob", 1));
    EXPECT_NE(p.Messages("ann").begin()->second.find(
                  "\nX-Rulesift: undecided (the header is longer than 1 MiB)\n"),
              std::string::npos);
    EXPECT_TRUE(s.milter->WaitForLog(
        "to=<ann@example.test>: kept undecided (the header is longer than 1 MiB)"));
}

TEST(Milter, SpamAddressTakesTheCopyWithoutAHeaderLineOnAUnixSocket)
{
    MilterBeforePostfix s({"ann", "bob", "spam"}, {"--spam", "spam@example.test"}, kAnnList,
                          kGlobalList, true);
    ASSERT_TRUE(s.ok()) << s.why();
    const PostfixServer &p = *s.postfix;
    SmtpAnswer one = p.Send(kFrom, {"ann@example.test", "bob@example.test"}, MessageWith("junk"));
    SmtpAnswer two = p.Send(kFrom, {"ann@example.test"}, MessageWith("junk"));
    for (const SmtpAnswer *a : {&one, &two}) {
        EXPECT_EQ(a->data.substr(0, 3), "250") << a->data;
        EXPECT_TRUE(WaitUntil([&] { return Settled(p, a->queueId()); }, 30000)) << p.Log();
    }
    EXPECT_TRUE(p.WaitForMessages("spam", 2));
    EXPECT_TRUE(p.WaitForMessages("bob", 1));
    EXPECT_TRUE(p.Messages("ann").empty());
    EXPECT_EQ(p.Messages("spam").size(), 2u);
    EXPECT_EQ(Held(p), 0u);
    EXPECT_TRUE(s.milter->WaitForLog("sent to spam@example.test instead (Delete, SPAM folder)", 2));
    for (const auto &m : p.Messages("bob"))
        EXPECT_EQ(m.second.find("X-Rulesift"), std::string::npos);
}

TEST(Milter, ListsThatCannotBeReadAnswerTryLater)
{
    MilterBeforePostfix s({"ann", "bob"}, {}, kAnnList, kGlobalList);
    ASSERT_TRUE(s.ok()) << s.why();
    const PostfixServer &p = *s.postfix;
    // ann's list turns into a folder: her address is answered 451, bob's goes through.
    fs::remove(s.lists.folder() + "/ann@example.test");
    fs::create_directory(s.lists.folder() + "/ann@example.test");
    ASSERT_TRUE(s.milter->WaitForLog("lists loaded again")) << s.milter->Log();
    SmtpAnswer a = p.Send(kFrom, {"ann@example.test", "bob@example.test"}, MessageWith("hello"));
    EXPECT_EQ(a.rcpt["ann@example.test"].substr(0, 9), "451 4.3.0") << a.rcpt["ann@example.test"];
    EXPECT_EQ(a.rcpt["bob@example.test"].substr(0, 3), "250");
    EXPECT_EQ(a.data.substr(0, 3), "250");
    EXPECT_TRUE(p.WaitForMessages("bob", 1));
    EXPECT_TRUE(s.milter->WaitForLog("ann@example.test: is a folder"));

    // The global list goes: every message is answered 451 until it is back.
    fs::remove(s.lists.global());
    fs::create_directory(s.lists.global());
    ASSERT_TRUE(s.milter->WaitForLog("every message is answered 451 4.3.0")) << s.milter->Log();
    SmtpAnswer b = p.Send(kFrom, {"bob@example.test"}, MessageWith("hello"));
    EXPECT_EQ(b.mail.substr(0, 9), "451 4.3.0") << b.mail;
    EXPECT_EQ(b.data, "");
    fs::remove(s.lists.global());
    s.lists.Global(kGlobalList);
    fs::remove(s.lists.folder() + "/ann@example.test");
    ASSERT_TRUE(s.milter->WaitForLog("lists loaded again", 3)) << s.milter->Log();
    SmtpAnswer c = p.Send(kFrom, {"ann@example.test", "bob@example.test"}, MessageWith("hello"));
    EXPECT_EQ(c.data.substr(0, 3), "250") << c.data;
    EXPECT_TRUE(p.WaitForMessages("ann", 1));
    EXPECT_TRUE(p.WaitForMessages("bob", 2));
    EXPECT_EQ(p.Messages("bob").size(), 2u);
}

// An SMTP session held between its envelope and its message (session.py).
class HeldSession {
public:
    HeldSession(const PostfixServer &p, const std::vector<std::string> &to,
                const std::string &message)
    {
        WriteAll(dir_.file("message"), message);
        pid_ = fork();
        if (pid_ == 0) {
            int out = open(dir_.file("said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<std::string> args = {
                "/usr/bin/python3",   kSession,        std::to_string(p.smtpPort()),
                dir_.file("message"), dir_.file("go"), kFrom};
            args.insert(args.end(), to.begin(), to.end());
            ExecArgs(args, 127);
        }
    }
    ~HeldSession()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool Ready() const
    {
        return WaitUntil([&] { return Said().find("READY") != std::string::npos; }, 30000);
    }
    // Lets the message go; the answer to its end ("code text").
    std::string Finish() const
    {
        WriteAll(dir_.file("go"), "");
        waitpid(pid_, nullptr, 0);
        std::string said = Said();
        size_t at = said.find("DATA ");
        return at == std::string::npos ? said : said.substr(at + 5);
    }
    std::string Said() const { return ReadAll(dir_.file("said")); }

private:
    TempDir dir_;
    pid_t pid_;
};

TEST(Milter, AMessageInFlightKeepsItsListsWhileLaterOnesTakeTheNew)
{
    MilterBeforePostfix s({"ann", "bob"}, {}, kAnnList, kGlobalList);
    ASSERT_TRUE(s.ok()) << s.why();
    const PostfixServer &p = *s.postfix;
    HeldSession held(p, {"ann@example.test"}, MessageWith("news"));
    ASSERT_TRUE(held.Ready()) << held.Said();
    s.lists.Account("ann@example.test", SubjectList({{"news", ACT_DELETE}}));
    ASSERT_TRUE(s.milter->WaitForLog("lists loaded again")) << s.milter->Log();
    SmtpAnswer later = p.Send(kFrom, {"ann@example.test"}, MessageWith("news"));
    EXPECT_EQ(later.data.substr(0, 3), "250");
    EXPECT_TRUE(p.WaitForLog({later.queueId(), "milter triggers DISCARD action"})) << p.Log();
    EXPECT_EQ(held.Finish().substr(0, 3), "250");
    EXPECT_TRUE(p.WaitForMessages("ann", 1)) << s.milter->Log();

    // While mail flows to ann and bob, the global list is changed again and again: each message
    // is decided whole with one version (both recipients alike), and none is refused.
    std::atomic<bool> sending{true};
    std::vector<SmtpAnswer> answers;
    std::thread sender([&] {
        for (int i = 0; i < 40; ++i)
            answers.push_back(
                p.Send(kFrom, {"ann@example.test", "bob@example.test"}, MessageWith("flow")));
        sending = false;
    });
    for (int flip = 0; sending; ++flip) {
        s.lists.Global(flip % 2 ? kGlobalList : SubjectList({{"flow", ACT_DELETE}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    sender.join();
    size_t delivered = 0;
    for (const SmtpAnswer &a : answers) {
        ASSERT_EQ(a.data.substr(0, 3), "250") << a.data;
        ASSERT_TRUE(WaitUntil([&] { return Settled(p, a.queueId()); }, 30000)) << p.Log();
        delivered += p.CountLog({a.queueId(), ": removed"});
    }
    EXPECT_GT(delivered, 0u);
    EXPECT_LT(delivered, answers.size()) << "the changes were seen";
    EXPECT_TRUE(p.WaitForMessages("ann", 1 + delivered));
    EXPECT_TRUE(p.WaitForMessages("bob", delivered));
    EXPECT_EQ(p.Messages("ann").size(), 1 + delivered);
    EXPECT_EQ(p.Messages("bob").size(), delivered);
}

TEST(Milter, KilledAndStartedAgainOnItsUnixSocketLosesNothing)
{
    MilterBeforePostfix s({"ann"}, {}, kAnnList, kGlobalList, true);
    ASSERT_TRUE(s.ok()) << s.why();
    const PostfixServer &p = *s.postfix;
    // Killed with a message in flight: that message is refused for now, not accepted undecided.
    HeldSession held(p, {"ann@example.test"}, MessageWith("trash"));
    ASSERT_TRUE(held.Ready()) << held.Said();
    s.milter->Kill();
    EXPECT_EQ(held.Finish().substr(0, 1), "4");
    // While it is down, Postfix answers "try again later" (milter_default_action = tempfail).
    SmtpAnswer down = p.Send(kFrom, {"ann@example.test"}, MessageWith("hello"));
    EXPECT_EQ((down.data.empty() ? down.mail : down.data).substr(0, 1), "4")
        << down.mail << " / " << down.data;
    EXPECT_EQ(p.QueueSize(), 0u);
    EXPECT_TRUE(p.Messages("ann").empty());
    // Started again on the same port: the sending servers' retries go through, once each.
    ASSERT_TRUE(s.milter->Start()) << s.milter->Log();
    SmtpAnswer trash = p.Send(kFrom, {"ann@example.test"}, MessageWith("trash"));
    SmtpAnswer hello = p.Send(kFrom, {"ann@example.test"}, MessageWith("hello"));
    EXPECT_EQ(trash.data.substr(0, 3), "250") << trash.data;
    EXPECT_EQ(hello.data.substr(0, 3), "250") << hello.data;
    EXPECT_TRUE(p.WaitForLog({trash.queueId(), "milter triggers DISCARD action"}));
    EXPECT_TRUE(p.WaitForMessages("ann", 1));
    EXPECT_TRUE(WaitUntil([&] { return Settled(p, hello.queueId()); }, 30000));
    EXPECT_EQ(p.Messages("ann").size(), 1u);
}

TEST(Milter, AccountListsFromTheRegistry)
{
    TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // the milter's registry, and the tool's
    ToolOptions registry;
    registry.configHome = config.path();
    auto add = [&](const std::string &base, const char *text, const char *action) {
        ToolResult r = RunTool({"add", "--registry", base, "--field", "Subject", "--text", text,
                                "--action", action, "--create"},
                               registry);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    add("Mail\\ann@example.test", "bounce", "Return");
    add("Mail\\..\\evil", "bounce", "Delete");  // names no address: never a list
    Lists lists;
    WriteAll(lists.global(), kGlobalList);
    Milter milter({"--registry", "Mail", "--global", lists.global(), "--recheck", "0.05"}, false);
    ASSERT_TRUE(milter.Start()) << milter.Log();
    PostfixOptions o;
    o.users = {"ann", "bob"};
    o.milterPort = milter.port();
    PostfixServer p(o);
    ASSERT_TRUE(p.started()) << p.startLog();
    SmtpAnswer a = p.Send(kFrom, {"ann@example.test"}, MessageWith("bounce"));
    EXPECT_EQ(a.data.substr(0, 9), "550 5.1.1") << a.data;
    // A base added while the milter runs is found at the next look.
    add("Mail\\bob@example.test", "bounce", "Delete");
    ASSERT_TRUE(milter.WaitForLog("lists loaded again: 2 account lists")) << milter.Log();
    SmtpAnswer b = p.Send(kFrom, {"bob@example.test"}, MessageWith("bounce"));
    EXPECT_TRUE(p.WaitForLog({b.queueId(), "milter triggers DISCARD action"})) << p.Log();
    SmtpAnswer c = p.Send(kFrom, {"ann@example.test", "bob@example.test"}, MessageWith("hello"));
    EXPECT_TRUE(WaitUntil([&] { return Settled(p, c.queueId()); }, 30000)) << p.Log();
    EXPECT_TRUE(p.WaitForMessages("ann", 1));
    EXPECT_TRUE(p.WaitForMessages("bob", 1));
}

TEST(Milter, StartedByTheToolAndItsOptionsChecked)
{
    Lists lists;
    TempDir config;  // a registry of the test's own
    ToolOptions own;
    own.configHome = config.path();
    ToolResult help = RunTool({"milter", "--help"}, own);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: rulesift milter --socket SPEC", 0), 0u) << help.out;
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(taken, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, (sockaddr *)&a, &length);
    std::string busy = "inet:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    WriteAll(lists.global(), kGlobalList);
    const std::string file = lists.global();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--lists", lists.folder()}, "milter needs --socket"},
        {{"--socket", "inet:127.0.0.1:8895"},
         "milter needs --lists FOLDER or --registry KEY, and/or --global FILE"},
        {{"--socket", "tcp:8895", "--global", file}, "--socket takes unix:/PATH or inet:"},
        {{"--socket", "inet:127.0.0.1:99999", "--global", file}, "the port is not a number"},
        {{"--socket", "unix:" + file, "--global", file}, "something other than a socket"},
        {{"--socket", busy, "--global", file, "--spam", "nobody"}, "--spam takes an address"},
        {{"--socket", busy, "--lists", lists.folder() + "/none"},
         "the lists folder cannot be read"},
        {{"--socket", busy, "--global", lists.folder()}, "is a folder"},
        {{"--socket", busy, "--lists", lists.folder(), "--registry", "Mail"},
         "--lists and --registry exclude each other"},
        {{"--socket", busy, "--registry", "No\\Such\\Key"},
         "registry key No\\Such\\Key does not exist"},
        {{"--socket", busy, "--global", file}, "cannot listen there"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"milter"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolResult r = RunTool(args, own);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    close(taken);
}

}  // namespace
