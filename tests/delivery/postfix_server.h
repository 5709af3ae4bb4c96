// A real Postfix for tests, started by tests/delivery/postfix.sh in a folder of its own on
// 127.0.0.1 (several may run at once) and stopped when the object goes; mail sent to it over SMTP
// with Python's smtplib; its log, queue and Maildirs watched with bounded polls.
#ifndef RULESIFT_TESTS_POSTFIX_SERVER_H
#define RULESIFT_TESTS_POSTFIX_SERVER_H

#include "support.h"

#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// What the server is set up with.
struct PostfixOptions {
    // The mailboxes: USER@example.test, each a Maildir owned by nobody.
    std::vector<std::string> users = {"ann"};
    // The delivery program: empty for Postfix's own Maildir delivery, else a pipe transport that
    // runs this command line (words split on blanks) with the recipient's address after it, as
    // the user nobody, one recipient a call. Every folder on its path must be open to nobody.
    std::string pipe;
    std::string pipeFlags = "R";  // the pipe transport's flags
    int milterPort = 0;           // when set: smtpd_milters = inet:127.0.0.1:PORT (tempfail)
    std::string mainCf;           // more lines for main.cf
};

// The server's answers to one SMTP session (codes as "250"; text after the code).
struct SmtpAnswer {
    std::string mail;                         // to MAIL FROM
    std::map<std::string, std::string> rcpt;  // to each RCPT TO, by address
    std::string data;                         // to the end of DATA, "" when not reached
    std::string queueId() const;              // from "queued as ID", "" when not queued
};

class PostfixServer {
public:
    explicit PostfixServer(const PostfixOptions &options = PostfixOptions());
    ~PostfixServer();
    PostfixServer(const PostfixServer &) = delete;
    PostfixServer &operator=(const PostfixServer &) = delete;

    bool started() const { return started_; }
    std::string startLog() const;  // what the start said, for a failed start
    int smtpPort() const { return port_; }
    std::string path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    std::string maildir(const std::string &user) const;  // MAIL/USER/Maildir

    // Sends message (given with LF or CRLF line ends) from sender to the recipients.
    SmtpAnswer Send(const std::string &sender, const std::vector<std::string> &recipients,
                    const std::string &message) const;

    std::string Log() const;  // Postfix's log so far
    // How many lines of the log hold every one of the words.
    size_t CountLog(const std::vector<std::string> &words) const;
    // Waits (bounded) until at least n lines of the log hold every one of the words.
    bool WaitForLog(const std::vector<std::string> &words, size_t n = 1,
                    int timeoutMs = 30000) const;
    // The messages in a user's Maildir (new/ and cur/), by file name.
    std::map<std::string, std::string> Messages(const std::string &user) const;
    // Waits (bounded) until the user's Maildir holds at least n messages.
    bool WaitForMessages(const std::string &user, size_t n, int timeoutMs = 30000) const;
    size_t QueueSize() const;  // messages still queued (incoming, active, deferred, hold)
    void Flush() const;        // retries the deferred messages now
    void Stop();               // stops it at once (also done when the object goes)

private:
    TempDir dir_;
    bool started_ = false;
    int port_ = 0;
};

// Skips the test where no private Postfix can run: it is started as root.
#define REQUIRE_POSTFIX()                                                                          \
    if (geteuid() != 0)                                                                            \
    GTEST_SKIP() << "a private Postfix needs root"

// Polls cond every 20 ms until it holds or timeoutMs have passed; true when it held.
bool WaitUntil(const std::function<bool()> &cond, int timeoutMs);

#endif
