// The accounts configuration that the sweep and deliver read: an INI file of accounts
// ($XDG_CONFIG_HOME/rulesift/accounts.conf), the server URL of an account, and where its
// password comes from (a password command run without a shell, or ~/.netrc). A password is only
// ever held in memory: never logged, never passed on a command line.
#include "mail/account.h"

#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The home folder ($HOME), "/" when it is unset or empty.
std::string Home()
{
    const char *h = std::getenv("HOME");
    return h && *h ? h : "/";
}

// "~/x" is below the home folder; a relative path is relative to the configuration's folder.
std::string ExpandPath(const std::string &value, const std::string &base)
{
    if (value.empty())
        return value;
    if (value == "~" || value.compare(0, 2, "~/") == 0)
        return Home() + value.substr(1);
    if (value[0] == '/')
        return value;
    return base + "/" + value;
}

// A name that may stand in a state file's name: 1 to 64 letters, digits, ".", "_", "-", not
// beginning with a dot.
bool ValidAccountName(const std::string &name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (char c : name)
        if (!(std::isalnum((unsigned char)c) || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// A whole decimal number from low to high: no sign, no blank, nothing after the digits.
bool ParseNumber(const std::string &text, long low, long high, long &out)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

// The part of a configuration line before its comment: '#' or ';' at the start or after a
// blank begins one, except inside double quotes ("..." in which \" and \\ stand for " and \).
// False when a quote is not closed.
bool WithoutComment(const std::string &line, std::string &out)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '#' || c == ';') &&
                 (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            out = line.substr(0, i);
            return true;
        }
    }
    out = line;
    return !quoted;
}

// A value as written after "key =" (comment and surrounding blanks removed): one that is a
// single double-quoted string is taken without its quotes, \" and \\ inside standing for " and
// \; any other is taken as it stands.
std::string Unquoted(const std::string &value)
{
    if (value.size() < 2 || value[0] != '"')
        return value;
    std::string out;
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            out += value[++i];
        else if (value[i] == '"')
            return i + 1 == value.size() ? out : value;
        else
            out += value[i];
    }
    return value;
}

// yes/true/1 or no/false/0 into out; false for any other value.
bool ParseBool(const std::string &v, bool &out)
{
    if (v == "yes" || v == "true" || v == "1") {
        out = true;
        return true;
    }
    if (v == "no" || v == "false" || v == "0") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace

namespace {

// The names of a folders = value: separated by commas, the blanks around each trimmed; a name
// in double quotes keeps its commas and blanks.
std::vector<std::string> FolderNames(const std::string &value)
{
    std::vector<std::string> names;
    std::string name;
    bool quoted = false, wasQuoted = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
            wasQuoted = true;
        } else if (c == ',' && !quoted) {
            names.push_back(wasQuoted ? name : Trim(name));
            name.clear();
            wasQuoted = false;
        } else if (quoted || !wasQuoted) {
            name += c;
        }
    }
    names.push_back(wasQuoted ? name : Trim(name));
    return names;
}

}  // namespace

std::string DefaultSweepConfigPath()
{
    const char *x = std::getenv("XDG_CONFIG_HOME");
    std::string base = x && *x ? std::string(x) : Home() + "/.config";
    return base + "/rulesift/accounts.conf";
}

