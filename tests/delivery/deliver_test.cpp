// `rulesift deliver` as a real Postfix runs it: through a pipe transport (as the user nobody,
// one recipient a call) for mail sent over SMTP, each test with a Postfix of its own. What it
// promises is read from Postfix's log and queue and from the Maildirs: every word carried out,
// every fault a retry (the message still queued, delivered once the fault is mended), a kill at
// any flush leaving the message queued or whole in its Maildir. A few cases run it directly.
#include "postfix_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kTool = RULESIFT_TOOL;

// The recipients' lists: one rule per Subject beginning (Subject begins with TEXT), and one
// that uses ${LOGIN}. bob's list is empty; the global list is consulted for both.
const char kAnnList[] = "All=0\r\n"
                        "<3 3 10>:save\r\n"
                        "<3 3 1>:delete\r\n"
                        "<3 3 81>:spam\r\n"
                        "<3 3 181>:nospam\r\n"
                        "<3 3 20>:return\r\n"
                        "<3 3 31>:return-saved\r\n"
                        "<3 3 b1>:everything\r\n"
                        "<3 3 8>:show\r\n"
                        "<3 3 80000000>:noaction\r\n"
                        "<3 1 10>:for ${LOGIN}\r\n";
const char kBobList[] = "All=0\r\n";
const char kGlobalList[] = "All=0\r\n<3 3 1>:global\r\n";

// The folder of the recipients' lists and Maildirs, open to the user nobody whom Postfix runs
// deliver as: lists/USER.txt, lists/global.txt, mail/USER/{Maildir,saved,spam}.
class Site {
public:
    Site()
    {
        fs::create_directories(dir_.file("lists"));
        fs::create_directories(dir_.file("mail"));
        chmod(dir_.path().c_str(), 0755);
        chown(dir_.file("mail").c_str(), 65534, 65534);
        WriteAll(dir_.file("lists/ann.txt"), kAnnList);
        WriteAll(dir_.file("lists/bob.txt"), kBobList);
        WriteAll(dir_.file("lists/global.txt"), kGlobalList);
    }
    ~Site() { umount2(dir_.file("full").c_str(), MNT_DETACH); }  // where a test mounted one
    std::string file(const std::string &n) const { return dir_.file(n); }
    std::string path() const { return dir_.path(); }
    // deliver's arguments for this site, without the recipient.
    std::string Args(const std::string &more = "") const
    {
        return "deliver --filters " + file("lists/%u.txt") + " --global " +
               file("lists/global.txt") + " --maildir " + file("mail/%u/Maildir") +
               " --save-maildir " + file("mail/%u/saved") + " --spam-maildir " +
               file("mail/%u/spam") + " --header" + (more.empty() ? "" : " " + more);
    }
    std::string Command(const std::string &more = "") const { return kTool + " " + Args(more); }
    std::string maildir(const std::string &user, const std::string &which = "Maildir") const
    {
        return file("mail/" + user + "/" + which);
    }

private:
    TempDir dir_;
};

PostfixOptions Through(const std::string &command)
{
    PostfixOptions o;
    o.users = {"ann", "bob"};
    o.pipe = command;
    return o;
}

// A message with this Subject and a body long enough that a part of it shows.
std::string Msg(const std::string &subject, const std::string &more = "")
{
    std::string m =
        "From: Sender <sender@example.test>\r\nTo: ann@example.test\r\nSubject: " + subject +
        "\r\n" + more + "\r\n";
    for (int i = 0; i < 2000; ++i)
        m += "line " + std::to_string(i) + " of the body\r\n";
    return m + "the end\r\n";
}

// The body as stored: LF line ends.
std::string StoredBody()
{
    std::string b;
    for (int i = 0; i < 2000; ++i)
        b += "line " + std::to_string(i) + " of the body\n";
    return b + "the end\n";
}

// The Subject of a stored message.
std::string SubjectOf(const std::string &m)
{
    size_t a = m.find("\nSubject: ");
    return a == std::string::npos ? "" : m.substr(a + 10, m.find('\n', a + 1) - a - 10);
}

