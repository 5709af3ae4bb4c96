// `rulesift sweep` against a real Dovecot (IMAP and POP3 over TLS, a certificate made for the
// run) with bounces going to a real SMTP listener, both started by tests/sweep/mailserver.sh on
// 127.0.0.1 for each test and stopped after it. What the server keeps is read from its Maildir
// (a file per message; Dovecot keeps the flags in the file name, so \Seen shows as an S).
#include "fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/resource.h>

namespace {

class SweepProtocol : public ::testing::TestWithParam<std::string> {};

// Every action bit over each protocol: a dry run that changes nothing, the --apply run, checked
// on the server and on disk, and a second sweep that finds nothing new.
TEST_P(SweepProtocol, EveryActionDryRunApplyAndSecondSweep)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    std::vector<std::string> mail = {
        Msg("keep this one"),
        Msg("ignore this one"),
        Msg("save this one"),
        Msg("retrieve this one"),
        Msg("delete this one"),
        Msg("spam this one"),
        Msg("bounce this one"),
        Msg("bounce from a list", "List-Id: <news.example.com>\r\n"),
        Msg("bounce automatic", "Auto-Submitted: auto-generated\r\n"),
        Msg("bounce bulk", "Precedence: bulk\r\n"),
        Msg("bounce a bounce", "", "<>"),
        Msg("noaction this one"),
        Msg("other mail"),
    };
    Deliver(server.maildir(), mail);
    Home home;
    // The copies go into the Maildir of a second user of the server, so that Dovecot can serve
    // them: the SPAM folder is its folder Spam.
    const std::string copies = server.path() + "/home/copies/Maildir";
    WriteAll(server.path() + "/users",
             ReadAll(server.path() + "/users") + "copies:{PLAIN}secret::::\n");
    home.Configure(home.Account("box", server, GetParam(),
                                "maildir = " + copies + "\nspam-maildir = " + copies + "/.Spam\n"));

    auto before = Everything(server, home);
    Result dry = home.Sweep();
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Count(dry.out, "    would: "), mail.size()) << dry.out;
    EXPECT_NE(dry.out.find("\"save this one\" -> 0x00000018 Show & Save\n    would: show, "
                           "fetch, save to " +
                           copies),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("return \"User Unknown\" to sender@example.com, delete"),
              std::string::npos);
    EXPECT_NE(dry.out.find("no return (the message comes from a mailing list (List-Id))"),
              std::string::npos);
    // Dovecot moves what a session has seen from new/ to cur/: compare contents only.
    auto after = Everything(server, home);
    std::multiset<std::string> beforeBytes, afterBytes;
    for (auto &f : before)
        beforeBytes.insert(f.second);
    for (auto &f : after)
        afterBytes.insert(f.second);
    EXPECT_EQ(beforeBytes, afterBytes) << "a dry run changed something";
    EXPECT_FALSE(fs::exists(home.stateDir()));

    Result run = home.Sweep({"--apply"});
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(Subjects(server.maildir()),
              (std::multiset<std::string>{"keep this one", "ignore this one", "save this one",
                                          "retrieve this one", "noaction this one", "other mail"}));
    EXPECT_TRUE(SeenOnServer(server.maildir()).empty());
    // The copies are the messages as they were delivered, byte for byte but for the LF line
    // ends of a Maildir file, each under a new name of the Maildir kind (TIME.UNIQUE.HOST).
    auto saved = Files(copies);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.begin()->second, Lf(mail[2]));
    auto spam = Files(copies + "/.Spam");
    ASSERT_EQ(spam.size(), 1u);
    EXPECT_EQ(spam.begin()->second, Lf(mail[5]));
    const std::regex maildirName("new/[0-9]{10}\\.M[0-9]{6}P[0-9]+R[0-9a-f]{16}\\..+");
    EXPECT_TRUE(std::regex_match(saved.begin()->first, maildirName)) << saved.begin()->first;
    EXPECT_TRUE(std::regex_match(spam.begin()->first, maildirName)) << spam.begin()->first;
    // A Maildir reader gives them back whole: Dovecot serving the folders.
    std::system(("chown -R nobody:nogroup " + server.path() + "/home/copies").c_str());
    EXPECT_EQ(ImapMessages(server.get("IMAPS_PORT"), server.get("CAFILE"), "copies", "INBOX"),
              std::vector<std::string>{mail[2]});
    EXPECT_EQ(ImapMessages(server.get("IMAPS_PORT"), server.get("CAFILE"), "copies", "Spam"),
              std::vector<std::string>{mail[5]});
    // One bounce: to the envelope sender, from the null sender, none for list, automatic,
    // bulk or bounce mail.
    std::vector<std::string> bounces = Bounces(server);
    ASSERT_EQ(bounces.size(), 1u);
    EXPECT_EQ(bounces[0].compare(0, 54, "X-Envelope-From: <>\nX-Envelope-To: sender@example.com\n"),
              0)
        << bounces[0];
    EXPECT_NE(bounces[0].find("Status: 5.1.1"), std::string::npos);
    EXPECT_NE(bounces[0].find("Subject: bounce this one"), std::string::npos);
    EXPECT_NE(bounces[0].find("Auto-Submitted: auto-replied"), std::string::npos);
    // The log: one JSON line per message, with the rule that decided and what was done.
    std::string log = home.log();
    EXPECT_EQ(Count(log, "\n"), mail.size());
    EXPECT_NE(log.find("\"subject\":\"spam this one\",\"action\":129,\"actionHex\":\"0x00000081\","
                       "\"flags\":[\"delete\",\"spam-folder\"],\"actionText\":\"Delete + SPAM "
                       "folder\",\"decision\":\"rules\",\"rules\":[{\"list\":\"account\","
                       "\"index\":5}],\"operations\":[\"fetched "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"not returned: the message is Auto-Submitted\",\"deleted\""),
              std::string::npos);

    auto done = Everything(server, home);
    Result again = home.Sweep({"--apply"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find(", 0 new, applied"), std::string::npos) << again.err;
    EXPECT_EQ(Everything(server, home), done);
}

INSTANTIATE_TEST_SUITE_P(Protocols, SweepProtocol, ::testing::Values("imaps", "pop3s"),
                         [](const auto &info) { return info.param; });

class SweepKill : public ::testing::TestWithParam<std::string> {};

// kill -9 at every durable step of an --apply run, then a rerun. The steps are the flushes:
// SQLite flushes the state with fdatasync at each commit, a Maildir copy is flushed with fsync
// (file, then folder). Whatever the step, the message that is saved, kept in the SPAM folder,
// returned and deleted ends up stored once in each folder, returned at most once, and deleted;
// the others are left on the server.
TEST_P(SweepKill, AtEveryStepThenRerun)
{
    REQUIRE_ROOT();
    if (std::system("strace -qq -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
    MailServer server;
    ASSERT_TRUE(server.started());
    // The deletions of one batch: two messages that need only that, one after its copies.
    std::vector<std::string> mail = {Msg("keep me"), Msg("delete me"), Msg("everything at once"),
                                     Msg("delete me too"), Msg("other")};
    int bouncesMissed = 0;
    for (const char *call : {"fdatasync", "fsync"}) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(step));
            Home home;
            home.Configure(home.Account("box", server, GetParam()));
            std::system(("rm -rf " + server.maildir() + "/new/* " + server.maildir() + "/cur/* " +
                         server.smtpDir() + "/*")
                            .c_str());
            Deliver(server.maildir(), mail, call + std::to_string(step));
            std::string inject =
                std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(step);
            Result killed = home.Sweep({"--apply"}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                     std::string("trace=") + call, "-e", inject});
            if (!killed.killed) {
                ASSERT_EQ(killed.status, 0) << killed.err;
                EXPECT_GT(step, 4);  // the run has at least that many durable steps of each kind
                break;
            }
            Result rerun = home.Sweep({"--apply"});
            ASSERT_EQ(rerun.status, 0) << rerun.err;
            EXPECT_EQ(Subjects(server.maildir()), (std::multiset<std::string>{"keep me", "other"}));
            EXPECT_EQ(Subjects(home.file("mail/saved")),
                      (std::multiset<std::string>{"everything at once"}));
            EXPECT_EQ(Subjects(home.file("mail/spam")),
                      (std::multiset<std::string>{"everything at once"}));
            size_t bounces = Bounces(server).size();
            EXPECT_LE(bounces, 1u);
            if (bounces == 0) {
                // Only a run killed after recording the bounce as begun and before recording
                // it as sent: it may have gone out, so the rerun never sends one.
                EXPECT_NE(rerun.out.find("not returned again"), std::string::npos) << rerun.out;
                ++bouncesMissed;
            }
        }
    }
    EXPECT_LE(bouncesMissed, 1);
}

INSTANTIATE_TEST_SUITE_P(Protocols, SweepKill, ::testing::Values("imaps", "pop3s"),
                         [](const auto &info) { return info.param; });

