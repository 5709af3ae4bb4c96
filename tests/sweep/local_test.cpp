// What the front-ends that act on mail do on this machine alone, called directly: Maildir
// delivery, the refusal and composition of bounces, and reading the accounts configuration.
#include "cli.h"
#include "mail/account.h"
#include "mail/bounce.h"
#include "mail/maildir.h"
#include "mail/state.h"

#include "support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// Whatever waits in tmp/ under the name a delivery uses, a link to another file or a file of
// someone else's, is neither written to nor followed: the delivery fails and the file the link
// points to keeps its bytes.
TEST(Maildir, NothingInTmpIsWrittenThrough)
{
    TempDir t;
    const std::string box = t.file("box"), victim = t.file("victim");
    WriteAll(victim, "precious\n");
    fs::create_directories(box + "/tmp");
    const std::string name = MaildirNewName();
    for (const char *kind : {"link", "dangling link", "file"}) {
        SCOPED_TRACE(kind);
        std::string planted = box + "/tmp/" + name;
        fs::remove(planted);
        if (std::string(kind) == "link")
            fs::create_symlink(victim, planted);
        else if (std::string(kind) == "dangling link")
            fs::create_symlink(t.file("created-through-the-link"), planted);
        else
            WriteAll(planted, "someone else's\n");
        std::string error;
        EXPECT_FALSE(MaildirDeliver(box, name, "Subject: x\r\n\r\nbody\r\n", error));
        EXPECT_NE(error.find("cannot be created (File exists)"), std::string::npos) << error;
        EXPECT_EQ(ReadAll(victim), "precious\n");
        EXPECT_FALSE(FileExists(t.file("created-through-the-link")));
        EXPECT_FALSE(MaildirHas(box, name));
    }
}

// A name is TIME.M<microseconds>P<process>R<random>.HOST, new each time; the file holds LF
// line ends and every other byte as given; it is found in new/ and, with flags, in cur/.
TEST(Maildir, NamesLineEndsAndFinding)
{
    std::string a = MaildirNewName(), b = MaildirNewName();
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9]{10}\\.M[0-9]{6}P[0-9]+R[0-9a-f]{16}\\..+")))
        << a;
    EXPECT_EQ(a.substr(a.size() - std::strlen(host)), host);
    EXPECT_NE(a, b);

    const struct {
        const char *given, *stored;
    } cases[] = {
        {"Subject: a\r\n\r\nline\r\n.dot\r\n", "Subject: a\n\nline\n.dot\n"},
        {"Subject: lf\n\nalready\n", "Subject: lf\n\nalready\n"},
        {"Subject: lone cr\r\n\r\na\rb\r\r\nend", "Subject: lone cr\n\na\rb\r\nend"},
        {"", ""},
    };
    TempDir t;
    for (const auto &c : cases) {
        std::string name = MaildirNewName(), error;
        ASSERT_TRUE(MaildirDeliver(t.file("box"), name, c.given, error)) << error;
        EXPECT_EQ(ReadAll(t.file("box/new/" + name)), c.stored) << c.given;
        EXPECT_TRUE(MaildirHas(t.file("box"), name));
        fs::rename(t.file("box/new/" + name), t.file("box/cur/" + name + ":2,S"));
        EXPECT_TRUE(MaildirHas(t.file("box"), name));
        EXPECT_FALSE(MaildirHas(t.file("box"), name.substr(0, name.size() - 1)));
    }
    EXPECT_TRUE(fs::is_empty(t.file("box/tmp")));
}