// The messages of a Maildir's new/ and cur/ by Subject (each Subject once per copy).
std::multimap<std::string, std::string> BySubject(const std::string &maildir)
{
    std::multimap<std::string, std::string> out;
    for (const char *sub : {"/new", "/cur"}) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(maildir + sub, ec)) {
            std::string m = ReadAll(e.path().string());
            out.emplace(SubjectOf(m), m);
        }
    }
    return out;
}

std::multiset<std::string> Subjects(const std::string &maildir)
{
    std::multiset<std::string> s;
    for (const auto &m : BySubject(maildir))
        s.insert(m.first);
    return s;
}

// True when a stored message is whole: LF line ends and all of its body.
bool Whole(const std::string &m)
{
    std::string body = StoredBody();
    return m.find('\r') == std::string::npos && m.size() > body.size() &&
           m.compare(m.size() - body.size(), body.size(), body) == 0;
}

// Sends one message to one recipient; its queue ID ("" when it was not queued).
std::string SendTo(const PostfixServer &s, const std::string &to, const std::string &message)
{
    SmtpAnswer a = s.Send("sender@example.test", {to}, message);
    EXPECT_EQ(a.data.substr(0, 3), "250") << a.data;
    return a.queueId();
}

// Every word carried out, for two recipients with lists of their own and the global list.
TEST(Deliver, EveryWordThroughPostfix)
{
    REQUIRE_POSTFIX();
    Site site;
    PostfixServer s(Through(site.Command()));
    ASSERT_TRUE(s.started()) << s.startLog();

    struct Case {
        const char *subject, *to;
        bool inbox, saved, spam;
        const char *status;  // Postfix's word for the delivery
        const char *header;  // the X-Rulesift field's value
    } cases[] = {
        {"nothing matches", "ann", true, false, false, "status=sent", "0x00000000 None"},
        {"save this", "ann", true, true, false, "status=sent", "0x00000010 Save"},
        {"delete this", "ann", false, false, false, "status=sent", ""},
        {"spam this", "ann", false, false, true, "status=sent", "0x00000081 Delete + SPAM folder"},
        {"nospam this", "ann", false, false, false, "status=sent", ""},
        {"return this", "ann", true, false, false, "status=bounced", "0x00000020 Return"},
        {"return-saved", "ann", false, true, false, "status=bounced",
         "0x00000031 Save & Delete & Return"},
        {"everything", "ann", false, true, true, "status=bounced",
         "0x000000b1 Save & Delete & Return + SPAM folder"},
        {"show this", "ann", true, false, false, "status=sent", "0x00000008 Show"},
        {"noaction here", "ann", true, false, false, "status=sent", "0x80000000 No Action"},
        {"a note for ann", "ann", true, true, false, "status=sent", "0x00000010 Save"},
        {"a note for ann", "bob", true, false, false, "status=sent", "0x00000000 None"},
        {"global rule", "bob", false, false, false, "status=sent", ""},
        {"save this", "bob", true, false, false, "status=sent", "0x00000000 None"},
    };
    std::map<std::string, std::string> ids;
    for (const Case &c : cases)
        ids[std::string(c.to) + "/" + c.subject] =
            SendTo(s, std::string(c.to) + "@example.test", Msg(c.subject));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.to) + ": " + c.subject);
        std::string id = ids[std::string(c.to) + "/" + c.subject];
        ASSERT_TRUE(s.WaitForLog({id + ": to=<" + c.to + "@example.test>", c.status})) << s.Log();
        if (std::string(c.status) == "status=bounced")
            EXPECT_EQ(s.CountLog({id + ":", "dsn=5.1.1", "status=bounced (user unknown)"}), 1u)
                << s.Log();
        for (const auto &where :
             {std::make_pair("Maildir", c.inbox), {"saved", c.saved}, {"spam", c.spam}}) {
            auto all = BySubject(site.maildir(c.to, where.first));
            auto range = all.equal_range(c.subject);
            ASSERT_EQ(std::distance(range.first, range.second), where.second ? 1 : 0)
                << where.first;
            if (where.second) {
                const std::string &m = range.first->second;
                EXPECT_TRUE(Whole(m));
                EXPECT_EQ(m.rfind(std::string("X-Rulesift: ") + c.header + "\n", 0), 0u) << m;
                EXPECT_NE(m.find("\nReturn-Path: <sender@example.test>\n"), std::string::npos);
            }
        }
    }
    // Postfix made one "User unknown" bounce to the sender for each returned message.
    EXPECT_TRUE(s.WaitForLog({"postfix/bounce", "sender non-delivery notification"}, 3)) << s.Log();
}