bool ParseServerUrl(const std::string &url, ServerUrl &out, std::string &error)
{
    size_t colon = url.find("://");
    if (colon == std::string::npos) {
        error = "the url needs a scheme (imaps://, pop3s://, imap:// or pop3://)";
        return false;
    }
    std::string scheme = url.substr(0, colon);
    if (scheme == "imaps" || scheme == "imap")
        out.imap = true;
    else if (scheme == "pop3s" || scheme == "pop3")
        out.imap = false;
    else {
        error = "unknown url scheme \"" + scheme + "\" (imaps, pop3s, imap or pop3)";
        return false;
    }
    out.tls = scheme.back() == 's';
    std::string rest = url.substr(colon + 3);
    size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (hostPort.find('@') != std::string::npos) {
        error = "the url must not hold a user or password; use user = and the netrc or a "
                "password command";
        return false;
    }
    out.port = out.imap ? (out.tls ? 993 : 143) : (out.tls ? 995 : 110);
    std::string host = hostPort, portText;
    bool hasPort = false;
    if (!host.empty() && host[0] == '[') {  // [IPv6]:port
        size_t close = host.find(']');
        if (close == std::string::npos) {
            error = "bad host in the url";
            return false;
        }
        std::string after = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                error = "bad host in the url";
                return false;
            }
            portText = after.substr(1);
            hasPort = true;
        }
    } else if (host.find(':') != std::string::npos) {
        portText = host.substr(host.find(':') + 1);
        hasPort = true;
        host = host.substr(0, host.find(':'));
    }
    long port = out.port;
    if (host.empty() || (hasPort && !ParseNumber(portText, 1, 65535, port))) {
        error = "bad host or port in the url (a port is a number from 1 to 65535)";
        return false;
    }
    out.port = (int)port;
    for (char c : host)
        if (!(std::isalnum((unsigned char)c) || c == '.' || c == '-' || c == ':')) {
            error = "bad host in the url";
            return false;
        }
    out.host = host;
    // A mailbox name may not hold a byte that would end an IMAP command line early.
    std::string mailbox, encoded;
    auto control = [](char c) { return (unsigned char)c < ' ' || c == 127; };
    if (!PercentDecoded(path, mailbox) || !ImapMailboxName(mailbox, encoded) ||
        std::any_of(mailbox.begin(), mailbox.end(), control)) {
        error = "bad mailbox in the url (a % escape is % and two hex digits, the name UTF-8 "
                "without a control byte)";
        return false;
    }
    out.mailbox = mailbox.empty() ? "INBOX" : mailbox;
    if (!out.imap && !path.empty()) {
        error = "a pop3 url has no mailbox";
        return false;
    }
    return true;
}

std::vector<std::string> FoldersOf(const Account &account, const ServerUrl &url)
{
    return account.folders.empty() ? std::vector<std::string>{url.mailbox} : account.folders;
}