// A state written before copies had their names recorded: read as it is by a dry run, and
// opened for writing it gains the columns, keeps its rows, and records the name of a copy begun
// from then on.
TEST(State, OlderDatabaseGainsTheFileNames)
{
    TempDir t;
    const std::string path = t.file("box.sqlite3");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE messages(key TEXT PRIMARY KEY, word INTEGER NOT NULL,"
                           " subject TEXT NOT NULL, decided INTEGER NOT NULL,"
                           " save INTEGER NOT NULL DEFAULT 0, spam INTEGER NOT NULL DEFAULT 0,"
                           " bounce INTEGER NOT NULL DEFAULT 0, del INTEGER NOT NULL DEFAULT 0,"
                           " finished INTEGER NOT NULL DEFAULT 0);"
                           "INSERT INTO messages VALUES('7:1', 24, 'old', 0, 1, 0, 0, 0, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    for (bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "writable" : "read-only");
        SweepState state;
        std::string error;
        ASSERT_TRUE(state.Open(path, writable, error)) << error;
        StateRow row;
        ASSERT_TRUE(state.Get("7:1", row, error)) << error;
        EXPECT_TRUE(row.exists);
        EXPECT_EQ(row.save, Progress::Begun);
        EXPECT_EQ(row.saveFile, "");
        EXPECT_FALSE(row.hasHow);  // what made its word was not recorded
        if (!writable)
            continue;
        ASSERT_TRUE(state.BeginCopy("7:1", Step::Save, "1.M2P3R4.host", error)) << error;
        ASSERT_TRUE(state.Get("7:1", row, error)) << error;
        EXPECT_EQ(row.saveFile, "1.M2P3R4.host");
    }
}

// What made a word is recorded with it and read back as it was: no rules, rules of both lists;
// a rules text the state does not write is taken for none recorded.
TEST(State, RecordsWhatMadeTheWord)
{
    TempDir t;
    SweepState state;
    std::string error;
    ASSERT_TRUE(state.Open(t.file("box.sqlite3"), true, error)) << error;
    const SweepState::Decided cases[] = {
        {"1", 0, "", 3, {}},
        {"2", 24, "s", 0, {{true, 2}, {false, 0}, {true, 12}}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(state.Record(c, error)) << error;
        StateRow row;
        ASSERT_TRUE(state.Get(c.key, row, error)) << error;
        ASSERT_TRUE(row.exists && row.hasHow) << c.key;
        EXPECT_EQ(row.how, c.how);
        ASSERT_EQ(row.rules.size(), c.rules.size());
        for (size_t i = 0; i < c.rules.size(); ++i) {
            EXPECT_EQ(row.rules[i].account, c.rules[i].account);
            EXPECT_EQ(row.rules[i].index, c.rules[i].index);
        }
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(t.file("box.sqlite3").c_str(), &db), SQLITE_OK);
    for (const char *text : {"a", "x1", "a1  g2", "a-1", "a1,g2"}) {
        std::string sql = std::string("UPDATE messages SET rules = '") + text + "' WHERE key = '2'";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        StateRow row;
        ASSERT_TRUE(state.Get("2", row, error)) << error;
        EXPECT_FALSE(row.hasHow) << text;
    }
    sqlite3_close(db);
}

// Whether a message may be answered: fields written with blanks before their colon count as the
// fields they name, and a mail system's address is never answered, with or without a detail.
TEST(Bounce, Refusals)
{
    const struct {
        const char *fields, *returnPath, *refusal;
    } cases[] = {
        {"", "<sender@example.com>", ""},
        {"Auto-Submitted: no\r\n", "<sender@example.com>", ""},
        {"Auto-Submitted : auto-replied\r\n", "<sender@example.com>", "Auto-Submitted"},
        {"auto-submitted\t: auto-generated\r\n", "<sender@example.com>", "Auto-Submitted"},
        {"List-Id : <news.example.com>\r\n", "<sender@example.com>", "mailing list"},
        {"Precedence  : Bulk\r\n", "<sender@example.com>", "Precedence: bulk"},
        {"X-Auto-Submitted: auto-replied\r\n", "<sender@example.com>", ""},
        {"", "<MAILER-DAEMON@example.com>", "a mail system"},
        {"", "<mailer-daemon+x@example.com>", "a mail system"},
        {"", "<postmaster@example.com>", "a mail system"},
        {"", "<Postmaster+bounces@example.com>", "a mail system"},
        {"", "<mailer-daemons@example.com>", ""},
        {"", "<>", "empty"},
    };
    for (const auto &c : cases) {
        std::string header = std::string("Return-Path: ") + c.returnPath +
                             "\r\nFrom: x@example.com\r\n" + c.fields + "Subject: s\r\n\r\n";
        std::string sender, why = BounceRefusal(header.c_str(), sender);
        SCOPED_TRACE(header);
        if (*c.refusal)
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        else
            EXPECT_EQ(why, "");
    }
}

// What a bounce sends: every line ends in CR LF, also where the sender's header had a bare LF or
// CR (a relay that ends DATA at LF . LF would otherwise run the rest as commands), and its MIME
// boundary cannot be foreseen.
TEST(Bounce, EveryLineEndsInCrLfAndTheBoundaryIsRandom)
{
    Account a;
    a.address = "ann@example.org";
    const char *header = "Return-Path: <s@example.com>\nSubject: x\n.\nMAIL FROM:<a@b>\r\n"
                         "X-Cr: one\rtwo\r\n\r\n";
    std::string first = MakeBounce(a, "s@example.com", header);
    std::string second = MakeBounce(a, "s@example.com", header);
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] == '\n')
            ASSERT_TRUE(i > 0 && first[i - 1] == '\r') << "bare LF at " << i << "\n" << first;
        if (first[i] == '\r')
            ASSERT_TRUE(i + 1 < first.size() && first[i + 1] == '\n') << "bare CR at " << i;
    }
    EXPECT_NE(first.find("\r\nSubject: x\r\n.\r\nMAIL FROM:<a@b>\r\nX-Cr: one\r\ntwo\r\n"),
              std::string::npos)
        << first;
    auto boundary = [](const std::string &m) {
        size_t at = m.find("boundary=\"") + 10;
        return m.substr(at, m.find('"', at) - at);
    };
    EXPECT_TRUE(std::regex_match(boundary(first), std::regex("rulesift-[0-9a-f]{32}")))
        << boundary(first);
    EXPECT_NE(boundary(first), boundary(second));
    EXPECT_NE(first.find("\r\n--" + boundary(first) + "--\r\n"), std::string::npos);
}

