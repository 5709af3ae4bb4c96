// The accounts that the front-ends acting on mail read: the configuration file (accounts.conf),
// an account's server URL, and its password from a password command or a netrc file.
#ifndef RULESIFT_CLI_ACCOUNT_H
#define RULESIFT_CLI_ACCOUNT_H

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
    std::string smtpUser;                      // log in to it (AUTH, over TLS only) as this user
    std::string smtpPasswordCommand;           // its password ("": password-command, or netrc)
    std::string bounceFrom;                    // the bounce's From address
    std::string moveTo;                        // IMAP: move deleted mail here instead of expunging
    std::vector<std::string> folders;          // IMAP: the mailboxes swept (UTF-8), none: the url's
    bool oauth2 = false;                       // auth = xoauth2: the password is an OAuth 2 access
                                               // token (OAUTHBEARER or XOAUTH2, mailbox and relay)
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
// understand, on an account without url, user or list, and on an unsafe or unknown scheme. With
// problems, a file that can be read is read to its end instead: each problem is added there
// (the line, or the account and the check) and what could be read is returned; a file that
// cannot be read, or that others may change, still Fail()s.
SweepConfig LoadSweepConfig(const std::string &path, std::vector<std::string> *problems = nullptr);

// The default configuration path: $XDG_CONFIG_HOME/rulesift/accounts.conf, else
// ~/.config/rulesift/accounts.conf.
std::string DefaultSweepConfigPath();

// The password of an account: from its password command's first line of output, else from the
// netrc entry for the server's host and the account's user. False with a reason in error (which
// never holds the password or the command's output). Every copy made on the way is wiped; the
// caller holds a SecretHeld while it keeps the password, and wipes it once it is sent.
bool ResolvePassword(const Account &account, const std::string &host, std::string &password,
                     std::string &error);

// While one lives, the process holds a password and cannot be dumped: no core file, and the
// user's other processes can neither attach to it nor read its memory. They nest; the last one
// to go makes the process dumpable again as it was; threads may hold them at once.
class SecretHeld {
public:
    SecretHeld();
    ~SecretHeld();
    SecretHeld(const SecretHeld &) = delete;
    SecretHeld &operator=(const SecretHeld &) = delete;
};

// Overwrites a secret where it lies and empties it.
void WipeSecret(std::string &secret);

// A parsed server URL.
struct ServerUrl {
    bool imap = false;  // else POP3
    bool tls = false;   // implicit TLS (imaps, pop3s); else STARTTLS
    std::string host;
    int port = 0;
    std::string mailbox;  // IMAP: the path after the host, percent-decoded; "INBOX" by default
};
bool ParseServerUrl(const std::string &url, ServerUrl &out, std::string &error);

// The mailboxes of an account that a sweep goes through, in order: its folders, or the one its
// url names (INBOX when none).
std::vector<std::string> FoldersOf(const Account &account, const ServerUrl &url);

// A mailbox name as users write it (UTF-8) in the modified UTF-7 that IMAP servers take (RFC
// 3501, 5.1.3: "Entwürfe" is "Entw&APw-rfe", "&" is "&-"); false for a name that is not valid
// UTF-8.
bool ImapMailboxName(const std::string &name, std::string &out);

// A text with its %XX escapes (a URL's path) decoded; false for a % that two hex digits do not
// follow.
bool PercentDecoded(const std::string &text, std::string &out);

#endif