SweepConfig LoadSweepConfig(const std::string &path, std::vector<std::string> *problems)
{
    // Each problem ends the reading, or with problems is recorded there and the reading goes on
    // with the next line (or check).
    auto noting = [problems](const std::function<void()> &step) {
        try {
            step();
        } catch (const CliError &e) {
            if (!problems)
                throw;
            problems->push_back(e.message);
        }
    };
    std::ifstream in(path, std::ios::binary);
    if (!in && errno == ENOENT)
        Fail(path + ": no such file: rulesift sweep --help lists what it holds, and "
                    "accounts.conf among the documentation's examples is a sample to copy");
    if (!in)
        Fail(path + ": cannot be read (" + std::strerror(errno) + ")");
    // Its password commands run as the user: a file that others may change is refused.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && ((st.st_mode & 022) || st.st_uid != geteuid()))
        Fail(path + ": may be changed by other users (its password commands would run as you); "
                    "make it yours and not writable by others (chmod go-w)");
    SweepConfig cfg;
    cfg.path = path;
    std::string base = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    cfg.stateDir = base + "/sweep";
    cfg.logPath = base + "/sweep.log";
    std::string line, section;
    Account *acct = nullptr;
    int number = 0;
    auto bad = [&](const std::string &why) {
        Fail(path + ":" + std::to_string(number) + ": " + why);
    };
    std::map<std::string, int> given;  // the keys of the section so far, by line number
    while (std::getline(in, line)) {
        ++number;
        noting([&] {
            // A control byte in a name, a folder or a command could end a protocol line or a
            // header field early and begin another one.
            std::string raw = Trim(line);
            for (char c : raw)
                if (((unsigned char)c < ' ' && c != '\t') || c == 127)
                    bad("a control byte in the line (only printable text and tabs)");
            if (!WithoutComment(raw, line))
                bad("a double quote is not closed (a quoted value ends with \")");
            line = Trim(line);
            if (line.empty())
                return;
            if (line[0] == '[') {
                if (line.back() != ']')
                    bad("a section line ends with ]");
                section = Trim(line.substr(1, line.size() - 2));
                acct = nullptr;
                given.clear();
                if (section == "sweep")
                    return;
                if (section.compare(0, 8, "account ") != 0)
                    bad("unknown section [" + section + "] (use [sweep] or [account NAME])");
                std::string name = Trim(section.substr(8));
                if (!ValidAccountName(name))
                    bad("an account name is letters, digits, '.', '_' and '-'");
                for (const Account &a : cfg.accounts)
                    if (a.name == name)
                        bad("account " + name + " is defined twice");
                cfg.accounts.push_back(Account());
                acct = &cfg.accounts.back();
                acct->name = name;
                return;
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                bad("expected key = value");
            std::string key = Trim(line.substr(0, eq)), value = Unquoted(Trim(line.substr(eq + 1)));
            auto earlier = given.emplace(key, number);
            if (!earlier.second)
                bad(key + " is given twice in [" + section + "] (lines " +
                    std::to_string(earlier.first->second) + " and " + std::to_string(number) + ")");
            if (section == "sweep") {
                if (key == "state")
                    cfg.stateDir = ExpandPath(value, base);
                else if (key == "log")
                    cfg.logPath = ExpandPath(value, base);
                else
                    bad("unknown key \"" + key + "\" in [sweep]");
                return;
            }
            if (!acct)
                bad("a key outside of a section");
            Account &a = *acct;
            if (key == "url")
                a.url = value;
            else if (key == "user")
                a.user = value;
            else if (key == "password-command")
                a.passwordCommand = value;
            else if (key == "password-shell") {
                if (!ParseBool(value, a.passwordShell))
                    bad("password-shell is yes or no");
            } else if (key == "netrc")
                a.netrc = ExpandPath(value, base);
            else if (key == "cafile")
                a.cafile = ExpandPath(value, base);
            else if (key == "login") {
                a.login = value;
                a.hasLogin = true;
            } else if (key == "address") {
                a.address = value;
                a.hasAddress = true;
            } else if (key == "filters")
                a.filters = ExpandPath(value, base);
            else if (key == "registry")
                a.registry = value;
            else if (key == "global")
                a.global = ExpandPath(value, base);
            else if (key == "global-registry")
                a.globalRegistry = value;
            else if (key == "maildir")
                a.maildir = ExpandPath(value, base);
            else if (key == "spam-maildir")
                a.spamMaildir = ExpandPath(value, base);
            else if (key == "outbox")
                a.outbox = ExpandPath(value, base);
            else if (key == "smtp")
                a.smtp = value;
            else if (key == "auth") {
                if (value != "password" && value != "xoauth2")
                    bad("auth is password or xoauth2 (an OAuth 2 access token from the "
                        "password command)");
                a.oauth2 = value == "xoauth2";
            } else if (key == "smtp-user")
                a.smtpUser = value;
            else if (key == "smtp-password-command")
                a.smtpPasswordCommand = value;
            else if (key == "bounce-from")
                a.bounceFrom = value;
            else if (key == "move-to")
                a.moveTo = value;
            else if (key == "folders") {
                a.folders = FolderNames(value);
                for (size_t i = 0; i < a.folders.size(); ++i) {
                    std::string encoded;
                    if (a.folders[i].empty() || !ImapMailboxName(a.folders[i], encoded))
                        bad("a folder name is empty or not UTF-8 (names are separated by commas)");
                    // (INBOX is one mailbox in any case, RFC 3501)
                    auto inbox = [](const std::string &n) {
                        return strcasecmp(n.c_str(), "INBOX") == 0;
                    };
                    for (size_t j = 0; j < i; ++j)
                        if (a.folders[j] == a.folders[i] ||
                            (inbox(a.folders[j]) && inbox(a.folders[i])))
                            bad("folder " + a.folders[i] + " is named twice");
                }
            } else if (key == "timeout") {
                long seconds;
                if (!ParseNumber(value, 1, 3600, seconds))
                    bad("timeout is a whole number of seconds from 1 to 3600");
                a.timeout = (int)seconds;
            } else
                bad("unknown key \"" + key + "\"");
        });
    }
    for (const Account &a : cfg.accounts) {
        std::string where = path + ": account " + a.name + ": ";
        ServerUrl u;
        std::string error;
        auto check = [&](bool good, const std::string &why) {
            noting([&] {
                if (!good)
                    Fail(where + why);
            });
        };
        check(!a.url.empty(), "no url");
        check(a.url.empty() || ParseServerUrl(a.url, u, error), error);
        check(!a.user.empty(), "no user");
        check(!a.filters.empty() || !a.registry.empty(),
              "no list (filters = FILE and/or registry = BASE)");
        check(a.smtp.empty() || a.smtp.compare(0, 7, "smtp://") == 0 ||
                  a.smtp.compare(0, 8, "smtps://") == 0,
              "smtp is an smtp:// or smtps:// url");
        check(a.smtp.find('@') == std::string::npos,
              "the smtp url must not hold a user or password; use smtp-user = and the netrc or "
              "a password command");
        check(a.smtpUser.empty() || !a.smtp.empty(),
              "smtp-user needs smtp = (the server to log in to)");
        check(a.smtpPasswordCommand.empty() || !a.smtpUser.empty(),
              "smtp-password-command needs smtp-user =");
        check(!a.hasAddress || a.hasLogin,
              "address needs login (without a login the library uses no address)");
        check(u.imap || a.moveTo.empty(), "move-to is for IMAP accounts");
        check(u.imap || a.folders.empty(), "folders is for IMAP accounts");
        std::string encoded;
        check(a.moveTo.empty() || ImapMailboxName(a.moveTo, encoded), "move-to is not UTF-8");
        check(a.folders.empty() || a.url.find('/', a.url.find("://") + 3) == std::string::npos,
              "the mailboxes are named by folders = or in the url, not both");
    }
    noting([&] {
        if (cfg.accounts.empty())
            Fail(path + ": no [account NAME] section");
    });
    return cfg;
}

namespace {

// Splits a command into words: blanks separate, '...' and "..." quote, \ escapes.
std::vector<std::string> SplitWords(const std::string &s)
{
    std::vector<std::string> words;
    std::string w;
    bool inWord = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(w);
            w.clear();
            inWord = false;
        } else if (c == '\'' || c == '"') {
            inWord = true;
            size_t end = s.find(c, i + 1);
            if (end == std::string::npos)
                end = s.size();
            w += s.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '\\' && i + 1 < s.size()) {
            inWord = true;
            w += s[++i];
        } else {
            inWord = true;
            w += c;
        }
    }
    if (inWord)
        words.push_back(w);
    return words;
}