// Loads text as the accounts configuration in a folder of its own (HOME is that folder); the
// problem's message when it is refused.
SweepConfig Load(const TempDir &t, const std::string &text, std::string &problem)
{
    setenv("HOME", t.path().c_str(), 1);
    const std::string path = t.file("accounts.conf");
    WriteAll(path, text);
    chmod(path.c_str(), 0600);
    try {
        return LoadSweepConfig(path);
    } catch (const CliError &e) {
        problem = e.message;
        return SweepConfig();
    }
}

// Comments and quotes: '#' or ';' at the start of a line or after a blank begins a comment,
// except inside double quotes; a value that is one quoted string is taken without its quotes.
TEST(Config, CommentsAndQuotedValues)
{
    const char *start = "[account a]  # the first\nurl = imaps://h/INBOX   # or pop3s://\n"
                        "filters = f.txt\n";
    const struct {
        const char *line;
        std::string Account::*field;
        const char *value;
    } cases[] = {
        {"user = ann # me", &Account::user, "ann"},
        {"user = ann\t; me", &Account::user, "ann"},
        {"user = ann#1;2", &Account::user, "ann#1;2"},
        {"user = \"ann # 1\"  # the quotes keep it", &Account::user, "ann # 1"},
        {"user = \" ann \"", &Account::user, " ann "},
        {"user = \"a\\\"b\\\\c\"", &Account::user, "a\"b\\c"},
        {"bounce-from = \"\"", &Account::bounceFrom, ""},
        {"password-command = \"sh -c 'echo a # b'\"", &Account::passwordCommand,
         "sh -c 'echo a # b'"},
        {"password-command = \"my prog\" arg # c", &Account::passwordCommand, "\"my prog\" arg"},
        {"login = ann   # what ${LOGIN} stands for", &Account::login, "ann"},
        {"maildir = \"~/Mail/a #1\"", &Account::maildir, "/Mail/a #1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TempDir t;
        std::string problem;
        bool user = c.field == &Account::user;
        SweepConfig cfg =
            Load(t, std::string(start) + (user ? "" : "user = x\n") + c.line + "\n", problem);
        ASSERT_EQ(problem, "");
        ASSERT_EQ(cfg.accounts.size(), 1u);
        const Account &a = cfg.accounts[0];
        EXPECT_EQ(a.url, "imaps://h/INBOX");
        std::string expect = c.value;
        if (c.field == &Account::maildir)
            expect = t.path() + expect;
        EXPECT_EQ(a.*c.field, expect);
    }
}

// The text between the line that begins with start (after the heading, when one is given) and
// the next line that begins with end (end "": the next line of text not indented by indent
// blanks), each line without its first indent characters.
std::string Block(const std::string &text, const std::string &heading, const std::string &start,
                  const std::string &end, size_t indent)
{
    size_t at = text.find(heading);
    at = at == std::string::npos ? at : text.find("\n" + start, at);
    if (at == std::string::npos)
        return "";
    std::istringstream lines(text.substr(text.find('\n', at + 1) + 1));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (end.empty() ? !line.empty() && line.compare(0, indent, std::string(indent, ' ')) != 0
                        : line.compare(0, end.size(), end) == 0)
            break;
        out += (line.size() > indent ? line.substr(indent) : "") + "\n";
    }
    return out;
}

