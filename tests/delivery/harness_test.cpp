// The Postfix harness itself: private servers side by side that deliver only where they are
// told, send nothing out, and take a pipe program's exit status as a mail server's answer.
#include "postfix_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

const char kMessage[] = "From: ann@example.test\nSubject: hello\n\nHello,\n.a dot line\n";

TEST(PostfixHarness, ServersSideBySideDeliverOnlyToTheirOwnMaildirs)
{
    REQUIRE_POSTFIX();
    PostfixOptions two;
    two.users = {"ann", "bob"};
    PostfixServer a, b(two);
    ASSERT_TRUE(a.started()) << a.startLog();
    ASSERT_TRUE(b.started()) << b.startLog();
    EXPECT_NE(a.smtpPort(), b.smtpPort());

    SmtpAnswer sent = b.Send("ann@example.test", {"bob@example.test"}, kMessage);
    EXPECT_EQ(sent.rcpt["bob@example.test"].substr(0, 3), "250");
    EXPECT_EQ(sent.data.substr(0, 3), "250") << sent.data;
    ASSERT_TRUE(b.WaitForMessages("bob", 1)) << b.Log();
    std::string stored = b.Messages("bob").begin()->second;
    EXPECT_NE(stored.find("Subject: hello\n"), std::string::npos);
    EXPECT_NE(stored.find("\n.a dot line\n"), std::string::npos) << "SMTP dot stuffing kept";
    EXPECT_TRUE(b.WaitForLog({sent.queueId(), "removed"}));
    EXPECT_TRUE(a.Messages("ann").empty());
    EXPECT_TRUE(b.Messages("ann").empty());
    EXPECT_EQ(b.QueueSize(), 0u);

    // An unknown mailbox and any other domain are refused at RCPT: nothing leaves the server.
    sent = a.Send("ann@example.test", {"nobody@example.test", "x@example.com"}, kMessage);
    EXPECT_EQ(sent.rcpt["nobody@example.test"].substr(0, 3), "550");
    EXPECT_EQ(sent.rcpt["x@example.com"], "550 5.1.1 <x@example.com>: Recipient address rejected: "
                                          "this test server sends no mail out");
    EXPECT_EQ(sent.data, "");
}

// A delivery program that keeps what it is given in its folder's got/ and exits with the status
// the recipient's name asks for.
class PipeProgram {
public:
    PipeProgram()
    {
        fs::create_directory(dir_.file("got"));
        chmod(dir_.path().c_str(), 0755);
        chown(dir_.file("got").c_str(), 65534, 65534);
        WriteAll(dir_.file("deliver.sh"), "#!/bin/sh\n"
                                          "cat >\"$(dirname \"$0\")/got/$1.$$\"\n"
                                          "case $1 in gone@*) exit 67;; later@*) exit 75;; esac\n");
        chmod(dir_.file("deliver.sh").c_str(), 0755);
    }
    std::string command() const { return dir_.file("deliver.sh"); }
    size_t Got(const std::string &recipient) const
    {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(dir_.file("got")))
            n += e.path().filename().string().rfind(recipient + ".", 0) == 0;
        return n;
    }

private:
    TempDir dir_;
};

TEST(PostfixHarness, PipeExitStatusIsTheServersAnswer)
{
    REQUIRE_POSTFIX();
    PipeProgram program;
    PostfixOptions o;
    o.users = {"ok", "gone", "later"};
    o.pipe = program.command();
    PostfixServer s(o);
    ASSERT_TRUE(s.started()) << s.startLog();

    struct Case {
        const char *to, *status, *words;
    } cases[] = {{"ok@example.test", "status=sent", "delivered via filter"},
                 {"gone@example.test", "status=bounced", "dsn=5.1.1"},
                 {"later@example.test", "status=deferred", "dsn=4.3.0"}};
    for (const Case &c : cases) {
        SmtpAnswer sent = s.Send("ok@example.test", {c.to}, kMessage);
        ASSERT_EQ(sent.data.substr(0, 3), "250") << sent.data;
        EXPECT_TRUE(s.WaitForLog({"to=<" + std::string(c.to) + ">", c.status, c.words})) << s.Log();
    }
    // The bounce for gone went to the sender, through the same program; later stays queued
    // and is offered again.
    EXPECT_TRUE(WaitUntil([&] { return program.Got("ok@example.test") == 2; }, 30000)) << s.Log();
    EXPECT_TRUE(WaitUntil([&] { return program.Got("later@example.test") >= 2; }, 30000));
    EXPECT_GE(s.QueueSize(), 1u);
}

TEST(PostfixHarness, MilterThatDoesNotAnswerTempfailsTheMessage)
{
    REQUIRE_POSTFIX();
    PostfixOptions o;
    o.milterPort = 1;  // nothing listens there
    PostfixServer s(o);
    ASSERT_TRUE(s.started()) << s.startLog();
    SmtpAnswer sent = s.Send("ann@example.test", {"ann@example.test"}, kMessage);
    EXPECT_EQ(sent.mail, "451 4.7.1 Service unavailable - try again later");
    EXPECT_TRUE(sent.rcpt.empty());
    EXPECT_TRUE(s.Messages("ann").empty());
    EXPECT_EQ(s.QueueSize(), 0u);
}

}  // namespace