// Runs the password command and gives the first line of its output. The command runs in a
// process group of its own with nothing on its standard input. Unless it has closed its output
// and ended within the account's timeout, it is killed with everything it started in its group,
// and nothing it printed is taken. Its output is wiped from memory once read.
bool RunPasswordCommand(const Account &a, std::string &password, std::string &error)
{
    std::vector<std::string> words;
    if (a.passwordShell)
        words = {"/bin/sh", "-c", a.passwordCommand};
    else
        words = SplitWords(a.passwordCommand);
    if (words.empty()) {
        error = "the password command is empty";
        return false;
    }
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "cannot run the password command";
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(fds[1], 1);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    int exit = pid > 0 ? pidfd_open(pid, 0) : -1;
    if (pid < 0 || exit < 0) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(fds[0]);
        error = "cannot run the password command";
        return false;
    }
    setpgid(pid, pid);  // here too: the group must exist whichever of the two runs first
    // Read until the output closes and the command ends, or the time is up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(a.timeout);
    // Room for a long token (an OAuth 2 access token runs to a few KiB).
    std::vector<char> output((size_t)64 << 10);
    size_t have = 0;
    bool open = true, ended = false;
    while (open || !ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        struct pollfd p[2] = {{open ? fds[0] : -1, POLLIN, 0}, {ended ? -1 : exit, POLLIN, 0}};
        int ready = left > 0 ? poll(p, 2, (int)left) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (p[0].revents) {
            char chunk[512];
            ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n > 0) {
                size_t take = std::min((size_t)n, output.size() - have);
                std::memcpy(output.data() + have, chunk, take);
                have += take;
            }
            explicit_bzero(chunk, sizeof chunk);
            open = n > 0 || (n < 0 && errno == EINTR);
        }
        if (p[1].revents)
            ended = true;
    }
    close(fds[0]);
    close(exit);
    bool late = open || !ended;
    if (late)
        kill(-pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    size_t line = std::find(output.data(), output.data() + have, '\n') - output.data();
    bool whole = line < output.size();  // else the first line did not fit
    if (line > 0 && output[line - 1] == '\r')
        --line;
    bool ok = !late && WIFEXITED(st) && WEXITSTATUS(st) == 0 && line > 0 && whole;
    if (ok)
        password.assign(output.data(), line);
    explicit_bzero(output.data(), output.size());
    if (late)
        error = "the password command did not finish within " + std::to_string(a.timeout) +
                " s (timeout); it was stopped";
    else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        error = "the password command failed" +
                (WIFEXITED(st) ? " (exit status " + std::to_string(WEXITSTATUS(st)) + ")"
                               : std::string());
    else if (!whole)
        error = "the password command's first line is longer than " +
                std::to_string(output.size() >> 10) + " KiB";
    else if (!ok)
        error = "the password command gave no password";
    return ok;
}