// Several recipients of one SMTP transaction: each decided with its own list, found by its
// address in lower case.
TEST(Deliver, EachRecipientOfOneMessageWithItsOwnList)
{
    REQUIRE_POSTFIX();
    Site site;
    PostfixServer s(Through(site.Command()));
    ASSERT_TRUE(s.started()) << s.startLog();
    // Ann's list and Maildirs also for her address written in capitals.
    SmtpAnswer a =
        s.Send("sender@example.test", {"Ann@Example.Test", "bob@example.test"}, Msg("spam it"));
    ASSERT_EQ(a.data.substr(0, 3), "250") << a.data;
    ASSERT_TRUE(s.WaitForLog({a.queueId(), "status=sent"}, 2)) << s.Log();
    EXPECT_EQ(Subjects(site.maildir("ann", "spam")), std::multiset<std::string>{"spam it"});
    EXPECT_TRUE(Subjects(site.maildir("ann")).empty());
    EXPECT_EQ(Subjects(site.maildir("bob")), std::multiset<std::string>{"spam it"});
}

// A fault set up before the message comes, and how it is mended (none: it stays).
struct Fault {
    const char *name;
    std::function<std::string(const Site &)> more;  // deliver's extra arguments
    std::function<void(const Site &)> make, mend;   // mend null: the fault stays
    const char *says;                               // in the deferral Postfix logs
};

void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.name;
}

class DeliverFault : public ::testing::TestWithParam<Fault> {};

// Every fault before the message is durable: Postfix defers it (exit 75) and keeps it queued;
// nothing is stored; once the fault is mended, the retry delivers it whole, once.
TEST_P(DeliverFault, IsATemporaryFailureAndNothingIsLost)
{
    REQUIRE_POSTFIX();
    const Fault &f = GetParam();
    Site site;
    f.make(site);
    PostfixServer s(Through(site.Command(f.more(site))));
    ASSERT_TRUE(s.started()) << s.startLog();
    std::string id = SendTo(s, "ann@example.test", Msg("save me"));
    ASSERT_TRUE(s.WaitForLog({id + ":", "status=deferred", f.says})) << s.Log();
    EXPECT_EQ(s.CountLog({id + ":", "status=sent"}), 0u);
    EXPECT_GE(s.QueueSize(), 1u);
    EXPECT_TRUE(Subjects(site.maildir("ann")).empty());
    if (!f.mend)
        return;
    f.mend(site);
    s.Flush();
    ASSERT_TRUE(s.WaitForLog({id + ":", "status=sent"})) << s.Log();
    auto inbox = BySubject(site.maildir("ann"));
    ASSERT_EQ(inbox.count("save me"), 1u);
    EXPECT_TRUE(Whole(inbox.begin()->second));
    EXPECT_EQ(Subjects(site.maildir("ann", "saved")).count("save me"), 1u);
}

