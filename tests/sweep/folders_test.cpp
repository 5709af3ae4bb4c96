// Accounts of several mailboxes against a real Dovecot: `folders =` with names as users write
// them (non-ASCII names sent in modified UTF-7), a state of its own for each mailbox, move-to
// with such a name, and a mailbox named in the url with %XX escapes. Dovecot keeps a folder of
// its Maildir as the directory ".NAME", NAME in modified UTF-7.
#include "fixture.h"

#include <gtest/gtest.h>

namespace {

// Makes a folder of the server's Maildir (owned by the mail user) and delivers into it.
std::string Folder(const MailServer &s, const std::string &onDisk,
                   const std::vector<std::string> &messages = {})
{
    std::string dir = s.maildir() + "/." + onDisk;
    for (const char *sub : {"", "/new", "/cur", "/tmp"}) {
        fs::create_directories(dir + sub);
        chown((dir + sub).c_str(), 65534, 65534);
    }
    Deliver(dir, messages);
    return dir;
}

TEST(SweepFolders, EachFolderSweptWithAStateOfItsOwn)
{
    REQUIRE_ROOT();
    MailServer server;
    ASSERT_TRUE(server.started()) << ReadAll(server.path() + "/start.log");
    Deliver(server.maildir(), {Msg("delete this one")});
    std::string lists = Folder(server, "Lists.work", {Msg("save this one")});
    std::string drafts = Folder(server, "Entw&APw-rfe", {Msg("spam this one")});
    std::string trash = Folder(server, "Gel&APY-scht");
    Home home;
    home.Configure(home.Account("box", server, "imaps",
                                "folders = INBOX, Lists.work, Entwürfe\nmove-to = Gelöscht\n"));
    Result r = home.Sweep({"--apply"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("box INBOX: UID 1: \"delete this one\" -> 0x00000001 Delete\n"
                         "    done: moved to Gelöscht"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("box Entwürfe: UID 1: \"spam this one\""), std::string::npos) << r.out;
    // (Delete with the SPAM folder bit deletes too: moved, as move-to says.)
    EXPECT_EQ(Subjects(trash), (std::multiset<std::string>{"delete this one", "spam this one"}));
    EXPECT_EQ(Subjects(server.maildir()), (std::multiset<std::string>{}));
    EXPECT_EQ(Subjects(home.file("mail/saved")), (std::multiset<std::string>{"save this one"}));
    EXPECT_EQ(Subjects(home.file("mail/spam")), (std::multiset<std::string>{"spam this one"}));
    EXPECT_NE(home.log().find("\"account\":\"box\",\"folder\":\"Lists.work\",\"uid\":1,"),
              std::string::npos)
        << home.log();
    for (const char *state : {"box.sqlite3", "box@Lists.work.sqlite3", "box@Entw_c3_bcrfe.sqlite3"})
        EXPECT_TRUE(fs::exists(home.stateDir() + "/" + state)) << state;
    // A second sweep finds nothing new in any of them; one new message in one is found there.
    WriteAll(lists + "/new/1800000000.M9.fixture", Msg("keep this one"));
    WriteAll(drafts + "/new/1800000000.M9.fixture", Msg("ignore this one"));
    Result again = home.Sweep({"--apply"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Count(again.out, "\"keep this one\""), 1u) << again.out;
    EXPECT_EQ(Count(again.out, " -> "), 2u) << again.out;
    // INBOX is INBOX in any letter case: named "inbox" it keeps its state, and nothing is new.
    Deliver(server.maildir(), {Msg("keep this one")});
    ASSERT_EQ(home.Sweep({"--apply"}).status, 0);
    home.Configure(home.Account("box", server, "imaps", "folders = inbox\n"));
    Result lower = home.Sweep();
    ASSERT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(Count(lower.out, " -> "), 0u) << lower.out;

    // One mailbox named in the url, its name %XX-escaped UTF-8.
    Home other;
    other.Configure("[account drafts]\nurl = imaps://127.0.0.1:" + server.get("IMAPS_PORT") +
                    "/Entw%C3%BCrfe\nuser = ann\ncafile = " + server.get("CAFILE") +
                    "\nfilters = " + home.file("filters.txt") + "\n");
    Result one = other.Sweep();
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("drafts UID 2: \"ignore this one\""), std::string::npos) << one.out;
}

}  // namespace
