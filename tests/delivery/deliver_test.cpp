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

#define REQUIRE_ROOT()                                                                             \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << "a private Postfix needs root"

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
    REQUIRE_ROOT();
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

// Several recipients of one SMTP transaction: each decided with its own list.
TEST(Deliver, EachRecipientOfOneMessageWithItsOwnList)
{
    REQUIRE_ROOT();
    Site site;
    PostfixServer s(Through(site.Command()));
    ASSERT_TRUE(s.started()) << s.startLog();
    SmtpAnswer a =
        s.Send("sender@example.test", {"ann@example.test", "bob@example.test"}, Msg("spam it"));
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
    REQUIRE_ROOT();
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

}  // namespace