// A configuration that is missing says where to learn what it holds and where a sample is.
TEST(Config, AMissingFilePointsToTheHelpAndTheSample)
{
    TempDir t;
    std::string problem;
    try {
        LoadSweepConfig(t.file("accounts.conf"));
    } catch (const CliError &e) {
        problem = e.message;
    }
    EXPECT_EQ(problem, t.file("accounts.conf") +
                           ": no such file: rulesift sweep --help lists what it holds, and "
                           "accounts.conf among the documentation's examples is a sample to copy");
}

// The examples of the documentation, taken from README.md, `sweep --help` and
// examples/accounts.conf themselves, load as they read: no comment stays in a value.
TEST(Config, TheDocumentedExamplesLoadAsTheyRead)
{
    std::string help;
    FILE *p = popen(RULESIFT_TOOL " sweep --help", "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        help.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    const struct {
        const char *source;
        std::string text;
    } examples[] = {
        {"README.md",
         Block(ReadAll(SOURCE_DIR "/README.md"), "## Filter a real mailbox", "```ini", "```", 0)},
        {"sweep --help", Block(help, "", "The configuration, an INI file:", "", 2)},
        {"examples/accounts.conf", ReadAll(SOURCE_DIR "/examples/accounts.conf")},
    };
    for (const auto &e : examples) {
        SCOPED_TRACE(e.source);
        ASSERT_NE(e.text.find("[account "), std::string::npos) << e.text;
        TempDir t;
        std::string problem;
        SweepConfig cfg = Load(t, e.text, problem);
        ASSERT_EQ(problem, "");
        ASSERT_EQ(cfg.accounts.size(), 1u);
        const Account &a = cfg.accounts[0];
        EXPECT_EQ(a.url, "imaps://mail.example.org/INBOX");
        EXPECT_EQ(a.user, "ann");
        EXPECT_EQ(a.passwordCommand, "pass show mail/work");
        EXPECT_EQ(a.login, "ann");
        EXPECT_EQ(a.address, "ann@example.org");
        EXPECT_EQ(a.filters, t.path() + "/.config/rulesift/work.txt");
        EXPECT_EQ(a.global, t.path() + "/.config/rulesift/global.txt");
        EXPECT_EQ(a.maildir, t.path() + "/Mail/work");
        EXPECT_EQ(a.spamMaildir, t.path() + "/Mail/spam");
        EXPECT_EQ(a.smtp, "smtps://mail.example.org");
        EXPECT_EQ(a.timeout, 30);
    }
}

}  // namespace

// Mailbox names as IMAP servers take them: modified UTF-7 (RFC 3501, 5.1.3, with its own
// example), and %XX escapes of a URL's path.
TEST(MailboxNames, ModifiedUtf7AndPercentEscapes)
{
    const struct {
        const char *name, *imap;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Entwürfe", "Entw&APw-rfe"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"~peter/mail/日本語/台北", "~peter/mail/&ZeVnLIqe-/&U,BTFw-"},
        {"😀", "&2D3eAA-"},
        {"a\tb", "a&AAk-b"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_TRUE(ImapMailboxName(c.name, out)) << c.name;
        EXPECT_EQ(out, c.imap) << c.name;
    }
    std::string out;
    for (const char *bad :
         {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"})  // cut, surrogate, overlong
        EXPECT_FALSE(ImapMailboxName(bad, out)) << bad;
    EXPECT_TRUE(PercentDecoded("Entw%C3%BCrfe%2fa", out));
    EXPECT_EQ(out, "Entwürfe/a");
    EXPECT_FALSE(PercentDecoded("100%", out));
    EXPECT_FALSE(PercentDecoded("%g0", out));
}