// A small file system of its own at site/full, filled up (the site unmounts it).
void FillDisk(const Site &site)
{
    std::string at = site.file("full");
    fs::create_directories(at);
    ASSERT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k,mode=0777"), 0) << strerror(errno);
    int fd = open((at + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

std::vector<Fault> AllFaults()
{
    auto none = [](const Site &) { return std::string(); };
    auto nothing = [](const Site &) {};
    return {
        {"UnreadableList", none, [](const Site &s) { chmod(s.file("lists/ann.txt").c_str(), 0); },
         [](const Site &s) { chmod(s.file("lists/ann.txt").c_str(), 0644); }, "lists/ann.txt"},
        {"MissingGlobalList", [](const Site &) { return std::string("--global /nonexistent.txt"); },
         nothing, nullptr, "no such filter file"},
        {"DiskFull", none,
         [](const Site &s) {  // ann's Maildirs on the full disk
             FillDisk(s);
             fs::create_directory_symlink(s.file("full"), s.file("mail/ann"));
         },
         [](const Site &s) { fs::remove(s.file("full/filler")); }, "No space left on device"},
        {"TooLarge", [](const Site &) { return std::string("--max-size 4096"); }, nothing, nullptr,
         "larger than --max-size"},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, DeliverFault, ::testing::ValuesIn(AllFaults()),
                         [](const auto &info) { return std::string(info.param.name); });

// kill -9 at every flush of a delivery (strace -e inject in the pipe transport's command; the
// copies are flushed with fsync, file and folder): Postfix sees the delivery die and keeps the
// message queued; what reached a Maildir is whole; the retry delivers it whole, and a copy made
// before the kill may be there twice, never half. A word with two copies and one with two
// copies and Return.
TEST(Deliver, KilledAtEveryFlushLeavesTheMessageQueuedOrWhole)
{
    REQUIRE_POSTFIX();
    if (std::system("strace -qq -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
    Site site;
    // The step is replaced whole: a delivery running meanwhile (Postfix's bounces to the
    // sender go through deliver too) must never read a half-written one.
    auto setStep = [&](int step) {
        WriteAll(site.file("step.new"), std::to_string(step));
        fs::rename(site.file("step.new"), site.file("step"));
    };
    setStep(0);
    WriteAll(site.file("kill.sh"),
             "#!/bin/sh\n"
             "# deliver, killed at the flush that the file step names (0: not killed)\n"
             "step=$(cat " +
                 site.file("step") +
                 ")\n"
                 "[ \"$step\" = 0 ] && exec \"$@\"\n"
                 "exec strace -f -qq -o /dev/null -e trace=fsync "
                 "-e inject=fsync:signal=SIGKILL:when=$step \"$@\"\n");
    chmod(site.file("kill.sh").c_str(), 0755);
    PostfixServer s(Through(site.file("kill.sh") + " " + site.Command()));
    ASSERT_TRUE(s.started()) << s.startLog();

    struct Word {
        const char *subject, *done;
        std::vector<const char *> copies;
    } words[] = {{"save", "status=sent", {"Maildir", "saved"}},
                 {"everything", "status=bounced", {"saved", "spam"}}};
    for (const Word &w : words) {
        for (int step = 1;; ++step) {
            std::string subject = std::string(w.subject) + " killed at " + std::to_string(step);
            SCOPED_TRACE(subject);
            setStep(step);
            std::string id = SendTo(s, "ann@example.test", Msg(subject));
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return s.CountLog({id + ":", "status="}) > 0;
                },
                30000))
                << s.Log();
            if (s.CountLog({id + ":", w.done}) == 1) {  // no kill: every flush was passed
                EXPECT_GT(step, 4) << s.Log();
                break;
            }
            EXPECT_EQ(s.CountLog({id + ":", "status=deferred", "died with signal 9"}), 1u)
                << s.Log();
            EXPECT_GE(s.QueueSize(), 1u);
            for (const char *where : w.copies)
                for (const auto &m : BySubject(site.maildir("ann", where)))
                    if (m.first == subject)
                        EXPECT_TRUE(Whole(m.second)) << where;

            setStep(0);
            s.Flush();
            ASSERT_TRUE(s.WaitForLog({id + ":", w.done})) << s.Log();
            // Whole, and at most one more copy than the attempts that were killed: Postfix may
            // have tried again (and been killed again) before the kill was taken away.
            size_t killed = s.CountLog({id + ":", "died with signal 9"});
            for (const char *where : w.copies) {
                auto all = BySubject(site.maildir("ann", where));
                size_t copies = all.count(subject);
                EXPECT_TRUE(copies >= 1 && copies <= killed + 1)
                    << where << ": " << copies << " copies after " << killed << " kills";
                for (const auto &m : all)
                    if (m.first == subject)
                        EXPECT_TRUE(Whole(m.second)) << where;
            }
        }
    }
}

// deliver run directly: its status, its standard error and what it stored.
struct Direct {
    int status = -1;
    std::string err;
};

// Runs the tool with args and the message on standard input; with a limit of the address
// space (bytes) when given.
Direct RunDirect(const TempDir &dir, const std::vector<std::string> &args,
                 const std::string &message, rlim_t addressSpace = 0)
{
    WriteAll(dir.file("in"), message);
    pid_t pid = fork();
    if (pid == 0) {
        freopen(dir.file("in").c_str(), "r", stdin);
        freopen(dir.file("err").c_str(), "w", stderr);
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        if (addressSpace) {
            struct rlimit r = {addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &r);
        }
        std::vector<std::string> all = {kTool, "deliver"};
        all.insert(all.end(), args.begin(), args.end());
        ExecArgs(all, 126);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Direct d;
    d.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    d.err = ReadAll(dir.file("err"));
    return d;
}

// The message as given and as stored (only --maildir given): CR LF made LF, the decision's field
// first, a forged one dropped (with its continuation line); a header the library cannot read
// whole delivered undecided; Save stores no other copy, a word that keeps a deleted message
// keeps it here.
TEST(DeliverDirect, WhatIsStored)
{
    struct Case {
        const char *name;
        std::string in, stored;
    } cases[] = {
        {"CR LF lines", "Subject: save it\r\nX-Other: 1\r\n\r\nbody\r\nmore\r\n",
         "X-Rulesift: 0x00000010 Save\nSubject: save it\nX-Other: 1\n\nbody\nmore\n"},
        {"forged field",
         "X-Rulesift: 0x80000000\n No Action\nSubject: hi\nx-rulesift: 0\n\n"
         "X-Rulesift: in the body\n",
         "X-Rulesift: 0x00000000 None\nSubject: hi\n\nX-Rulesift: in the body\n"},
        {"forged field with blanks before its colon",
         "Subject: hi\nX-Rulesift : 0x00000000\nX-Rulesift-Other: 1\nX-Rulesift\t: 0\n\n",
         "X-Rulesift: 0x00000000 None\nSubject: hi\nX-Rulesift-Other: 1\n\n"},
        {"NUL in the header", std::string("Subject: delete\0 me\n\nbody\n", 25),
         "X-Rulesift: undecided (a NUL byte in the header)\n" +
             std::string("Subject: delete\0 me\n\nbody\n", 25)},
        {"no header", "just text\n", "X-Rulesift: undecided (no header)\njust text\n"},
        {"mbox From line", "From sender@example.test Fri Jan  1 00:00:00 2027\nSubject: save\n\n",
         "X-Rulesift: 0x00000010 Save\nSubject: save\n\n"},
        {"SPAM folder without a spam Maildir: kept in the inbox", "Subject: spam\n\n",
         "X-Rulesift: 0x00000081 Delete + SPAM folder\nSubject: spam\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteAll(dir.file("list.txt"), kAnnList);
        Direct d = RunDirect(dir,
                             {"--filters", dir.file("list.txt"), "--maildir", dir.file("in.d"),
                              "--header", "ann@example.test"},
                             c.in);
        ASSERT_EQ(d.status, 0) << d.err;
        std::vector<std::string> stored;
        for (const auto &e : fs::directory_iterator(dir.file("in.d/new")))
            stored.push_back(ReadAll(e.path().string()));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0], c.stored);
        EXPECT_TRUE(fs::is_empty(dir.file("in.d/tmp")));
    }
}

// Every fault is 75 with one line that says why, and nothing stored; a recipient that cannot
// name a path is 67.
TEST(DeliverDirect, FaultsAndRefusals)
{
    TempDir dir;
    WriteAll(dir.file("list.txt"), kAnnList);
    const std::string list = dir.file("list.txt"), box = dir.file("box/%u");
    std::string big = Msg("nothing") + std::string(64 << 20, 'x') + "\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string message;
        rlim_t addressSpace;
        int status;
        const char *says;
    } cases[] = {
        {"out of memory",
         {"--filters", list, "--maildir", box, "ann@x"},
         big,
         48u << 20,
         75,
         "rulesift: out of memory\n"},
        {"no message",
         {"--filters", list, "--maildir", box, "ann@x"},
         "",
         0,
         75,
         "no message on standard input"},
        {"list from standard input",
         {"--filters", "-", "--maildir", box, "ann@x"},
         "Subject: x\n\n",
         0,
         75,
         "a list must be a file"},
        {"no list, no configuration",
         {"--maildir", box, "ann@x"},
         "Subject: x\n\n",
         0,
         75,
         "accounts.conf: no such file"},
        {"no Maildir", {"--filters", list, "ann@x"}, "Subject: x\n\n", 0, 75, "needs --maildir"},
        {"unknown option",
         {"--filters", list, "--maildir", box, "--bcc", "ann@x"},
         "Subject: x\n\n",
         0,
         75,
         "unknown option --bcc"},
        {"bad pattern",
         {"--filters", list, "--maildir", dir.file("%x"), "ann@x"},
         "Subject: x\n\n",
         0,
         75,
         "%x stands for nothing"},
        {"pattern without recipient",
         {"--filters", list, "--maildir", box},
         "Subject: x\n\n",
         0,
         75,
         "none was given"},
        {"recipient climbs",
         {"--filters", list, "--maildir", box, "../etc@x"},
         "Subject: x\n\n",
         0,
         67,
         "cannot name a path"},
        {"recipient with a slash",
         {"--filters", list, "--maildir", box, "a/b@x"},
         "Subject: x\n\n",
         0,
         67,
         "cannot name a path"},
        {"recipient whose domain climbs",
         {"--filters", list, "--maildir", dir.file("box/%d"), "ann@.."},
         "Subject: x\n\n",
         0,
         67,
         "cannot name a path"},
        {"recipient without domain",
         {"--filters", list, "--maildir", dir.file("box/%d"), "ann"},
         "Subject: x\n\n",
         0,
         67,
         "cannot name a path"},
        {"two recipients",
         {"--filters", list, "--maildir", box, "--recipient", "ann@x", "bob@x"},
         "Subject: x\n\n",
         0,
         75,
         "one recipient: ann@x and bob@x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Direct d = RunDirect(dir, c.args, c.message, c.addressSpace);
        EXPECT_EQ(d.status, c.status) << d.err;
        EXPECT_NE(d.err.find(c.says), std::string::npos) << d.err;
        EXPECT_EQ(std::count(d.err.begin(), d.err.end(), '\n'), 1) << d.err;
        EXPECT_FALSE(fs::exists(dir.file("box"))) << "something was stored";
    }
}

// Without a list the recipient's account in the accounts configuration gives the lists, the
// login and address, and the Save and SPAM Maildirs; no account for the recipient is a fault.
TEST(DeliverDirect, ListsFromTheAccountsConfiguration)
{
    TempDir dir;
    fs::create_directories(dir.file("config/rulesift"));
    WriteAll(dir.file("ann.txt"), kAnnList);
    WriteAll(dir.file("bob.txt"), kBobList);
    std::string conf;
    for (const char *who : {"ann", "bob"})
        conf += std::string("[account ") + who +
                "]\nurl = imaps://mail.example.test\nuser = " + who +
                "\nfilters = " + dir.file(std::string(who) + ".txt") + "\nlogin = " + who +
                "\naddress = " + who +
                "@example.test\nmaildir = " + dir.file(std::string(who) + "-saved") +
                "\nspam-maildir = " + dir.file(std::string(who) + "-spam") + "\n";
    WriteAll(dir.file("config/rulesift/accounts.conf"), conf);
    chmod(dir.file("config/rulesift/accounts.conf").c_str(), 0600);

    struct Case {
        const char *to, *subject;
        int status;
        std::multiset<std::string> inbox, saved, spam;
    } cases[] = {
        {"ann@example.test", "a note for ann", 0, {"a note for ann"}, {"a note for ann"}, {}},
        {"Ann@Example.Test", "spam it", 0, {}, {}, {"spam it"}},
        {"bob@example.test", "save it", 0, {"save it"}, {}, {}},
        {"carl@example.test", "save it", 75, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        std::string who = std::string(c.to).substr(0, 3) == "Ann" ? "ann" : std::string(c.to, 3);
        fs::remove_all(dir.file("inbox"));
        for (const char *d : {"ann-saved", "ann-spam", "bob-saved", "bob-spam"})
            fs::remove_all(dir.file(d));
        Direct d =
            RunDirect(dir, {"--maildir", dir.file("inbox"), c.to},
                      "From: x@example.net\nSubject: " + std::string(c.subject) + "\n\nbody\n");
        EXPECT_EQ(d.status, c.status) << d.err;
        EXPECT_EQ(Subjects(dir.file("inbox")), c.inbox);
        EXPECT_EQ(Subjects(dir.file(who + "-saved")), c.saved);
        EXPECT_EQ(Subjects(dir.file(who + "-spam")), c.spam);
        if (c.status)
            EXPECT_NE(d.err.find("no account with address = carl@example.test"), std::string::npos)
                << d.err;
    }
}

// --recipient takes an address as it is; as the last argument one that begins with "-" would be
// an unknown option (and a deferral).
TEST(DeliverDirect, RecipientOptionTakesAnAddressThatBeginsWithADash)
{
    TempDir dir;
    WriteAll(dir.file("list.txt"), kAnnList);
    std::vector<std::string> args = {"--filters", dir.file("list.txt"), "--maildir",
                                     dir.file("box/%u")};
    std::vector<std::string> positional = args, option = args;
    positional.push_back("-ann@example.test");
    option.insert(option.end(), {"--recipient", "-ann@example.test"});
    EXPECT_EQ(RunDirect(dir, positional, "Subject: x\n\n").status, 75);
    Direct d = RunDirect(dir, option, "From: a@example.net\nSubject: hello\n\n");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(Subjects(dir.file("box/-ann")), std::multiset<std::string>{"hello"});
}

}  // namespace

namespace {

// A Maildir made for the first message is itself durable: every folder deliver creates is
// flushed in the folder above it, as the message is in new/ (seen in the system calls).
TEST(DeliverDirect, FoldersItCreatesAreFlushedInTheirParents)
{
    if (std::system("strace -qq -o /dev/null true 2>/dev/null") != 0)
        GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
    TempDir dir;
    WriteAll(dir.file("list.txt"), kAnnList);
    WriteAll(dir.file("in.eml"), "Subject: hi\n\nbody\n");
    std::string box = dir.file("mail/ann/Maildir");
    std::string cmd = "strace -f -qq -e trace=mkdir,openat,fsync -o " + dir.file("trace") + " " +
                      kTool + " deliver --filters " + dir.file("list.txt") + " --maildir " + box +
                      " ann@example.test <" + dir.file("in.eml") + " 2>" + dir.file("err");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadAll(dir.file("err"));
    // Each mkdir("F") = 0 is followed by openat(.., "PARENT", ..O_DIRECTORY..) = N and fsync(N) = 0.
    std::istringstream lines(ReadAll(dir.file("trace")));
    std::vector<std::string> made, open;
    std::map<std::string, std::string> fdOf;
    std::set<std::string> flushed;
    for (std::string line; std::getline(lines, line);) {
        size_t q = line.find('"'), e = line.find('"', q + 1);
        std::string path = q == std::string::npos ? "" : line.substr(q + 1, e - q - 1);
        size_t eq = line.rfind("= ");
        std::string result = eq == std::string::npos ? "" : line.substr(eq + 2);
        if (line.find("mkdir(") != std::string::npos && result.compare(0, 1, "0") == 0)
            made.push_back(path);
        else if (line.find("openat(") != std::string::npos &&
                 line.find("O_DIRECTORY") != std::string::npos)
            fdOf[result.substr(0, result.find(' '))] = path;
        else if (line.find("fsync(") != std::string::npos && result.compare(0, 1, "0") == 0)
            flushed.insert(fdOf[line.substr(line.find("fsync(") + 6,
                                            line.find(')') - line.find("fsync(") - 6)]);
    }
    EXPECT_EQ(made.size(), 6u);  // mail, mail/ann, Maildir, tmp, new, cur
    for (const std::string &m : made)
        EXPECT_EQ(flushed.count(m.substr(0, m.rfind('/'))), 1u)
            << m << " is not flushed in its parent";
    EXPECT_EQ(flushed.count(box + "/new"), 1u);
}

}  // namespace
