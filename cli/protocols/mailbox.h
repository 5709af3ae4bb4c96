// Sessions with a mailbox on a server: POP3 on a connection that libcurl set up and logged in
// (its commands pipelined where the server offers it), IMAP through libetpan, each with the
// certificate and host name verified and every answer bounded in size and time.
#ifndef RULESIFT_CLI_MAILBOX_H
#define RULESIFT_CLI_MAILBOX_H

#include "mail/account.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a server may send, so that no answer can take the sweep's memory: a header block, a whole
// message, and any other answer (the list of a mailbox, a batch of headers, a greeting).
const size_t kHeaderLimit = (size_t)1 << 20;
const size_t kMessageLimit = (size_t)256 << 20;
const size_t kAnswerLimit = (size_t)64 << 20;
// A step of a session fails once timeout seconds pass with fewer than this many bytes received:
// a server that drips its answer a byte at a time cannot hold the sweep.
const size_t kLowSpeedBytes = 1024;

// One message on the server.
struct RemoteMessage {
    std::string key;      // the state's key: "UIDVALIDITY:UID" or the POP3 UIDL
    uint32_t uid = 0;     // IMAP UID
    uint32_t number = 0;  // POP3 message number in this session
};

// A session with one mailbox. Every call returns false with a one-line reason in error after a
// failure; the session is then unusable. A deletion is final only once Finish returns true
// (POP3 commits at QUIT).
class Mailbox {
public:
    virtual ~Mailbox() = default;
    // Connects (certificate and host name verified), logs in and opens the mailbox, read-only
    // when readOnly.
    virtual bool Open(const std::string &password, bool readOnly, std::string &error) = 0;
    // Every message in the mailbox, in server order.
    virtual bool List(std::vector<RemoteMessage> &out, std::string &error) = 0;
    // The header blocks of the given messages, as the server returns them, without marking
    // anything read. headers[i] belongs to which[i]; it is empty for a message that is gone.
    virtual bool Headers(const std::vector<const RemoteMessage *> &which,
                         std::vector<std::string> &headers, std::string &error) = 0;
    // Tells the session whose headers Headers will be asked for next: one that can asks for
    // them now (POP3 where the server takes commands pipelined), so that they come while the
    // messages before are handled.
    virtual void Ahead(const std::vector<const RemoteMessage *> &next) {}
    // The whole message, without marking it read.
    virtual bool Fetch(const RemoteMessage &m, std::string &bytes, std::string &error) = 0;
    // Deletes the messages, all in one exchange (POP3: DELE for each, pipelined where the server
    // offers it, marked and committed by Finish; IMAP: one UID STORE and UID EXPUNGE, or one UID
    // MOVE, now). After a failure any of them may be deleted or not.
    virtual bool Delete(const std::vector<const RemoteMessage *> &which, std::string &error) = 0;
    // Ends the session; for POP3 this commits the deletions.
    virtual bool Finish(std::string &error) = 0;
    // What every key of this mailbox begins with ("UIDVALIDITY:" for IMAP, "" for POP3).
    virtual std::string KeyScope() const { return ""; }
    // True when the open session can wait for news of the mailbox (IMAP IDLE, where the server
    // offers it).
    virtual bool CanWait() const { return false; }
    // Waits at most seconds for the server to report a change of the open mailbox (new mail,
    // a message gone, a flag changed): 1 when it did, 0 when the time ran out; -1 with the
    // reason in error when the session failed (it is then unusable). Only where CanWait().
    virtual int Wait(int seconds, std::string &error)
    {
        error = "this mailbox cannot wait for news";
        return -1;
    }
    // Ends a Wait in progress, from another thread: it returns 0 at once.
    virtual void Interrupt() {}
};
// POP3's session holds the password for as long as it lasts (libcurl keeps it to log in again
// and to match its connection); the process is not dumpable until it ends.
std::unique_ptr<Mailbox> NewPop3Mailbox(const Account &account, const ServerUrl &url);
std::unique_ptr<Mailbox> NewImapMailbox(const Account &account, const ServerUrl &url);

// Starts libcurl for the process (curl_global_init) with an allocator that wipes each block
// before it is freed or moved, so that nothing libcurl held, a password or the command that
// carried it, stays behind in freed memory.
void StartLibcurl();

#endif
