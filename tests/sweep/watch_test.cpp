// `rulesift sweep --watch` against a real Dovecot: mail is decided as it arrives (IMAP IDLE, with
// a poll interval far longer than any test), the watch outlives a stopped server and says so
// once, SIGHUP reads the configuration again, and SIGTERM and Ctrl-C end it between messages.
#include "fixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A watching sweep in the background, as the user of a Home; killed when the object goes.
class Watching {
public:
    Watching(Home &home, const std::vector<std::string> &args) : home_(home)
    {
        pid_ = fork();
        if (pid_ == 0) {
            BecomeHomeUser(home.path());
            alarm(120);
            std::vector<std::string> all = {kTool, "sweep"};
            all.insert(all.end(), args.begin(), args.end());
            ExecArgs(all, 126);
        }
    }
    ~Watching()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Watching(const Watching &) = delete;
    Watching &operator=(const Watching &) = delete;

    std::string err() const { return ReadAll(home_.file("err")); }
    // Waits (at most seconds) until the log holds what, or standard error when inErr.
    bool WaitFor(const std::string &what, bool inErr = false, int seconds = 20) const
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if ((inErr ? err() : home_.log()).find(what) != std::string::npos)
                return true;
            usleep(50000);
        }
        return false;
    }
    // Sends signal and waits (at most 20 s) for the exit status; -1 when it did not end.
    int End(int signal)
    {
        kill(pid_, signal);
        for (int i = 0; i < 400; ++i) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
            }
            usleep(50000);
        }
        return -1;
    }
    pid_t pid() const { return pid_; }

private:
    Home &home_;
    pid_t pid_ = -1;
};

void DeliverOne(const MailServer &s, const std::string &name, const std::string &message)
{
    std::string tmp = s.maildir() + "/tmp/" + name, dest = s.maildir() + "/new/" + name;
    WriteAll(tmp, message);
    chown(tmp.c_str(), 65534, 65534);
    rename(tmp.c_str(), dest.c_str());
}

TEST(SweepWatch, DecidesAsMailArrivesOutlivesTheServerReloadsAndStops)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    DeliverOne(server, "1.M1.fixture", Msg("delete this one"));
    Home home;
    home.Configure(home.Account("box", server, "imaps"));
    Watching watch(home, {"--apply", "--watch", "600"});

    // What was there at the start, then what arrives: IDLE, not the poll ten hours away.
    ASSERT_TRUE(watch.WaitFor("\"delete this one\"")) << watch.err();
    DeliverOne(server, "2.M2.fixture", Msg("spam this one"));
    ASSERT_TRUE(watch.WaitFor("\"spam this one\"")) << watch.err();
    EXPECT_EQ(Subjects(home.file("mail/spam")), (std::multiset<std::string>{"spam this one"}));

    // The server goes away; mail delivered meanwhile is decided once it is back, and the
    // outage is said once however often the watch tries again.
    std::system(("bash " + kServerScript + " stop-dovecot " + server.path()).c_str());
    ASSERT_TRUE(watch.WaitFor("watching stopped", true)) << watch.err();
    DeliverOne(server, "3.M3.fixture", Msg("save this one"));
    sleep(4);  // several tries, all refused
    ASSERT_EQ(std::system(("dovecot -c " + server.path() + "/dovecot.conf").c_str()), 0);
    ASSERT_TRUE(watch.WaitFor("\"save this one\"")) << watch.err();
    EXPECT_EQ(Count(watch.err(), "watching stopped"), 1u) << watch.err();
    EXPECT_EQ(Count(watch.err(), "watching again"), 1u) << watch.err();
    EXPECT_NE(home.log().find("\"error\":\"watching stopped: "), std::string::npos) << home.log();

    // SIGHUP: the configuration read again (saved mail goes elsewhere from now on).
    std::string conf = home.Account("box", server, "imaps");
    size_t at = conf.find("maildir = ");
    conf.replace(at, conf.find('\n', at) - at, "maildir = " + home.file("mail/other"));
    home.Configure(conf);
    kill(watch.pid(), SIGHUP);
    ASSERT_TRUE(watch.WaitFor("watching", true));
    usleep(500000);
    DeliverOne(server, "4.M4.fixture", Msg("save another one"));
    ASSERT_TRUE(watch.WaitFor("\"save another one\"")) << watch.err();
    EXPECT_EQ(Subjects(home.file("mail/other")), (std::multiset<std::string>{"save another one"}));

    // SIGTERM ends the watch: 128 + 15, as a shell says it.
    EXPECT_EQ(watch.End(SIGTERM), 128 + SIGTERM) << watch.err();
    EXPECT_EQ(Subjects(server.maildir()),
              (std::multiset<std::string>{"save this one", "save another one"}));
}

// Ctrl-C ends a watch of an account whose server offers no push (POP3, polled) as it ends one
// that waits for news: 130.
TEST(SweepWatch, CtrlCEndsAPolledWatch)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    DeliverOne(server, "1.M1.fixture", Msg("delete this one"));
    Home home;
    home.Configure(home.Account("box", server, "pop3s") + home.Account("push", server, "imaps"));
    Watching watch(home, {"--watch", "600"});
    ASSERT_TRUE(watch.WaitFor("1 message, 1 new, dry run", true)) << watch.err();
    EXPECT_EQ(watch.End(SIGINT), 128 + SIGINT) << watch.err();
}

}  // namespace

namespace {

// --notify: a notification that never comes back (a session bus that does not answer) is given
// up after the account's timeout, and the sweep goes on.
TEST(SweepNotify, ANotificationThatHangsIsGivenUp)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    Deliver(server.maildir(), {Msg("keep this one"), Msg("keep that one")});
    Home home;
    std::string conf = home.Account("box", server, "imaps");
    conf.replace(conf.find("timeout = 5\n"), 12, "timeout = 1\n");
    home.Configure(conf);
    fs::create_directories(home.file("bin"));
    WriteAll(home.file("bin/notify-send"),
             "#!/bin/sh\necho $$ >>\"$HOME/notified\"\nexec sleep 600\n");
    chmod(home.file("bin/notify-send").c_str(), 0755);
    pid_t pid = fork();
    if (pid == 0) {
        BecomeHomeUser(home.path());
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        setenv("PATH", (home.file("bin") + ":/usr/bin:/bin").c_str(), 1);
        alarm(60);
        ExecArgs({kTool, "sweep", "--apply", "--notify"}, 126);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0) << ReadAll(home.file("err"));
    std::istringstream notified(ReadAll(home.file("notified")));
    int count = 0;
    for (std::string p; std::getline(notified, p); ++count)
        EXPECT_FALSE(fs::exists("/proc/" + p + "/cmdline") &&
                     ReadAll("/proc/" + p + "/cmdline").find("sleep") != std::string::npos)
            << "notification " << p << " still runs";
    EXPECT_EQ(count, 2);
}

}  // namespace
