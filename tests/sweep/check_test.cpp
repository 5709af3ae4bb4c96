// `rulesift sweep --check`: every problem of a configuration named with its line, each account's
// lists and password source tried, with --connect a read-only login to a real Dovecot; nothing
// recorded anywhere. The shipped sample configuration reads without a problem of its own.
#include "fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(SweepCheck, NamesEveryProblemAndWritesNothing)
{
    Home home;
    WriteAll(home.file("filters.txt"), "All=0\r\n");
    home.Configure("[account a]\n"
                   "url = imaps://127.0.0.1:1\n"
                   "user = ann\n"
                   "colour = blue\n"
                   "timeout = 2O\n"
                   "filters = " +
                   home.file("filters.txt") +
                   "\n"
                   "[account b]\n"
                   "url = imaps://127.0.0.1:1\n"
                   "user = ann\n"
                   "filters = " +
                   home.file("missing.txt") + "\n");
    Result r = home.Sweep({"--check"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("accounts.conf:4: unknown key \"colour\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("accounts.conf:5: timeout is a whole number"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("account b: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("account a: its lists read, its password found"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(home.stateDir()));
    EXPECT_FALSE(fs::exists(home.file("config/rulesift/sweep.log")));
    // The options that sweep go with --check no more than --connect without it.
    EXPECT_EQ(home.Sweep({"--check", "--apply"}).status, 2);
    EXPECT_EQ(home.Sweep({"--connect"}).status, 2);
}

TEST(SweepCheck, ConnectLogsInReadOnlyAndNamesARefusedLogin)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    Deliver(server.maildir(), {Msg("delete this one"), Msg("save this one")});
    Home home;
    home.Configure(home.Account("imap", server, "imaps") + home.Account("pop", server, "pop3s") +
                   home.Account("wrong", server, "imaps", "password-command = echo nope\n"));
    Result r = home.Sweep({"--check", "--connect"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("account imap: logged in to 127.0.0.1, 2 messages in INBOX"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("account pop: logged in to 127.0.0.1, 2 messages"), std::string::npos)
        << r.out;
    EXPECT_EQ(Count(r.err, "rulesift: account wrong: login failed"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
    EXPECT_EQ(Subjects(server.maildir()),
              (std::multiset<std::string>{"delete this one", "save this one"}));
    EXPECT_TRUE(SeenOnServer(server.maildir()).empty());
    EXPECT_FALSE(fs::exists(home.stateDir()));
    // Without --connect no server is asked: the same accounts are fine as far as can be seen.
    Result quiet = home.Sweep({"--check", "imap", "pop"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(Count(quiet.out, ": its lists read, its password found\n"), 2u) << quiet.out;
}

// The sample that the package ships reads without a problem of its own: only what it cannot
// know (its lists, its password command) is named.
TEST(SweepCheck, TheShippedSampleReads)
{
    Home home;
    std::string sample = ReadAll(SWEEP_DIR "/../../examples/accounts.conf");
    ASSERT_FALSE(sample.empty());
    home.Configure(sample);
    Result r = home.Sweep({"--check"});
    EXPECT_EQ(r.err.find("accounts.conf:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("account work: "), std::string::npos) << r.err;
}

}  // namespace

// --recheck previews changed rules on mail already swept: every message decided again by
// today's lists, what was recorded named where it differs, nothing recorded or done. --quiet
// keeps only the messages something is done to; --verbose adds the session's steps.
TEST(SweepRecheck, PreviewsChangedRulesOnMailAlreadySweptAndChangesNothing)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    Deliver(server.maildir(), {Msg("keep this one"), Msg("save this one"), Msg("other mail")});
    Home home;
    home.Configure(home.Account("box", server, "imaps"));
    Result applied = home.Sweep({"--apply"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(Count(home.Sweep().err, "0 new"), 1u);  // nothing is left to decide

    // Today "keep" deletes.
    std::string filters = ReadAll(home.file("filters.txt"));
    filters.replace(filters.find("<3 3 8>:keep"), 12, "<3 3 1>:keep");
    WriteAll(home.file("filters.txt"), filters);
    std::string state = ReadAll(home.stateDir() + "/box.sqlite3");
    auto server_before = Files(server.maildir());
    Result r = home.Sweep({"--recheck"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"keep this one\" -> 0x00000001 Delete\n    recorded: 0x00000008 Show "
                         "(an earlier sweep decided so; today's lists decide otherwise)\n"
                         "    would: delete"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Count(r.out, "    recorded: "), 1u) << r.out;
    EXPECT_NE(r.err.find("3 messages, 3 decided again, dry run"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(home.stateDir() + "/box.sqlite3"), state);
    EXPECT_EQ(Subjects(server.maildir()),
              (std::multiset<std::string>{"keep this one", "save this one", "other mail"}));

    Result quiet = home.Sweep({"--recheck", "--quiet"});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out.find("other mail"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("keep this one"), std::string::npos) << quiet.out;
    Result verbose = home.Sweep({"--recheck", "--verbose"});
    EXPECT_NE(verbose.err.find("rulesift: account box: connecting to 127.0.0.1:"),
              std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("INBOX opened read-only: 3 messages"), std::string::npos)
        << verbose.err;
    EXPECT_EQ(home.Sweep({"--recheck", "--apply"}).status, 2);
}

// --debug: every command and answer of each session, the login's secrets as "(hidden)", over
// IMAP (TLS and STARTTLS), POP3 and the SMTP session of a bounce.
TEST(SweepDebug, TracesEverySessionAndHidesTheLogin)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    Deliver(server.maildir(), {Msg("bounce this one")});
    Home home;
    home.Configure(home.Account("tls", server, "imaps") + home.Account("starttls", server, "imap") +
                   home.Account("pop", server, "pop3s"));
    Result r = home.Sweep({"--debug", "--apply", "tls"});
    ASSERT_EQ(r.status, 0) << r.err;
    Result rest = home.Sweep({"--debug", "starttls", "pop"});
    ASSERT_EQ(rest.status, 0) << rest.err;
    std::string all = r.err + rest.err;
    EXPECT_EQ(all.find("secret"), std::string::npos) << all;
    for (const char *line : {
             "rulesift: account tls: C: (hidden)\n",  // LOGIN, private to libetpan
             " UID FETCH 1 (UID BODY.PEEK[HEADER])\n",
             "rulesift: account tls: S: Subject: bounce this one\n",
             "rulesift: account tls: C: MAIL FROM:<>",  // the bounce
             "rulesift: account starttls: C: 1 STARTTLS\n",
             "rulesift: account pop: C: AUTH PLAIN (hidden)\n",  // its initial response
         })
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}