// A run killed after it recorded its decision on a message and before it logged it; the list
// changes before the rerun. The rerun carries out the recorded word and logs what made it then
// (the rule of the first list), not what today's list would say; for a message whose state an
// older version wrote, which lacks it, the log says null.
TEST(Sweep, ARerunLogsTheRulesOfTheRecordedDecision)
{
    REQUIRE_ROOT();
    if (std::system("strace -qq -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
    MailServer server;
    ASSERT_TRUE(server.started());
    Deliver(server.maildir(), {Msg("save this one")});  // Save leaves it on the server
    const struct {
        bool older;  // the state as an older version wrote it
        const char *logged;
    } cases[] = {
        {false, "\"decision\":\"rules\",\"rules\":[{\"list\":\"account\",\"index\":2}],"},
        {true, "\"decision\":null,\"rules\":null,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        Home home;
        home.Configure(home.Account("box", server, "imaps"));
        // The first flush of a Maildir copy: the decision is recorded, the copy not yet made.
        Result killed =
            home.Sweep({"--apply"}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                     "-e", "inject=fsync:signal=SIGKILL:when=1"});
        ASSERT_TRUE(killed.killed) << killed.err;
        EXPECT_EQ(home.log(), "");
        if (c.older) {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open((home.stateDir() + "/box.sqlite3").c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "UPDATE messages SET how = NULL, rules = NULL", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        }
        WriteAll(home.file("filters.txt"), "All=0\r\n<3 3 8>:keep\r\n<3 3 40>:save\r\n");
        Result rerun = home.Sweep({"--apply"});
        ASSERT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_EQ(Subjects(home.file("mail/saved")), (std::multiset<std::string>{"save this one"}));
        std::string log = home.log();
        EXPECT_EQ(Count(log, "\n"), 1u) << log;
        EXPECT_NE(log.find("\"subject\":\"save this one\",\"action\":24,"), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// A lost connection in the middle: the sweep waits on an SMTP listener that never answers while
// Dovecot is killed (no QUIT: POP3 keeps its deletions) and started again; a second sweep of
// the account meanwhile is refused. The bounce's line says it is tried again and the status is
// not zero; the rerun deletes what was saved without saving it again, and returns the other
// message once.
TEST_P(SweepProtocol, ServerKilledMidSession)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    Deliver(server.maildir(), {Msg("save this one"), Msg("delete this one"), Msg("bounce it")});
    Home home;
    SilentListener silent(home.file("bouncing"));
    std::string conf = home.Account("box", server, GetParam(),
                                    "smtp = smtp://127.0.0.1:" + silent.port() + "\ntimeout = 2\n");
    home.Configure(conf);
    pid_t sweep = fork();
    if (sweep == 0) {
        Result r = home.Sweep({"--apply"});
        WriteAll(home.file("first.err"), r.err);
        _exit(r.status);
    }
    // The first sweep holds the account's lock while its bounce waits on the silent listener.
    for (int i = 0; i < 6000 && access(home.file("bouncing").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Result second = home.Sweep({"--apply"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another sweep is applying to this account"), std::string::npos)
        << second.err;
    EXPECT_TRUE(server.KillAndRestartDovecot());
    int st = 0;
    waitpid(sweep, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string err = ReadAll(home.file("first.err"));
    EXPECT_NE(err.find(": the bounce could not be sent: Timeout was reached; tried again by the "
                       "next sweep\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(Subjects(home.file("mail/saved")), (std::multiset<std::string>{"save this one"}));
    EXPECT_TRUE(Bounces(server).empty());
    // What was done is in the log, the message whose bounce waits too, and the refused second
    // sweep as an error line (POP3 also its QUIT to the killed server).
    std::string log = home.log();
    EXPECT_EQ(Count(log, "\"subject\":"), 3u) << log;
    EXPECT_GE(Count(log, "\"error\":\"another sweep is applying"), 1u) << log;
    EXPECT_NE(log.find("\"subject\":\"bounce it\",\"action\":33,\"actionHex\":\"0x00000021\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("tried again by the next sweep\",\"left on the server until the bounce "
                       "goes out\"]"),
              std::string::npos)
        << log;

    home.Configure(home.Account("box", server, GetParam()));
    Result rerun = home.Sweep({"--apply"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(Subjects(server.maildir()), (std::multiset<std::string>{"save this one"}));
    EXPECT_EQ(Subjects(home.file("mail/saved")), (std::multiset<std::string>{"save this one"}));
    EXPECT_EQ(Bounces(server).size(), 1u);
}

// Accounts that cannot be reached each give one line and change nothing on their server; the
// good account of the same run is swept; the exit status is not 0.
TEST(Sweep, FailingAccountsGiveOneLineEachAndOthersGoOn)
{
    REQUIRE_ROOT();
    // Dovecot delays every login from an address after a failed one: each wrong password goes
    // to a server of its own.
    MailServer server, wrongImap, wrongPop3, wrongName("DNS:mail.example.org");
    ASSERT_TRUE(server.started() && wrongImap.started() && wrongPop3.started() &&
                wrongName.started());
    Deliver(server.maildir(), {Msg("delete this one")});
    Deliver(wrongName.maildir(), {Msg("delete this one")});
    TempDir other;  // a certificate nobody trusts
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=x "
                           "-keyout " +
                           other.file("k") + " -out " + other.file("c") + " 2>/dev/null")
                              .c_str()),
              0);
    Home home;
    std::string conf;
    struct Case {
        const char *name, *scheme, *extra, *expect;
    };
    std::string untrusted = "cafile = " + other.file("c") + "\n";
    std::string dead = "url = imaps://127.0.0.1:1\n";
    std::string openNetrc = "netrc = " + home.file("open.netrc") + "\n";
    WriteAll(home.file("open.netrc"), "machine 127.0.0.1 login ann password secret\n");
    chmod(home.file("open.netrc").c_str(), 0644);
    SilentListener silent;
    std::string silentImap = "url = imaps://127.0.0.1:" + silent.port() + "\ntimeout = 1\n";
    std::string silentPop3 = "url = pop3s://127.0.0.1:" + silent.port() + "\ntimeout = 1\n";
    const Case cases[] = {
        {"imap-password", "imaps", "password-command = echo guess7\n", "login failed"},
        {"pop3-password", "pop3s", "password-command = echo guess7\n", "Login denied"},
        {"imap-untrusted", "imaps", untrusted.c_str(), "certificate is not trusted"},
        {"pop3-untrusted", "pop3s", untrusted.c_str(), "SSL"},
        {"no-password", "imap", "password-command = false\n", "password command failed"},
        {"open-netrc", "imap", openNetrc.c_str(), "may be read by other users"},
        {"nothing-listens", "imaps", dead.c_str(), "cannot connect"},
        {"imap-no-answer", "imaps", silentImap.c_str(), "the TLS handshake took longer than 1 s"},
        {"pop3-no-answer", "pop3s", silentPop3.c_str(), "Timeout was reached"},
    };
    for (const Case &c : cases)
        conf += home.Account(c.name,
                             c.name == cases[0].name   ? wrongImap
                             : c.name == cases[1].name ? wrongPop3
                                                       : server,
                             c.scheme, c.extra);
    conf += home.Account("imap-wrong-name", wrongName, "imaps");
    conf += home.Account("pop3-wrong-name", wrongName, "pop3s");
    conf += home.Account("good", server, "imap", "");
    home.Configure(conf);
    Result r = home.Sweep({"--apply"});
    EXPECT_EQ(r.status, 1);
    for (const Case &c : cases)
        EXPECT_NE(r.err.find(std::string("rulesift: account ") + c.name + ": "), std::string::npos)
            << c.name << "\n"
            << r.err;
    for (const Case &c : cases)
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.expect << "\n" << r.err;
    EXPECT_NE(r.err.find("account imap-wrong-name: the server's certificate is not trusted"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("account pop3-wrong-name: "), std::string::npos);
    EXPECT_EQ(Subjects(wrongName.maildir()), (std::multiset<std::string>{"delete this one"}));
    EXPECT_EQ(Count(r.err, "\n"), std::size(cases) + 3) << r.err;  // 8 failures, good's summary
    EXPECT_TRUE(Subjects(server.maildir()).empty()) << "the good account deleted its message";
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
    EXPECT_EQ(r.err.find("guess7"), std::string::npos);
    // Only the account that was reached has a state and a lock file.
    std::set<std::string> stateFiles;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(home.stateDir(), ec))
        stateFiles.insert(e.path().filename().string());
    EXPECT_EQ(stateFiles, (std::set<std::string>{"good.lock", "good.sqlite3"}));
}

// A state database that cannot be read (a page of its index overwritten) stops its account
// with one line naming the file, before anything is decided again: the messages it recorded
// are not shown, fetched or stored a second time, neither by --apply nor by a dry run.
TEST(Sweep, UnreadableStateStopsTheAccount)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    Deliver(server.maildir(), {Msg("retrieve this one"), Msg("save this one")});
    Home home;
    home.Configure(home.Account("box", server, "imaps"));
    ASSERT_EQ(home.Sweep({"--apply"}).status, 0);
    const std::string state = home.stateDir() + "/box.sqlite3";
    ASSERT_EQ(
        std::system(("/usr/bin/python3 -c '\n"
                     "import sqlite3, sys\n"
                     "db = sqlite3.connect(sys.argv[1])\n"
                     "size = db.execute(\"PRAGMA page_size\").fetchone()[0]\n"
                     "page = db.execute(\"SELECT rootpage FROM sqlite_master WHERE name =\"\n"
                     "                  \" \\\"sqlite_autoindex_messages_1\\\"\").fetchone()[0]\n"
                     "db.close()\n"
                     "with open(sys.argv[1], \"r+b\") as f:\n"
                     "    f.seek((page - 1) * size)\n"
                     "    f.write(b\"\\xff\" * size)\n"
                     "' " +
                     state)
                        .c_str()),
        0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--apply"}, {}}) {
        SCOPED_TRACE(args.empty() ? "dry run" : "--apply");
        Result r = home.Sweep(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "rulesift: account box: " + state +
                             ": the state cannot be read (database disk image is malformed); the "
                             "account is left alone until the file is mended or removed\n");
        EXPECT_EQ(Subjects(home.file("mail/saved")), (std::multiset<std::string>{"save this one"}));
        EXPECT_EQ(Count(home.log(), "\"uid\":"), 2u) << home.log();
    }
}

// The other ways: plain ports with STARTTLS, IMAP's MOVE instead of expunging, and bounces
// into an outbox Maildir when no SMTP URL is given (exactly once, like every copy).
TEST(Sweep, StartTlsMoveAndOutbox)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    Deliver(server.maildir(), {Msg("bounce this one"), Msg("delete this one"), Msg("keep this")});
    std::string trash = server.maildir() + "/.Trash";
    for (const char *sub : {"", "/new", "/cur", "/tmp"}) {
        mkdir((trash + sub).c_str(), 0700);
        chown((trash + sub).c_str(), 65534, 65534);
    }
    Home home;
    std::string noSmtp = "smtp = \noutbox = " + home.file("mail/outbox") + "\n";
    home.Configure(home.Account("pop3", server, "pop3", noSmtp) +
                   home.Account("imap", server, "imap", noSmtp + "move-to = Trash\n"));
    Result dry = home.Sweep({"pop3"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Count(dry.out, "    would: "), 3u);
    for (int run = 0; run < 2; ++run) {
        Result r = home.Sweep({"--apply", "imap"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Subjects(server.maildir()), (std::multiset<std::string>{"keep this"}));
        EXPECT_EQ(Subjects(trash),
                  (std::multiset<std::string>{"bounce this one", "delete this one"}));
        auto outbox = Files(home.file("mail/outbox"));
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_NE(outbox.begin()->second.find("To: <sender@example.com>\n"), std::string::npos);
        EXPECT_NE(outbox.begin()->second.find("Status: 5.1.1"), std::string::npos);
    }
    EXPECT_TRUE(Bounces(server).empty());
}

// A mailbox renumbered since the last sweep (a new UIDVALIDITY) is not acted on: its messages
// would all look new. Once the user removes the state, every message is new.
TEST(Sweep, RenumberedMailboxIsLeftAlone)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    Deliver(server.maildir(), {Msg("bounce this one"), Msg("keep this")});
    Home home;
    home.Configure(home.Account("box", server, "imaps"));
    ASSERT_EQ(home.Sweep({"--apply"}).status, 0);
    Deliver(server.maildir(), {Msg("bounce this too")});
    ASSERT_EQ(std::system(("doveadm -c " + server.path() + "/dovecot.conf mailbox update -u ann " +
                           "--uid-validity 7 INBOX")
                              .c_str()),
              0);
    Result refused = home.Sweep({"--apply"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("account box: the mailbox was renumbered"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(Bounces(server).size(), 1u);
    EXPECT_EQ(Subjects(server.maildir()),
              (std::multiset<std::string>{"keep this", "bounce this too"}));
    fs::remove_all(home.stateDir() + "/box.sqlite3");
    ASSERT_EQ(home.Sweep({"--apply"}).status, 0);
    EXPECT_EQ(Bounces(server).size(), 2u);
    EXPECT_EQ(Subjects(server.maildir()), (std::multiset<std::string>{"keep this"}));
}

// tests/sweep/hostile.py: a server of its own per case on free ports, over TLS with a
// certificate made for the run, each case playing a session that breaks in one way. Stopped
// when the object goes.
class HostileServer {
public:
    explicit HostileServer(const std::vector<std::string> &cases)
        : child_(Args(dir_.path(), cases), "ready\n")
    {
        std::istringstream lines(child_.said());
        for (std::string name, port; lines >> name && name != "ready" && lines >> port;)
            ports_[name] = port;
    }
    std::string port(const std::string &name) const
    {
        auto it = ports_.find(name);
        return it == ports_.end() ? "" : it->second;
    }
    std::string cafile() const { return dir_.file("cert.pem"); }
    // Every command line the sweep sent in that case.
    std::string commands(const std::string &name) const
    {
        std::string file = name;
        file[file.find(':')] = '-';
        return ReadAll(dir_.file(file + ".log"));
    }

private:
    static std::vector<std::string> Args(const std::string &dir,
                                         const std::vector<std::string> &cases)
    {
        std::vector<std::string> all = {SWEEP_DIR "/hostile.py", dir};
        all.insert(all.end(), cases.begin(), cases.end());
        return all;
    }
    TempDir dir_;  // before child_: the program writes below it
    PythonChild child_;
    std::map<std::string, std::string> ports_;
};

// The UIDs of an IMAP set ("1:3,7").
std::vector<std::string> Uids(const std::string &set)
{
    std::vector<std::string> out;
    std::istringstream parts(set);
    for (std::string part; std::getline(parts, part, ',');) {
        size_t colon = part.find(':');
        long first = std::stol(part.substr(0, colon));
        long last = colon == std::string::npos ? first : std::stol(part.substr(colon + 1));
        for (long u = first; u <= last; ++u)
            out.push_back(std::to_string(u));
    }
    return out;
}

// Servers that break the protocol, each with two messages that the list would save, store in
// the SPAM folder, return and delete. Whatever a case does, the sweep ends within its timeouts
// (2 s a step here), gives its account one line and a status of 1, and acts only on messages
// whose header it read whole: a deleted message has its whole copy in each folder. A case
// with "ok" is a server that is odd but within the protocol: both messages are handled.
TEST(Sweep, HostileServers)
{
    struct Case {
        const char *name, *expect;
        bool ok = false;
    };
    const Case cases[] = {
        {"pop3:greeting-never-ends", "Too large response headers"},
        {"pop3:long-line", "Too large response headers"},
        {"pop3:drip", "Timeout was reached"},
        {"pop3:no-uidl", "cannot open the mailbox: the server refused UIDL (-ERR unknown command)"},
        {"pop3:uidl-duplicates",
         "the server gave two messages the same UIDL same; nothing was done"},
        {"pop3:uidl-not-numeric", "the server sent a bad UIDL line"},
        {"pop3:uidl-huge-number", "the server sent a bad UIDL line"},
        {"pop3:uidl-number-twice", "the server sent a bad UIDL line"},
        {"pop3:list-closed", "cannot open the mailbox: the connection was lost"},
        {"pop3:list-drip",
         "cannot open the mailbox: the server sends too slowly (under 1024 bytes in 2 s)"},
        {"pop3:header-closed", "TOP failed: the connection was lost"},
        {"pop3:header-never-ends", "TOP failed: the server's answer is larger than 1 MiB"},
        {"pop3:header-nul", "UIDL second: the header holds a NUL byte; left undecided"},
        {"pop3:message-closed", "TOP failed: the connection was lost"},
        {"pop3:message-swapped", "for UIDL first a message that does not begin with its header"},
        {"pop3:top-whole", "", true},
        {"pop3:top-refused", "TOP failed: the server refused TOP (-ERR no such message)"},
        {"pop3:extra-answer", "TOP failed: the server sent an answer that was not asked for"},
        // The same where the server takes commands pipelined.
        {"pop3:pipelined-header-closed", "TOP failed: the connection was lost"},
        {"pop3:pipelined-header-never-ends",
         "TOP failed: the server's answer is larger than 1 MiB"},
        {"pop3:pipelined-header-nul", "UIDL second: the header holds a NUL byte; left undecided"},
        {"pop3:pipelined-top-refused", "TOP failed: the server refused TOP (-ERR no such message)"},
        {"pop3:pipelined-message-swapped",
         "for UIDL first a message that does not begin with its header"},
        {"pop3:pipelined-top-whole", "", true},
        {"imap:greeting-never-ends", "cannot connect: the server's answer is larger than 64 MiB"},
        {"imap:long-line", "", true},
        {"imap:drip", "cannot connect: the server sends too slowly (under 1024 bytes in 2 s)"},
        {"imap:login-echo",
         "login failed: login denied (server: you said LOGIN ann (the password))"},
        {"imap:no-uidvalidity", "the server gave no UIDVALIDITY for INBOX"},
        {"imap:no-uidplus", "the server has no UID EXPUNGE (UIDPLUS); not deleted"},
        {"imap:uid-duplicates", "the server gave two messages the same UID 5; nothing was done"},
        {"imap:uid-not-numeric", "FETCH (UID) failed: the server's answer could not be read"},
        {"imap:list-closed", "FETCH (UID) failed: the connection was lost"},
        {"imap:list-drip", "FETCH (UID) failed: the server sends too slowly"},
        {"imap:literal-huge", "UID FETCH failed: the server's answer is larger than 64 MiB"},
        {"imap:literal-closed", "UID FETCH failed: the connection was lost"},
        {"imap:header-nul", "UID 2: the header holds a NUL byte; left undecided"},
        {"imap:message-closed", "UID FETCH failed: the connection was lost"},
        {"imap:message-other-uid", "the server sent no message for UID 1"},
        {"imap:message-swapped", "for UID 1 a message that does not begin with its header"},
        {"imap:message-wrong-section", "the server sent no message for UID 1"},
        {"imap:exists-changes", "", true},
        {"imap:unasked-uid", "", true},
        {"imap:starttls-fine", "", true},
        {"imap:starttls-no-tls", "STARTTLS failed: the TLS handshake failed"},
        {"imap:starttls-injected",
         "STARTTLS failed: the server sent more after its answer, before TLS began"},
        {"imap:starttls-drip", "STARTTLS failed: the TLS handshake took longer than 2 s"},
        {"imap:drip-handshake", "cannot connect: the TLS handshake took longer than 2 s"},
        {"pop3:starttls-fine", "", true},
        {"pop3:starttls-no-tls", "cannot open the mailbox: SSL connect error"},
        {"pop3:starttls-injected", "cannot open the mailbox: Weird server reply"},
        {"pop3:starttls-drip", "cannot open the mailbox: Timeout was reached"},
        {"pop3:drip-handshake", "cannot open the mailbox: Timeout was reached"},
    };
    std::vector<std::string> names;
    for (const Case &c : cases)
        names.push_back(c.name);
    HostileServer server(names);
    std::vector<std::unique_ptr<Home>> homes;
    std::vector<std::future<Result>> runs;
    for (const Case &c : cases) {
        homes.emplace_back(new Home);
        Home &h = *homes.back();
        std::string name = c.name, account = name.substr(name.find(':') + 1);
        ASSERT_NE(server.port(name), "") << name;
        WriteAll(h.file("filters.txt"), kFilters);
        bool plain = account.compare(0, 9, "starttls-") == 0;
        h.Configure("[account " + account + "]\nurl = " + name.substr(0, 4) +
                    (plain ? "://" : "s://") + "127.0.0.1:" + server.port(name) +
                    "\nuser = ann\ncafile = " + server.cafile() +
                    "\nfilters = " + h.file("filters.txt") + "\nmaildir = " + h.file("mail/saved") +
                    "\nspam-maildir = " + h.file("mail/spam") +
                    "\noutbox = " + h.file("mail/outbox") + "\ntimeout = 2\n");
        runs.push_back(std::async(std::launch::async, [&h] { return h.Sweep({"--apply"}); }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string name = c.name, account = name.substr(name.find(':') + 1);
        Result r = runs[i].get();
        Home &h = *homes[i];
        EXPECT_FALSE(r.killed) << r.err;
        // Within the account's bounds: a step of 2 s, a TLS handshake of 2 s.
        EXPECT_LT(r.seconds, 12.0) << r.err;
        EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.err;
        // One line for the account, and nothing else (a summary line when it got to the end).
        std::string prefix = "rulesift: account " + account + ": ";
        size_t problems = 0;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
            problems += line.find(" new, applied in ") == std::string::npos;
        }
        EXPECT_EQ(problems, c.ok ? 0u : 1u) << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        for (const std::string &text : {r.out, r.err, h.log()})
            EXPECT_EQ(text.find("secret"), std::string::npos);
        // What was deleted (DELE n, UID STORE n) has its whole copy in each folder; what was
        // stored belongs to a message decided on a header read whole.
        std::string sent = server.commands(name);
        std::set<std::string> deleted, stored;
        std::istringstream cmds(sent);
        for (std::string line; std::getline(cmds, line);) {
            std::istringstream w(line);
            std::string a, b, n;
            w >> a >> b >> n;
            if (a == "DELE") {
                deleted.insert("everything " + b);
            } else if (b == "UID" && (n == "STORE" || n == "MOVE")) {
                std::string set;
                w >> set;
                for (const std::string &uid : Uids(set))
                    deleted.insert("everything " + uid);
            }
        }
        for (const char *folder : {"mail/saved", "mail/spam"})
            for (const auto &f : Files(h.file(folder))) {
                stored.insert(SubjectOf(f.second));
                EXPECT_NE(f.second.find("\nbody end\n"), std::string::npos) << f.second;
            }
        for (const std::string &d : deleted) {
            EXPECT_EQ(Subjects(h.file("mail/saved")).count(d), 1u) << d;
            EXPECT_EQ(Subjects(h.file("mail/spam")).count(d), 1u) << d;
        }
        if (c.ok)
            EXPECT_EQ(deleted, (std::set<std::string>{"everything 1", "everything 2"}));
        // One batch: one UID STORE (or MOVE) and one UID EXPUNGE for both.
        if (c.ok && name.compare(0, 5, "imap:") == 0) {
            EXPECT_EQ(Count(sent, " UID STORE 1:2 "), 1u) << sent;
            EXPECT_EQ(Count(sent, " UID EXPUNGE 1:2\r\n"), 1u) << sent;
        }
        // A POP3 client pipelines its commands only where the server offers it.
        if (name.compare(0, 5, "pop3:") == 0)
            EXPECT_EQ(sent.find("PIPELINED") != std::string::npos,
                      account.compare(0, 10, "pipelined-") == 0)
                << sent;
        // Nothing is written to a session whose TLS failed: not even LOGOUT or QUIT in plain.
        if (!c.ok && account.compare(0, 9, "starttls-") == 0) {
            std::string last = sent.substr(sent.rfind('\n', sent.size() - 2) + 1);
            EXPECT_TRUE(last.find("STARTTLS\r\n") != std::string::npos || last == "STLS\r\n")
                << sent;
        }
        // Message 2 is the one whose header the cases break. Without UIDPLUS both headers are
        // whole: both messages are stored before their batch's deletion fails.
        if (account == "no-uidplus")
            EXPECT_EQ(stored, (std::set<std::string>{"everything 1", "everything 2"}));
        for (const std::string &subject : stored)
            EXPECT_TRUE(subject == "everything 1" || c.ok || account == "no-uidplus") << subject;
    }
}

// SMTP relays that refuse a bounce or break TLS. A refusal's line names the server's reply (code
// and text) as it came, not libcurl's words for the failure; a STARTTLS or a handshake that
// fails or drips ends the bounce within the account's bounds (2 s a step here).
TEST(Sweep, HostileSmtpRelays)
{
    const struct Case {
        const char *name, *expect;
    } cases[] = {
        {"smtp:refuse-rcpt", "(server: 550 5.7.1 <x@example.com>: forged sender domain refused)"},
        {"smtp:later-rcpt", "(server: 451 4.3.0 try again later)"},
        {"smtp:refuse-data", "(server: 554 5.6.0 the message is refused)"},
        {"smtp:close-after-data", "the bounce could not be sent: "},
        {"smtp:starttls-no-tls", "the bounce could not be sent: SSL connect error"},
        {"smtp:starttls-injected", "the bounce could not be sent: Weird server reply"},
        {"smtp:starttls-drip", "the bounce could not be sent: Timeout was reached"},
        {"smtps:drip-handshake", "the bounce could not be sent: Timeout was reached"},
        {"smtp:drip", "the bounce could not be sent: Timeout was reached"},
        {"smtp:drip-after-data", "the bounce could not be sent: Timeout was reached"},
    };
    std::vector<std::string> names = {"imap:fine"};
    for (const Case &c : cases)
        names.push_back(c.name);
    HostileServer server(names);
    std::vector<std::unique_ptr<Home>> homes;
    std::vector<std::future<Result>> runs;
    for (const Case &c : cases) {
        homes.emplace_back(new Home);
        Home &h = *homes.back();
        WriteAll(h.file("filters.txt"), kFilters);
        h.Configure("[account box]\nurl = imaps://127.0.0.1:" + server.port("imap:fine") +
                    "\nuser = ann\ncafile = " + server.cafile() +
                    "\nfilters = " + h.file("filters.txt") + "\nmaildir = " + h.file("mail/saved") +
                    "\nspam-maildir = " + h.file("mail/spam") +
                    "\nsmtp = " + std::string(c.name).substr(0, std::string(c.name).find(':')) +
                    "://127.0.0.1:" + server.port(c.name) + "\ntimeout = 2\n");
        runs.push_back(std::async(std::launch::async, [&h] { return h.Sweep({"--apply"}); }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        Result r = runs[i].get();
        EXPECT_FALSE(r.killed);
        // Two bounces (one a message), each within 4 x timeout.
        EXPECT_LT(r.seconds, 20.0) << r.err;
        EXPECT_NE(r.err.find("rulesift: account box: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        if (std::string(c.name) == "smtp:close-after-data")
            EXPECT_EQ(r.err.find("(server:"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos);
    }
}

// A STARTTLS that fails (no TLS, a line injected after OK) ends only its own account, at once:
// the next account of the run is swept.
TEST(Sweep, FailedStartTlsGoesOnToTheNextAccount)
{
    HostileServer server({"imap:starttls-no-tls", "imap:starttls-injected", "imap:fine"});
    Home h;
    WriteAll(h.file("filters.txt"), "All=0\r\n");  // nothing to do with the messages
    std::string conf;
    for (const char *name : {"imap:starttls-no-tls", "imap:starttls-injected", "imap:fine"})
        conf += "[account " + std::string(name + 5) + "]\nurl = imap" +
                (std::string(name) == "imap:fine" ? "s" : "") +
                "://127.0.0.1:" + server.port(name) + "\nuser = ann\ncafile = " + server.cafile() +
                "\nfilters = " + h.file("filters.txt") + "\ntimeout = 2\n";
    h.Configure(conf);
    Result r = h.Sweep();
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.seconds, 6.0);
    EXPECT_NE(r.err.find("rulesift: account starttls-no-tls: STARTTLS failed: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rulesift: account starttls-injected: STARTTLS failed: the server sent "
                         "more after its answer"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rulesift: account fine: 2 messages, 2 new, dry run"), std::string::npos)
        << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 3u) << r.err;
}

// True once a process has ended (gone, or a zombie that nobody reaped yet).
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 1, 3, " Z ") == 0;
}

// A password command that does not end, or does not close its output, is stopped after the
// account's timeout with everything it started; the account gets one line and nothing it
// printed is used.
TEST(Sweep, PasswordCommandIsBounded)
{
    const struct Case {
        const char *name, *command;
    } cases[] = {
        {"never-ends", "echo $$ >PIDFILE; exec sleep 1000"},
        {"output-held-open", "echo secretpw; sh -c 'echo $$ >PIDFILE; exec sleep 1000' &"},
        {"output-closed-never-ends", "exec >&-; echo $$ >PIDFILE; exec sleep 1000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        WriteAll(h.file("filters.txt"), kFilters);
        std::string command = c.command;
        command.replace(command.find("PIDFILE"), 7, h.file("pid"));
        h.Configure("[account box]\nurl = imaps://127.0.0.1:1\nuser = ann\nfilters = " +
                    h.file("filters.txt") +
                    "\npassword-shell = yes\npassword-command = " + command + "\ntimeout = 1\n");
        Result r = h.Sweep({"--apply"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rulesift: account box: the password command did not finish within 1 s "
                         "(timeout); it was stopped\n");
        EXPECT_LT(r.seconds, 5.0);
        pid_t pid = std::atoi(ReadAll(h.file("pid")).c_str());
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 500 && !Ended(pid); ++i)  // its parent's end may still be reaped
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(Ended(pid)) << "the command's process was left running";
        if (!Ended(pid))
            kill(pid, SIGKILL);
    }
}

// A state database that another process holds locked is waited for a bounded time (SQLite's
// busy timeout, 10 s); then the account stops with one line and nothing is done on its server.
TEST(Sweep, StateHeldByAnotherProcess)
{
    HostileServer server({"imap:fine"});
    Home h;
    WriteAll(h.file("filters.txt"), kFilters);
    h.Configure("[account box]\nurl = imaps://127.0.0.1:" + server.port("imap:fine") +
                "\nuser = ann\ncafile = " + server.cafile() +
                "\nfilters = " + h.file("filters.txt") + "\noutbox = " + h.file("mail/outbox") +
                "\nmaildir = " + h.file("mail/saved") + "\nspam-maildir = " + h.file("mail/spam") +
                "\ntimeout = 2\n");
    ASSERT_EQ(h.Sweep({"--apply"}).status, 0);
    std::string before = server.commands("imap:fine");
    PythonChild holder(
        {"-c",
         "import sqlite3,sys,time\n"
         "db=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
         "db.execute('PRAGMA locking_mode=EXCLUSIVE')\ndb.execute('BEGIN EXCLUSIVE')\n"
         "print('locked',flush=True)\n"
         "time.sleep(600)\n",
         h.stateDir() + "/box.sqlite3"},
        "locked\n");
    ASSERT_EQ(holder.said(), "locked\n");
    Result r = h.Sweep({"--apply"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find("rulesift: account box: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    EXPECT_GT(r.seconds, 9.0);
    EXPECT_LT(r.seconds, 20.0);
    std::string after = server.commands("imap:fine").substr(before.size());
    EXPECT_EQ(after.find("STORE"), std::string::npos) << after;
}

// A long first line (an OAuth 2 access token of a few KiB) is taken whole; one that does not
// fit in 64 KiB is refused rather than cut.
TEST(Sweep, PasswordCommandLongLine)
{
    HostileServer server({"pop3:fine"});
    const struct Case {
        size_t length;
        const char *expect;  // "" : logged in with it
    } cases[] = {
        {9000, ""},
        {70000, "rulesift: account box: the password command's first line is longer than 64 KiB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        Home h;
        WriteAll(h.file("filters.txt"), "All=0\r\n");
        h.Configure(
            "[account box]\nurl = pop3s://127.0.0.1:" + server.port("pop3:fine") +
            "\nuser = ann\ncafile = " + server.cafile() + "\nfilters = " + h.file("filters.txt") +
            "\npassword-command = python3 -c \"print('t' * " + std::to_string(c.length) + ")\"\n");
        size_t before = server.commands("pop3:fine").size();
        Result r = h.Sweep();
        std::string sent = server.commands("pop3:fine").substr(before);
        if (*c.expect) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string(c.expect) + "\n");
            EXPECT_EQ(sent, "");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(sent.find("PASS " + std::string(c.length, 't') + "\r\n"), std::string::npos);
        }
    }
}

// The password in memory: a sweep stopped by SIGQUIT (ulimit -c unlimited) in the middle of a
// session leaves a core file only where it holds no password, and that core holds no copy of
// it. POP3 holds one for its whole session (libcurl keeps it), IMAP only until it logged in and
// opened the mailbox, in a sweep, in --check --connect and in a watch's session; a POP3 session
// that ended leaves none behind either.
TEST(Sweep, PasswordIsWipedAndNeverDumped)
{
    std::string pattern = ReadAll("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        GTEST_SKIP() << "core files are not written beside the process here: " << pattern;
    HostileServer server({"pop3:fine", "imap:hold-headers", "pop3:hold-headers", "imap:hold-select",
                          "imap:idle-then-hold"});
    const std::string password = "pw-9f4e2c71-only-here";
    const struct Case {
        std::vector<std::string> accounts;  // swept in this order; the last one holds
        const char *waitFor;                // the command the last one's server holds on
        bool dumped;
        std::vector<std::string> args = {};  // of the sweep
    } cases[] = {
        {{"pop3:fine", "imap:hold-headers"}, "UID FETCH", true},
        {{"pop3:hold-headers"}, "TOP", false},
        {{"imap:hold-select"}, "EXAMINE", false},
        {{"imap:hold-select"}, "EXAMINE", false, {"--check", "--connect"}},
        // A watch logging in again after its IDLE session was lost.
        {{"imap:idle-then-hold"}, "HELD", false, {"--watch", "1"}},
    };
    for (const Case &c : cases) {
        const std::string &held = c.accounts.back();
        SCOPED_TRACE(held + (c.args.empty() ? "" : " " + c.args[0]));
        Home h;
        WriteAll(h.file("filters.txt"), kFilters);
        std::string conf;
        for (const std::string &name : c.accounts)
            conf += "[account " + name.substr(0, 4) + "]\nurl = " + name.substr(0, 4) +
                    "s://127.0.0.1:" + server.port(name) +
                    "\nuser = ann\ncafile = " + server.cafile() +
                    "\nfilters = " + h.file("filters.txt") + "\n";
        h.Configure(conf);
        WriteAll(h.file(".netrc"), "machine 127.0.0.1 login ann password " + password + "\n");
        size_t before = server.commands(held).size();
        pid_t pid = fork();
        if (pid == 0) {
            freopen(h.file("out").c_str(), "w", stdout);
            freopen(h.file("err").c_str(), "w", stderr);
            chdir(h.path().c_str());
            struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_CORE, &unlimited);
            setenv("HOME", h.path().c_str(), 1);
            setenv("XDG_CONFIG_HOME", h.file("config").c_str(), 1);
            alarm(60);
            std::vector<std::string> all = {kTool, "sweep"};
            all.insert(all.end(), c.args.begin(), c.args.end());
            ExecArgs(all, 126);
        }
        for (int i = 0;
             i < 1000 && server.commands(held).find(c.waitFor, before) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(server.commands(held).find(c.waitFor, before), std::string::npos)
            << ReadAll(h.file("err"));
        kill(pid, SIGQUIT);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGQUIT) << st;
        EXPECT_EQ(WCOREDUMP(st) != 0, c.dumped);
        std::string core;
        for (const auto &e : fs::directory_iterator(h.path()))
            if (e.path().filename().string().compare(0, 4, "core") == 0)
                core = ReadAll(e.path().string());
        EXPECT_EQ(!core.empty(), c.dumped);
        EXPECT_EQ(Count(core, password), 0u) << "copies of the password in the core file";
    }
}

// Bounces through a relay that requires a login, as a provider's does (tests/sweep/smtpauth.py,
// aiosmtpd): AUTH as smtp-user after STARTTLS or over smtps, the certificate verified, the
// password from the netrc entry of the relay's host or from smtp-password-command. A refused
// login or an untrusted certificate is one line for the account; a relay that offers AUTH
// without TLS is never sent a password, whatever the netrc holds.
TEST(Sweep, BounceThroughARelayThatRequiresALogin)
{
    HostileServer mailbox({"imap:fine"});
    TempDir relayDir;
    const std::string password = "relay-pw-5c1e";
    const std::string token = "relay-token-77b0";
    PythonChild relay({SWEEP_DIR "/smtpauth.py", relayDir.path(), "bouncer", password, token},
                      "ready\n");
    std::map<std::string, std::string> port;
    std::istringstream said(relay.said());
    for (std::string name, p; said >> name && name != "ready" && said >> p;)
        port[name] = p;
    ASSERT_EQ(port.size(), 3u) << relay.said();
    // One file that trusts both the mailbox's and the relay's certificates.
    std::string both = relayDir.file("both.pem");
    WriteAll(both, ReadAll(mailbox.cafile()) + ReadAll(relayDir.file("cert.pem")));
    const struct Case {
        const char *name, *scheme, *relay, *extra;
        bool sent;
        const char *expect;
    } cases[] = {
        {"starttls-netrc", "smtp", "starttls", "smtp-user = bouncer\n", true, ""},
        {"smtps-command", "smtps", "smtps",
         "smtp-user = bouncer\nsmtp-password-command = echo relay-pw-5c1e\n", true, ""},
        {"wrong-password", "smtp", "starttls",
         "smtp-user = bouncer\nsmtp-password-command = echo guess\n", false,
         "the bounce could not be sent: the SMTP login was refused (server: 535"},
        {"untrusted", "smtps", "smtps", "smtp-user = bouncer\n", false,
         "the bounce could not be sent: SSL peer certificate"},
        {"plain-with-login", "smtp", "plain-auth", "smtp-user = bouncer\n", false,
         "the bounce could not be sent: "},
        {"plain-no-login", "smtp", "plain-auth", "", false, "(server: 530"},
        {"xoauth2", "smtp", "starttls",
         "smtp-user = bouncer\nauth = xoauth2\npassword-command = echo relay-token-77b0\n", true,
         ""},
        {"oauthbearer", "smtps", "smtps",
         "smtp-user = bouncer\nauth = xoauth2\npassword-command = echo relay-token-77b0\n", true,
         ""},
        {"expired-token", "smtp", "starttls",
         "smtp-user = bouncer\nauth = xoauth2\npassword-command = echo relay-token-0ld\n", false,
         "the bounce could not be sent: the SMTP login was refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        WriteAll(h.file("filters.txt"), kFilters);
        // untrusted: only the mailbox's certificate is trusted, not the relay's
        std::string cafile = std::string(c.name) == "untrusted" ? mailbox.cafile() : both;
        h.Configure("[account box]\nurl = imaps://127.0.0.1:" + mailbox.port("imap:fine") +
                    "\nuser = ann\ncafile = " + cafile + "\nfilters = " + h.file("filters.txt") +
                    "\nmaildir = " + h.file("mail/saved") +
                    "\nspam-maildir = " + h.file("mail/spam") + "\nsmtp = " + c.scheme +
                    "://127.0.0.1:" + port[c.relay] + "\ntimeout = 5\n" + c.extra);
        // The mailbox's entry, and the relay's login under the same host.
        WriteAll(h.file(".netrc"), "machine 127.0.0.1 login ann password secret\n"
                                   "machine 127.0.0.1 login bouncer password " +
                                       password + "\n");
        std::string dir = relayDir.file(c.relay);
        size_t before = fs::exists(dir) ? (size_t)std::distance(fs::directory_iterator(dir),
                                                                fs::directory_iterator())
                                        : 0;
        Result r = h.Sweep({"--apply"});
        size_t after = fs::exists(dir) ? (size_t)std::distance(fs::directory_iterator(dir),
                                                               fs::directory_iterator())
                                       : 0;
        EXPECT_FALSE(r.killed);
        if (c.sent) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(after - before, 2u) << "one bounce for each message";
            EXPECT_NE(ReadAll(dir + "/" + std::to_string(after)).find("X-Login: bouncer\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(after, before);
            EXPECT_NE(r.err.find("rulesift: account box: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        }
        for (const std::string &text : {r.out, r.err, h.log()}) {
            EXPECT_EQ(text.find(password), std::string::npos);
            EXPECT_EQ(text.find("secret"), std::string::npos);
            EXPECT_EQ(text.find("relay-token"), std::string::npos);
        }
    }
    // Nothing ever logged in without TLS; a refused login is tried once a sweep, not once a
    // bounce.
    std::string logins = ReadAll(relayDir.file("auth.log"));
    EXPECT_EQ(logins.find("plain-auth"), std::string::npos) << logins;
    EXPECT_EQ(logins, "starttls bouncer ok\nstarttls bouncer ok\nsmtps bouncer ok\n"
                      "smtps bouncer ok\nstarttls bouncer refused\n"
                      "starttls XOAUTH2 bouncer ok\nstarttls XOAUTH2 bouncer ok\n"
                      "smtps OAUTHBEARER bouncer ok\nsmtps OAUTHBEARER bouncer ok\n"
                      "starttls XOAUTH2 bouncer refused\n");
}

// auth = xoauth2: the password command gives an OAuth 2 access token, which Dovecot's oauth2
// passdb checks with an introspection endpoint of the test's own (tests/sweep/oauth.py). A good
// token logs in over IMAP and POP3 (by OAUTHBEARER, which Dovecot offers beside XOAUTH2; XOAUTH2
// alone is taken in BounceThroughARelayThatRequiresALogin); an expired one is one line for its
// account, answered at once; no token is ever shown or logged.
TEST(Sweep, OAuth2AccessTokens)
{
    REQUIRE_ROOT();
    const std::string token = "tok-good-2f9d71", expired = "tok-expired-8a3c05";
    PythonChild introspect({SWEEP_DIR "/oauth.py", "ann", token}, "\n");
    setenv("OAUTH2",
           ("http://127.0.0.1:" + introspect.said().substr(0, introspect.said().size() - 1) +
            "/introspect")
               .c_str(),
           1);
    MailServer server;
    unsetenv("OAUTH2");
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    Deliver(server.maildir(), {Msg("keep this one")});
    Home home;
    std::string conf;
    // The good ones first: Dovecot delays the logins from an address after a failed one.
    for (const std::string &t : {token, expired})
        for (const char *scheme : {"imaps", "pop3s"})
            conf +=
                home.Account(std::string(scheme).substr(0, 4) + (t == token ? "-good" : "-expired"),
                             server, scheme, "auth = xoauth2\npassword-command = echo " + t + "\n");
    home.Configure(conf);
    Result r = home.Sweep();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("rulesift: account imap-good: 1 message, 1 new, dry run"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rulesift: account pop3-good: 1 message, 1 new, dry run"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rulesift: account imap-expired: login failed: login denied"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rulesift: account pop3-expired: cannot open the mailbox: Login denied"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 4u) << r.err;
    EXPECT_EQ(Count(r.out, "\"keep this one\""), 2u) << r.out;
    for (const std::string &text : {r.out, r.err, home.log()}) {
        EXPECT_EQ(text.find(token), std::string::npos);
        EXPECT_EQ(text.find(expired), std::string::npos);
    }
    std::string dovecot = ReadAll(server.path() + "/dovecot.log");
    for (const char *service : {"imap-login", "pop3-login"})
        EXPECT_NE(
            dovecot.find(std::string(service) + ": Info: Login: user=<ann>, method=OAUTHBEARER"),
            std::string::npos)
            << dovecot;
}

// A configuration the sweep cannot use is one line naming the file, the line or the account and
// the problem, exit status 2, before any server is contacted.
TEST(Sweep, ConfigurationErrors)
{
    const char *account = "[account a]\nuser = ann\nfilters = f.txt\n";
    struct Case {
        std::string text, args, expect;
    } cases[] = {
        {"", "", "no [account NAME] section"},
        {"[account a]\nurl = imaps://h\nuser = ann\n", "", "account a: no list"},
        {std::string(account), "", "account a: no url"},
        {std::string(account) + "url = http://h\n", "", "unknown url scheme \"http\""},
        {std::string(account) + "url = imaps://ann:pw@h\n", "", "must not hold a user or password"},
        {std::string(account) + "url = imaps://h\npasword = x\n", "",
         ":5: unknown key \"pasword\""},
        {std::string(account) + "url = pop3s://h\nmove-to = Trash\n", "", "move-to is for IMAP"},
        {std::string(account) + "url = pop3s://h\nfolders = INBOX\n", "", "folders is for IMAP"},
        {std::string(account) + "url = imaps://h\nfolders = INBOX, Lists, inbox\n", "",
         ":5: folder inbox is named twice"},
        {std::string(account) + "url = imaps://h\nfolders = a, , b\n", "",
         ":5: a folder name is empty"},
        {std::string(account) + "url = imaps://h/Lists\nfolders = a\n", "",
         "named by folders = or in the url, not both"},
        {std::string(account) + "url = imaps://h/Entw%C3rfe\n", "", "bad mailbox in the url"},
        {std::string(account) + "url = imaps://h/a%0Db\n", "", "bad mailbox in the url"},
        {"[account a/b]\n", "", ":1: an account name is letters"},
        {"[account ..]\n", "", ":1: an account name is letters"},
        {std::string(account) + "url = imaps://h/IN\x1b[2JBOX\n", "", ":4: a control byte"},
        {std::string(account) + "url = imaps://h\nmove-to = Tr\rash\n", "", ":5: a control byte"},
        {std::string(account) + "url = imaps://h\ntimeout = 2O\n", "",
         ":5: timeout is a whole number of seconds from 1 to 3600"},
        {std::string(account) + "url = imaps://h\ntimeout = 30s\n", "", ":5: timeout is a whole"},
        {std::string(account) + "url = imaps://h\ntimeout = 3601\n", "", ":5: timeout is a whole"},
        {std::string(account) + "url = imaps://h:99x\n", "", "bad host or port in the url"},
        {std::string(account) + "url = imaps://h:65536\n", "", "bad host or port in the url"},
        {std::string(account) + "url = imaps://h:\n", "", "bad host or port in the url"},
        {std::string(account) + "url = imaps://h\nuser = bob # again\n", "",
         ":5: user is given twice in [account a] (lines 2 and 5)"},
        {std::string(account) + "url = \"imaps://h # x\n", "", ":4: a double quote is not closed"},
        {std::string(account) + "url = imaps://h\n", "b", "no account b in "},
        {std::string(account) + "url = imaps://h\n", "--watch 0", "--watch takes minutes"},
        {std::string(account) + "url = imaps://h\n", "writable", "may be changed by other users"},
    };
    for (const Case &c : cases) {
        Home home;
        WriteAll(home.file("config/rulesift/accounts.conf"), c.text);
        if (c.args == "writable")
            chmod(home.file("config/rulesift/accounts.conf").c_str(), 0666);
        std::vector<std::string> args;
        std::istringstream words(c.args);
        for (std::string w; words >> w;)
            if (w != "writable")
                args.push_back(w);
        Result r = home.Sweep(args);
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.expect << "\n" << r.err;
        EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Relays that fail bounces (tests/sweep/hostile.py): a permanent refusal, a temporary one, and
// one that takes the whole bounce and closes without its reply. A failed bounce is its message's
// problem only: the run goes on (the other message is deleted); the line and the log give the
// relay's reply. Refused for good: recorded, its message's other steps go on (deleted), never
// tried again. Taken whole without a reply: it may have been delivered, so never sent again.
// Refused for now: the message stays on the server and the next sweep tries again, until a
// relay takes it.
TEST(Sweep, AFailedBounceIsItsMessagesProblemOnly)
{
    REQUIRE_ROOT();
    const struct {
        const char *relay;
        int status;
        const char *line;
        bool stays;       // the returned message is still on the server after two sweeps
        size_t sessions;  // the relay's sessions over two sweeps
    } cases[] = {
        {"smtp:refuse-rcpt", 0,
         "the relay refused the bounce to sender@example.com for good (server: 550 5.7.1 "
         "<x@example.com>: forged sender domain refused); it is not tried again",
         false, 1},
        {"smtp:later-rcpt", 1, "(server: 451 4.3.0 try again later); tried again by the next sweep",
         true, 2},
        {"smtp:close-after-data", 0,
         "the relay took the whole bounce to sender@example.com but gave no reply (", false, 1},
    };
    std::vector<std::string> relays;
    for (const auto &c : cases)
        relays.push_back(c.relay);
    HostileServer relay(relays);
    MailServer server;
    ASSERT_TRUE(server.started());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relay);
        std::system(
            ("rm -rf " + server.maildir() + "/new/* " + server.maildir() + "/cur/*").c_str());
        Deliver(server.maildir(), {Msg("bounce this one"), Msg("delete this one")});
        Home home;
        home.Configure(
            home.Account("box", server, "imaps",
                         "smtp = smtp://127.0.0.1:" + relay.port(c.relay) + "\ntimeout = 2\n"));
        for (int run = 0; run < 2; ++run) {
            Result r = home.Sweep({"--apply"});
            SCOPED_TRACE(run);
            EXPECT_FALSE(r.killed);
            EXPECT_EQ(r.status, run == 0 || c.stays ? c.status : 0) << r.err;
            if (run == 0 || c.stays) {
                EXPECT_NE(r.err.find("rulesift: account box: UID "), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
            }
            EXPECT_EQ(Subjects(server.maildir()),
                      c.stays ? std::multiset<std::string>{"bounce this one"}
                              : std::multiset<std::string>{});
        }
        std::string sent = relay.commands(c.relay);
        EXPECT_EQ(Count(sent, "EHLO "), c.sessions) << sent;
        EXPECT_LE(Count(sent, "DATA\r\n"), 1u) << "a bounce went out twice";
        EXPECT_NE(home.log().find(c.line), std::string::npos) << home.log();
        if (c.stays) {
            // A relay that takes it: the bounce goes out once and the message is deleted.
            home.Configure(home.Account("box", server, "imaps"));
            Result r = home.Sweep({"--apply"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(Subjects(server.maildir()).empty());
            EXPECT_EQ(Bounces(server).size(), 1u);
        }
    }
}

// A relay that cannot be reached (it never answers) is waited for once in a sweep: the later
// bounces of the run are not tried, each message stays on the server with a line saying so,
// and the next sweep tries again.
TEST(Sweep, AnUnreachedRelayIsWaitedForOnce)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    Deliver(server.maildir(),
            {Msg("bounce first"), Msg("bounce second"), Msg("bounce third"), Msg("delete this")});
    Home home;
    SilentListener silent(home.file("accepted"));
    home.Configure(home.Account("box", server, "imaps",
                                "smtp = smtp://127.0.0.1:" + silent.port() + "\ntimeout = 1\n"));
    Result r = home.Sweep({"--apply"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(ReadAll(home.file("accepted")), "\n"), 1u);
    EXPECT_EQ(Count(r.err, "; tried again by the next sweep\n"), 3u) << r.err;
    EXPECT_EQ(Count(r.err, ": the bounce is not tried: the relay failed an earlier one (the bounce "
                           "could not be sent: "),
              2u)
        << r.err;
    EXPECT_EQ(Subjects(server.maildir()),
              (std::multiset<std::string>{"bounce first", "bounce second", "bounce third"}));
    home.Configure(home.Account("box", server, "imaps"));
    ASSERT_EQ(home.Sweep({"--apply"}).status, 0);
    EXPECT_TRUE(Subjects(server.maildir()).empty());
    EXPECT_EQ(Bounces(server).size(), 3u);
}

// A rule that uses ${LOGIN} or ${ADDRESS} in an account that gives it no value gets the
// warning that check gives, before the server is contacted (here none answers).
TEST(Sweep, WarnsOfAVariableWithoutValue)
{
    const struct {
        const char *keys, *rule, *warning;
    } cases[] = {
        {"", "<2 1 21>:${LOGIN}\n", "a rule uses ${LOGIN} but no login = gives it a value"},
        {"login = ann\n", "<2 1 21>:@${ADDRESS}\n",
         "a rule uses ${ADDRESS} but no address = gives it a value"},
        {"login = ann\naddress = ann@example.org\n", "<2 1 21>:${LOGIN} ${ADDRESS}\n", ""},
        {"", "<2 1 21>:plain\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        Home home;
        WriteAll(home.file("filters.txt"), std::string("All=0\n") + c.rule);
        WriteAll(home.file("config/rulesift/accounts.conf"),
                 "[account a]\nurl = imaps://127.0.0.1:1\nuser = ann\npassword-command = echo x\n"
                 "filters = " +
                     home.file("filters.txt") + "\n" + c.keys);
        Result r = home.Sweep();
        EXPECT_EQ(r.status, 1);
        std::string line = std::string("rulesift: account a: warning: ") + c.warning;
        EXPECT_EQ(Count(r.err, "warning"), *c.warning ? 1u : 0u) << r.err;
        if (*c.warning)
            EXPECT_NE(r.err.find(line + ": it stands for an empty text\n"), std::string::npos)
                << r.err;
        EXPECT_NE(r.err.find("rulesift: account a: cannot connect"), std::string::npos) << r.err;
    }
}

// A mailbox of 10,000 messages (files written directly): a dry run over each protocol lists
// them all; an --apply run over IMAP records them, and the next sweep has nothing new.
TEST(Sweep, TenThousandMessages)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    const int n = 10000;
    for (int i = 0; i < n; ++i) {
        std::string name = server.maildir() + "/new/" + std::to_string(1700000000 + i) + ".M" +
                           std::to_string(i) + ".bulk";
        WriteAll(name, Msg("other message " + std::to_string(i)));
    }
    std::system(("chown -R nobody:nogroup " + server.maildir()).c_str());
    Home home;
    home.Configure(home.Account("imap", server, "imaps") + home.Account("pop3", server, "pop3s"));
    Result dry = home.Sweep();
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Count(dry.out, "\"other message "), 2u * n);
    EXPECT_NE(dry.out.find("imap UID 10000: \"other message 9999\" -> 0x00000000 None"),
              std::string::npos);
    Result run = home.Sweep({"--apply", "imap"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(home.log(), "\n"), (size_t)n);
    Result again = home.Sweep({"--apply", "imap"});
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("10000 messages, 0 new"), std::string::npos) << again.err;
    EXPECT_EQ(Subjects(server.maildir()).size(), (size_t)n);
    EXPECT_TRUE(SeenOnServer(server.maildir()).empty());
}

// A mailbox larger than one listing FETCH (100,000 messages): every message is listed and
// decided once, the first and the last of each FETCH too.
TEST(Sweep, ImapListsALargeMailboxInParts)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    const int n = 100001;
    for (int i = 0; i < n; ++i)
        WriteAll(server.maildir() + "/new/" + std::to_string(1700000000 + i) + ".M" +
                     std::to_string(i) + ".large",
                 "Subject: m" + std::to_string(i) + "\r\n\r\n");
    std::system(("chown -R nobody:nogroup " + server.maildir()).c_str());
    Home home;
    home.Configure(home.Account("imap", server, "imaps", "timeout = 120\n"));
    Result dry = home.Sweep();
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Count(dry.out, " -> "), (size_t)n);
    for (int i : {0, 99999, 100000})
        EXPECT_EQ(Count(dry.out, "\"m" + std::to_string(i) + "\" -> "), 1u) << i;
}

// A POP3 --apply over more batches than one deletion round (6 batches of 1000 headers, the
// deletions going out after the fifth): the headers of each next batch are asked for while the
// one before is handled, and the copies and the deletions in between read those answers first.
// Every message is decided on its own header: exactly the saved ones are stored, exactly the
// deleted ones are gone.
TEST(Sweep, Pop3ApplyAcrossBatchesReadAhead)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started());
    const int n = 6000;
    std::multiset<std::string> kept, saved;
    std::vector<std::string> mail;
    for (int i = 0; i < n; ++i) {
        std::string subject = (i % 250 == 7   ? "save "
                               : i % 250 == 8 ? "delete "
                                              : "other ") +
                              std::to_string(i);
        mail.push_back(Msg(subject));
        if (subject[0] != 'd')
            kept.insert(subject);
        if (subject[0] == 's')
            saved.insert(subject);
    }
    Deliver(server.maildir(), mail);
    Home home;
    home.Configure(home.Account("box", server, "pop3s"));
    Result run = home.Sweep({"--apply"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Subjects(server.maildir()), kept);
    EXPECT_EQ(Subjects(home.file("mail/saved")), saved);
    EXPECT_EQ(Count(home.log(), "\n"), (size_t)n);
    EXPECT_EQ(Count(run.out, "    done: deleted\n"), 24u);
    Result again = home.Sweep({"--apply"});
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(Subjects(server.maildir()), kept);
}

// rulesift runs rulesift-sweep only from the fixed places next to its own real path: beside it,
// or in ../libexec/rulesift. Run here through a symbolic link whose folder, like PATH, holds a
// decoy of that name, which must never run.
TEST(Sweep, ProgramFoundOnlyNextToTheRealTool)
{
    TempDir t;
    for (const char *d : {"prefix/bin", "prefix/libexec/rulesift", "link", "path"})
        fs::create_directories(t.file(d));
    fs::copy_file(kTool, t.file("prefix/bin/rulesift"));
    fs::create_symlink(t.file("prefix/bin/rulesift"), t.file("link/rulesift"));
    const std::string decoy = "#!/bin/sh\ntouch " + t.file("decoy-ran") + "\n";
    for (const char *d : {"link", "path"}) {
        WriteAll(t.file(std::string(d) + "/rulesift-sweep"), decoy);
        chmod(t.file(std::string(d) + "/rulesift-sweep").c_str(), 0755);
    }
    std::string libexec = t.file("prefix/libexec/rulesift/rulesift-sweep");
    struct Case {
        const char *step;  // what is installed in libexec
        int status;
        std::string out, err;
    } cases[] = {
        {"none", 2, "",
         "rulesift: the sweep is not installed: no rulesift-sweep in " + t.file("prefix/bin") +
             " or " + t.file("prefix/libexec/rulesift") + "\n"},
        {"not executable", 2, "",
         "rulesift: the sweep cannot be started: " + libexec + ": Permission denied\n"},
        {"installed", 0, "usage: rulesift sweep [--apply]", ""},
    };
    const char *oldPath = std::getenv("PATH");
    std::string path = t.file("path") + ":" + (oldPath ? oldPath : "/usr/bin:/bin");
    for (const Case &c : cases) {
        if (std::string(c.step) == "not executable") {
            fs::copy_file(kSweepProgram, libexec);
            chmod(libexec.c_str(), 0644);
        } else if (std::string(c.step) == "installed") {
            chmod(libexec.c_str(), 0755);
        }
        setenv("PATH", path.c_str(), 1);
        Result r = RunTool(t.path(), {"sweep", "--help"}, {}, t.file("link/rulesift"));
        if (oldPath)
            setenv("PATH", oldPath, 1);
        EXPECT_EQ(r.status, c.status) << c.step;
        EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << c.step << "\n" << r.out;
        EXPECT_EQ(r.err, c.err) << c.step;
        EXPECT_FALSE(fs::exists(t.file("decoy-ran"))) << c.step;
    }
}

// The sweep program takes the process of rulesift over: the same process runs it, a signal ends
// it as it ends rulesift, and the guards of the standard streams hold there too.
TEST(Sweep, RunsInPlaceOfTheTool)
{
    Home home;
    EXPECT_EQ(std::system((kTool + " sweep --help >&- 2>" + home.file("err")).c_str()) >> 8, 2);
    EXPECT_EQ(ReadAll(home.file("err")),
              "rulesift: standard output could not be written (it is closed)\n");

    // An account no server answers, swept every minute: the sweep waits between its rounds.
    WriteAll(home.file("config/rulesift/accounts.conf"),
             "[account a]\nurl = imaps://127.0.0.1:1\nuser = ann\nfilters = " +
                 home.file("filters.txt") + "\n");
    WriteAll(home.file("filters.txt"), kFilters);
    pid_t pid = fork();
    if (pid == 0) {
        BecomeHomeUser(home.path());
        alarm(60);
        ExecArgs({kTool, "sweep", "--watch", "1"}, 126);
    }
    std::string running;
    for (int i = 0; i < 1000 && running != fs::canonical(kSweepProgram).string(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ec;
        running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    }
    EXPECT_EQ(running, fs::canonical(kSweepProgram).string());
    // Once it has swept (and said that the account failed), it waits for its next round:
    // SIGTERM ends it there, with 128 + 15 as a shell would report it.
    for (int i = 0; i < 1000 && ReadAll(home.file("err")).find("account a: ") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
}

}  // namespace
