// `rulesift sweep`: what its parts share. A sweep connects to each configured account (POP3
// through libcurl, IMAP through libetpan), decides every new message with Filter_GetMsgAction on
// the header as the server returns it, and carries out what the action word says, recording each
// step in the account's state so that a run killed at any point and started again loses no
// message, stores none twice, sends no second bounce and deletes only what was decided.
#ifndef RULESIFT_CLI_SWEEP_H
#define RULESIFT_CLI_SWEEP_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One account of the configuration file.
struct Account {
    std::string name;             // the section's name: [account NAME]
    std::string url;              // pop3s://, imaps://, pop3:// or imap:// (STARTTLS required)
    std::string user;             // the login name on the server
    std::string passwordCommand;  // a program whose standard output is the password ("" : netrc)
    bool passwordShell = false;   // run passwordCommand through /bin/sh -c
    std::string netrc;            // the netrc file (default ~/.netrc)
    std::string cafile;           // certificates to trust instead of the system's
    std::string login, address;   // what "${LOGIN}" and "${ADDRESS}" stand for
    bool hasLogin = false, hasAddress = false;
    std::string filters, registry;             // the account's list: a file and/or a registry base
    std::string global, globalRegistry;        // the global list
    std::string maildir, spamMaildir, outbox;  // Maildirs for Save, SPAM folder, bounces
    std::string smtp;                          // where bounces go (smtp:// or smtps://), or ""
    std::string bounceFrom;                    // the bounce's From address
    std::string moveTo;                        // IMAP: move deleted mail here instead of expunging
    int timeout = 30;                          // seconds for every network step
};

// The whole configuration: the accounts in file order, and where state and log live.
struct SweepConfig {
    std::string path;      // the configuration file
    std::string stateDir;  // folder of the per-account state databases
    std::string logPath;   // one JSON line per message acted on
    std::vector<Account> accounts;
};

// Reads the configuration file. Fail()s with the file, line and problem on anything it does not
// understand, on an account without url, user or list, and on an unsafe or unknown scheme.
SweepConfig LoadSweepConfig(const std::string &path);

// The default configuration path: $XDG_CONFIG_HOME/rulesift/accounts.conf, else
// ~/.config/rulesift/accounts.conf.
std::string DefaultSweepConfigPath();

// The password of an account: from its password command's first line of output, else from the
// netrc entry for the server's host and the account's user. False with a reason in error (which
// never holds the password or the command's output).
bool ResolvePassword(const Account &account, const std::string &host, std::string &password,
                     std::string &error);

// A parsed server URL.
struct ServerUrl {
    bool imap = false;  // else POP3
    bool tls = false;   // implicit TLS (imaps, pop3s); else STARTTLS
    std::string host;
    int port = 0;
    std::string mailbox;  // IMAP: the path after the host, "INBOX" by default
};
bool ParseServerUrl(const std::string &url, ServerUrl &out, std::string &error);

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
    // The whole message, without marking it read.
    virtual bool Fetch(const RemoteMessage &m, std::string &bytes, std::string &error) = 0;
    // Deletes the message (POP3: marked, committed by Finish; IMAP: expunged or moved now).
    virtual bool Delete(const RemoteMessage &m, std::string &error) = 0;
    // Ends the session; for POP3 this commits the deletions.
    virtual bool Finish(std::string &error) = 0;
    // What every key of this mailbox begins with ("UIDVALIDITY:" for IMAP, "" for POP3).
    virtual std::string KeyScope() const { return ""; }
};
std::unique_ptr<Mailbox> NewPop3Mailbox(const Account &account, const ServerUrl &url);
std::unique_ptr<Mailbox> NewImapMailbox(const Account &account, const ServerUrl &url);

// Durable delivery into a Maildir: the file is written in tmp/, flushed, moved to new/ and the
// folder flushed. name is the file's name, chosen by the caller so that a rerun can tell whether
// an interrupted delivery arrived. Creates the Maildir's folders when missing.
bool MaildirDeliver(const std::string &maildir, const std::string &name, const std::string &bytes,
                    std::string &error);
// True when a message of that name is in new/ or (with flags) in cur/.
bool MaildirHas(const std::string &maildir, const std::string &name);

// Why no bounce may be sent for this header ("" when one may), and the envelope sender.
std::string BounceRefusal(const char *header, std::string &sender);
// The "User Unknown" delivery status notification for a message.
std::string MakeBounce(const Account &account, const std::string &sender, const char *header,
                       const std::string &messageId);
// Sends a bounce through the account's SMTP URL, from the null sender to recipient.
bool SendBounce(const Account &account, const std::string &recipient, const std::string &bytes,
                std::string &error);

// The per-account state: one SQLite database, one row per message, every change committed on
// its own (an immediate transaction, flushed), so a kill at any point leaves the last completed
// step on disk.
struct StateRow {
    bool exists = false;
    uint32_t word = 0;
    std::string subject;
    int save = 0, spam = 0, bounce = 0, del = 0;  // 0 not needed or not begun, 1 begun, 2 done
    bool finished = false;
};
class SweepState {
public:
    ~SweepState();
    // Opens (creating when writable) the database of an account. A read-only open of a missing
    // database gives an empty state.
    bool Open(const std::string &path, bool writable, std::string &error);
    StateRow Get(const std::string &key);
    // Records the decision of a new message.
    bool Decide(const std::string &key, uint32_t word, const std::string &subject,
                std::string &error);
    // Sets one step ("save", "spam", "bounce", "del") to 1 or 2.
    bool Step(const std::string &key, const char *step, int value, std::string &error);
    bool Finish(const std::string &key, std::string &error);
    // Records decided messages that need no operation as finished, all in one transaction.
    struct Done {
        std::string key;
        uint32_t word;
        std::string subject;
    };
    bool RecordFinished(const std::vector<Done> &done, std::string &error);
    // True when messages are recorded, none of them with a key that begins with scope: the
    // mailbox was renumbered (a new UIDVALIDITY) since they were.
    bool OnlyOtherScopes(const std::string &scope);

private:
    struct sqlite3 *db_ = nullptr;
    // Steps sql once for each of rows, after bind(statement, row) set that row's values, all in
    // one immediate transaction: either every row is written or none is.
    bool Write(const char *sql, size_t rows,
               const std::function<void(struct sqlite3_stmt *, size_t)> &bind, std::string &error);
    // Steps sql with value as its first and key as its second parameter, as one transaction.
    bool Exec(const char *sql, const std::string &key, int value, std::string &error);
};

#endif