// Tokens of a netrc file: blanks and line ends separate, "..." quotes (as curl reads it). Each
// token is built in one scratch string that never grows (so no partial copy is left behind in
// freed memory) and copied out at its size; the scratch is wiped.
std::vector<std::string> NetrcTokens(const std::string &text)
{
    std::vector<std::string> tokens;
    std::string t;
    t.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace((unsigned char)text[i]))
            ++i;
        if (i >= text.size())
            break;
        t.clear();
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                t += text[i];
            }
            ++i;
        } else {
            while (i < text.size() && !std::isspace((unsigned char)text[i]))
                t += text[i++];
        }
        tokens.push_back(t);
    }
    explicit_bzero(&t[0], t.capacity());
    return tokens;
}

// The password of the netrc entry for host and a.user. The file must be readable by its owner
// only; everything read from it is wiped once the entry is found.
bool NetrcPassword(const Account &a, const std::string &host, std::string &password,
                   std::string &error)
{
    std::string path = a.netrc.empty() ? Home() + "/.netrc" : a.netrc;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "no password: " + path + " cannot be read and there is no password-command";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
        close(fd);
        error = "no password: " + path + " is not a netrc file";
        return false;
    }
    if (st.st_mode & 077) {
        close(fd);
        error = path + " may be read by other users; make it readable by you only (chmod 600)";
        return false;
    }
    std::string text((size_t)st.st_size, '\0');
    size_t have = 0;
    for (ssize_t n; have < text.size() && (n = read(fd, &text[have], text.size() - have)) != 0;)
        if (n > 0)
            have += (size_t)n;
        else if (errno != EINTR)
            break;
    close(fd);
    text.resize(have);
    std::vector<std::string> t = NetrcTokens(text);
    WipeSecret(text);
    bool found = false;
    // Entries: "machine HOST" or "default", then login/password/account pairs.
    for (size_t i = 0; i < t.size() && !found;) {
        bool isDefault = t[i] == "default";
        if (t[i] != "machine" && !isDefault) {
            ++i;
            continue;
        }
        const std::string *machine = isDefault || i + 1 >= t.size() ? nullptr : &t[i + 1];
        i += isDefault ? 1 : 2;
        const std::string *login = nullptr, *pass = nullptr;
        while (i < t.size() && t[i] != "machine" && t[i] != "default") {
            if (t[i] == "login" && i + 1 < t.size())
                login = &t[i + 1];
            else if (t[i] == "password" && i + 1 < t.size())
                pass = &t[i + 1];
            i += 2;
        }
        if ((isDefault || (machine && *machine == host)) && (!login || *login == a.user) && pass) {
            password = *pass;
            found = true;
        }
    }
    for (std::string &token : t)
        WipeSecret(token);
    if (!found)
        error = "no password for " + a.user + " at " + host + " in " + path;
    return found;
}

// How many SecretHeld live (on any thread), and whether the process could be dumped before the
// first; both under secretsLock.
std::mutex secretsLock;
int secretsHeld = 0;
int dumpableBefore = 1;

}  // namespace

SecretHeld::SecretHeld()
{
    std::lock_guard<std::mutex> hold(secretsLock);
    if (secretsHeld++ == 0) {
        dumpableBefore = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
}

SecretHeld::~SecretHeld()
{
    std::lock_guard<std::mutex> hold(secretsLock);
    if (--secretsHeld == 0 && dumpableBefore > 0)
        prctl(PR_SET_DUMPABLE, dumpableBefore, 0, 0, 0);
}

void WipeSecret(std::string &secret)
{
    explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

bool ResolvePassword(const Account &a, const std::string &host, std::string &password,
                     std::string &error)
{
    SecretHeld held;
    return !a.passwordCommand.empty() ? RunPasswordCommand(a, password, error)
                                      : NetrcPassword(a, host, password, error);
}
