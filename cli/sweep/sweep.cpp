// `rulesift sweep`: checks each configured account once (or every N minutes), decides each new
// message as the host does (Decide) on its header as the server returns it, and with --apply
// carries out what the word says. The order of the steps is what keeps mail safe: the decision
// is recorded first; a copy (Save, SPAM folder, an outbox bounce) is durable in its Maildir
// before the state says so; a delete is sent only after every copy is recorded, the deletions
// of a batch of messages together, recorded as begun before they are sent and as done after
// the server's answer; a bounce is recorded as begun before it is sent, so no rerun sends it
// again.
#include "sweep/sweep.h"

#include "cli.h"
#include "filterlists/filterlists.h"
#include "mail/account.h"
#include "mail/bounce.h"
#include "mail/decide.h"
#include "mail/maildir.h"
#include "mail/state.h"
#include "output/display.h"
#include "output/json.h"
#include "output/text.h"
#include "protocols/mailbox.h"
#include "protocols/smtp.h"
#include "protocols/trace.h"
#include "sweep/preflight.h"
#include "sweep/watch.h"

#include "matching/matching.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/pidfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct SweepOptions {
    std::string config;
    std::vector<std::string> accounts;
    bool apply = false, notify = false;
    bool check = false, connect = false;  // --check: look at everything, sweep nothing
    bool recheck = false;                 // a dry run over every message, decided ones too
    bool quiet = false, verbose = false;  // only actions and errors; each account's steps too
    int watch = 0;                        // minutes; 0: once
};

const char kUsage[] =
    "usage: rulesift sweep [--apply] [--watch MINUTES] [--notify] [--config FILE] [ACCOUNT...]\n"
    "       rulesift sweep --recheck [--config FILE] [ACCOUNT...]\n"
    "       rulesift sweep --check [--connect] [--config FILE] [ACCOUNT...]\n"
    "\n"
    "Checks each account of the configuration (all, or those named) once, or with --watch until\n"
    "stopped. Each new message is decided with the account's list and the global\n"
    "list exactly as the host decides it, from its header as the server returns it (read\n"
    "without marking anything read). Without --apply nothing is changed anywhere: each new\n"
    "message gets the line that `check` prints and the operations that --apply would carry out.\n"
    "\n"
    "  --apply          carry the operations out: fetch, save, store in the SPAM folder,\n"
    "                   return \"User Unknown\", delete; each one recorded in the account's state\n"
    "  --watch MINUTES  keep watching until SIGTERM or Ctrl-C: an IMAP mailbox whose server\n"
    "                   offers IDLE is swept as soon as new mail arrives (its session waits in\n"
    "                   IDLE, renewed every 5 minutes); other accounts (POP3, no IDLE) every\n"
    "                   MINUTES minutes. A lost connection or a refused login is said once and\n"
    "                   tried again after 1 s, 2 s, 4 s ... (at most every 5 minutes); once it\n"
    "                   is back, what arrived meanwhile is swept. SIGHUP reads the\n"
    "                   configuration again.\n"
    "  --notify         a desktop notification for each message to show (needs a session bus)\n"
    "  --recheck        a dry run over every message on the server, those already decided too:\n"
    "                   what today's lists would do, with what was recorded where it differs;\n"
    "                   nothing is recorded or done (to preview a changed rule)\n"
    "  -q, --quiet      only the messages on which something is done (or would be) and errors\n"
    "  -v, --verbose    also each step of each account's session, on standard error\n"
    "  --debug          also every command and answer of each session (passwords, AUTH\n"
    "                   exchanges and tokens shown as \"(hidden)\"), on standard error\n"
    "  --config FILE    the configuration (default $XDG_CONFIG_HOME/rulesift/accounts.conf)\n"
    "  --check          sweep nothing: read the configuration to its end, each account's lists\n"
    "                   and password source, and name every problem (exit status 0: all is\n"
    "                   well, 1: an account cannot be used as it is, 2: the configuration or a\n"
    "                   list is wrong); nothing is recorded\n"
    "  --connect        with --check, also log in to each server and open its mailbox read-only\n"
    "\n"
    "Exit status:\n"
    "  0    every account was swept\n"
    "  1    an account failed (its line says why; the other accounts were swept)\n"
    "  2    the command line or the configuration is wrong (nothing was swept)\n"
    "  130  stopped by Ctrl-C, 143 by SIGTERM, each between two messages (a second one ends\n"
    "       the sweep at once)\n"
    "\n"
    "What may wait, and for how long (timeout is the account's):\n"
    "  a network step       connecting, a TLS handshake as a whole, each answer: timeout; a\n"
    "                       step that gets under 1 KiB in timeout seconds fails\n"
    "  a bounce over SMTP   each step as above; the whole session at most 4 x timeout\n"
    "  password-command     timeout to print the password and end; then it is killed with\n"
    "                       what it started\n"
    "  the account's lock   not waited for: a second applying sweep skips the account\n"
    "  the state database   10 s while another process holds it locked; then the account stops\n"
    "  a registry base      10 s while another process commits to it\n"
    "  an IMAP name lookup  the system resolver's own limits (resolv.conf)\n"
    "\n"
    "The configuration, an INI file:\n"
    "\n"
    "  # '#' or ';' at the start of a line or after a blank begins a comment; a value in\n"
    "  # double quotes keeps one: url = \"imaps://host/Folder #2\". One line per key.\n"
    "  [sweep]\n"
    "  # state = sweep          folder of the per-account state (default: beside this file)\n"
    "  # log = sweep.log        one JSON line per message acted on\n"
    "\n"
    "  [account work]\n"
    "  url = imaps://mail.example.org/INBOX   # or pop3s://, or imap:// and pop3:// with STARTTLS\n"
    "  user = ann\n"
    "  # the password: the netrc entry (\"machine mail.example.org login ann password ...\")\n"
    "  # netrc = ~/.netrc\n"
    "  # or the first line a command prints, run without a shell (password-shell = yes for one)\n"
    "  password-command = pass show mail/work\n"
    "  # auth = xoauth2                        # it prints an OAuth 2 access token instead\n"
    "  login = ann                             # what ${LOGIN} and ${ADDRESS} stand for\n"
    "  address = ann@example.org\n"
    "  filters = ~/.config/rulesift/work.txt   # the account's list: a file and/or\n"
    "  # registry = Software\\Mail\\work         # a registry base\n"
    "  global = ~/.config/rulesift/global.txt  # the global list (global-registry = BASE)\n"
    "  maildir = ~/Mail/work                   # where Save stores\n"
    "  spam-maildir = ~/Mail/spam              # where deleted mail goes with SPAM folder\n"
    "  smtp = smtps://mail.example.org         # bounces; without it they go to outbox\n"
    "  # smtp-user = ann                       # log in to it (only over TLS); the password:\n"
    "  # smtp-password-command = pass show smtp # else password-command, else the netrc entry\n"
    "  # outbox = ~/Mail/outbox\n"
    "  # move-to = Trash                       # IMAP: move instead of expunging\n"
    "  # folders = INBOX, Lists.work, Entwürfe  # IMAP: several mailboxes, a state each\n"
    "  # cafile = ~/ca.pem                     # trust this CA instead of the system's\n"
    "  # timeout = 30                          # seconds for every network step\n";

void ParseSweepArgs(int argc, char **argv, SweepOptions &o)
{
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i); };
        if (a == "--apply")
            o.apply = true;
        else if (a == "--notify")
            o.notify = true;
        else if (a == "--check")
            o.check = true;
        else if (a == "--recheck")
            o.recheck = true;
        else if (a == "--quiet" || a == "-q")
            o.quiet = true;
        else if (a == "--verbose" || a == "-v")
            o.verbose = true;
        else if (a == "--debug")
            SetProtocolTrace(true);
        else if (a == "--connect")
            o.connect = true;
        else if (a == "--config")
            o.config = value();
        else if (a == "--watch") {
            std::string v = value();
            char *end = nullptr;
            long m = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || m <= 0 || m > 10080)
                Fail("--watch takes minutes, 1 to 10080");
            o.watch = (int)m;
        } else if (a.size() > 1 && a[0] == '-')
            Fail("unknown option " + a + " for sweep (see rulesift sweep --help)");
        else
            o.accounts.push_back(a);
    }
    if (o.connect && !o.check)
        Fail("--connect goes with --check");
    if (o.check && (o.apply || o.watch || o.notify || o.recheck))
        Fail("--check sweeps nothing: it takes no --apply, --watch, --notify or --recheck");
    if (o.recheck && (o.apply || o.watch))
        Fail("--recheck is a dry run: it takes no --apply or --watch");
    if (o.quiet && o.verbose)
        Fail("--quiet and --verbose say opposite things: give one");
}

// What one word asks of the sweep.
using Plan = WordPlan;

std::string NowText()
{
    char buf[32];
    time_t t = time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Appends one line to the log in one write, so that lines of two runs never interleave.
bool AppendLog(const std::string &path, const std::string &line, std::string &error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, line.data(), line.size()) != (ssize_t)line.size()) {
        error = path + ": the log cannot be written (" + std::strerror(errno) + ")";
        if (fd >= 0)
            close(fd);
        return false;
    }
    close(fd);
    return true;
}

// One line about an account on standard error and, when toLog (a sweep that applies: a dry run
// writes nothing), the same as a JSON line in the log: {"time", "account", "error"}, or "notice"
// in place of "error" for what is no failure (a log that cannot be written is said too).
void SayAbout(const SweepConfig &cfg, const Account &a, const std::string &why, bool toLog,
              bool error = true)
{
    std::string line = "rulesift: account " + a.name + ": ";
    AppendPrintable(line, why);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!toLog)
        return;
    std::string log, failure;
    JsonWriter(log)
        .Object()
        .Key("time")
        .String(NowText())
        .Key("account")
        .String(a.name)
        .Key(error ? "error" : "notice")
        .String(why)
        .Close();
    log += '\n';
    if (!AppendLog(cfg.logPath, log, failure))
        PrintProblem(failure);
}

// A desktop notification through notify-send, where a session bus exists; run without a
// shell, so a Subject cannot become a command.
void Notify(const Account &account, const std::string &subject)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    std::string title = "rulesift: new mail in " + account.name, body;
    AppendPrintable(body, subject);
    char *argv[] = {(char *)"notify-send", (char *)"--", &title[0], &body[0], nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "notify-send", nullptr, nullptr, argv, environ) != 0)
        return;
    // A session bus that does not answer cannot hold the sweep: the account's timeout, then
    // the notification is given up.
    int ended = pidfd_open(pid, 0);
    struct pollfd p = {ended, POLLIN, 0};
    if (ended < 0 || poll(&p, 1, account.timeout * 1000) != 1)
        kill(pid, SIGKILL);
    if (ended >= 0)
        close(ended);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// How the sweep names a message in its lines: "UID N" (IMAP) or "UIDL key" (POP3).
std::string MessageName(const RemoteMessage &m)
{
    return m.uid ? "UID " + std::to_string(m.uid) : "UIDL " + m.key;
}

// What decided one message, as the sweep carries it out and logs it.
struct MessageDecision {
    SweepState::Decided record;  // as the state records it
    bool hasSubject = false;
    // What made the word is known (the state of an older version lacks it for its messages).
    bool known = true;
};

// The state database of an account's mailbox: ACCOUNT.sqlite3 for the mailbox its url names
// (INBOX too, in any letter case, when the account names folders), ACCOUNT@FOLDER.sqlite3 for
// another folder, its name with every byte but letters, digits, '.' and '-' as _ and two hex
// digits ('@' is in no account name, so no two mailboxes share a file).
std::string StatePath(const SweepConfig &cfg, const Account &a, const std::string &folder)
{
    std::string name = a.name;
    if (!folder.empty() && strcasecmp(folder.c_str(), "INBOX") != 0) {
        static const char hex[] = "0123456789abcdef";
        name += '@';
        for (unsigned char c : folder)
            if (std::isalnum(c) || c == '.' || c == '-')
                name += (char)c;
            else
                name += std::string("_") + hex[c >> 4] + hex[c & 15];
    }
    return cfg.stateDir + "/" + name + ".sqlite3";
}

// The sweep of one mailbox of an account.
class AccountSweep {
public:
    // folder: one of the account's folders =, or "" for the mailbox its url names.
    AccountSweep(const SweepConfig &c, const Account &a, const SweepOptions &o,
                 const std::string &folder)
        : cfg_(c), a_(a), o_(o), folder_(folder), label_(a.folders.empty() ? "" : folder + ": ")
    {}
    ~AccountSweep()
    {
        CloseList(global_);
        CloseList(list_);
        if (lockFd_ >= 0)
            close(lockFd_);
    }

    // Returns the exit status for the account; problems are one line each on standard error.
    int Run()
    {
        auto started = std::chrono::steady_clock::now();
        ServerUrl url;
        std::string error;
        if (!ParseServerUrl(a_.url, url, error))
            return Problem(error);
        try {
            list_ = OpenList(ListPlace{a_.filters, a_.registry, "filter list"}, false, false);
            if (!a_.global.empty() || !a_.globalRegistry.empty())
                global_ =
                    OpenList(ListPlace{a_.global, a_.globalRegistry, "global list"}, false, false);
        } catch (const CliError &e) {
            return Problem(e.message);
        }
        WarnUnsetVariables(a_, list_, global_);
        if (a_.hasLogin)
            Filter_AssignVars(list_, a_.login.c_str(),
                              a_.hasAddress ? a_.address.c_str() : nullptr);

        Verbose("connecting to " + url.host + ":" + std::to_string(url.port) +
                (url.imap ? " (IMAP" : " (POP3") + (url.tls ? " over TLS)" : ", STARTTLS)"));
        bool opened;
        {
            SecretHeld held;  // until the password is wiped (a POP3 session holds its own)
            std::string password;
            if (!ResolvePassword(a_, url.host, password, error))
                return Problem(error);
            if (!folder_.empty())
                url.mailbox = folder_;
            box_ = url.imap ? NewImapMailbox(a_, url) : NewPop3Mailbox(a_, url);
            opened = box_->Open(password, !o_.apply, error);
            WipeSecret(password);
        }
        if (!opened)
            return Problem(error);
        // Only an account that was reached gets its lock file and state database.
        if (o_.apply && !Lock(error))
            return Problem(error);
        std::string statePath = StatePath(cfg_, a_, folder_);
        if (!state_.Open(statePath, o_.apply, error))
            return Problem(error);
        std::vector<RemoteMessage> all;
        if (!box_->List(all, error))
            return Problem(error);
        Verbose("logged in" +
                (url.imap ? ", " + url.mailbox + " opened" + (o_.apply ? "" : " read-only")
                          : std::string()) +
                ": " + std::to_string(all.size()) + " message" + (all.size() == 1 ? "" : "s"));
        // A key names one message: with two of a kind, the state of one would stand for the
        // other, and the other could be deleted without ever being stored.
        // (Sorted pointers rather than a set of copies: a mailbox may hold millions.)
        std::vector<const RemoteMessage *> byKey;
        for (const RemoteMessage &m : all)
            byKey.push_back(&m);
        std::stable_sort(
            byKey.begin(), byKey.end(),
            [](const RemoteMessage *a, const RemoteMessage *b) { return a->key < b->key; });
        for (size_t i = 1; i < byKey.size(); ++i)
            if (byKey[i]->key == byKey[i - 1]->key)
                return Problem("the server gave two messages the same " + MessageName(*byKey[i]) +
                               "; nothing was done");
        byKey = std::vector<const RemoteMessage *>();
        // A renumbered mailbox: its messages cannot be told from those already handled, and
        // acting on them as new could store them again and answer a sender a second time.
        bool renumbered;
        if (!state_.OnlyOtherScopes(box_->KeyScope(), renumbered, error))
            return Problem(error);
        if (renumbered) {
            std::string why = "the mailbox was renumbered (a new UIDVALIDITY) since the last "
                              "sweep, so its messages cannot be told from those already "
                              "handled; to treat every message as new, remove " +
                              statePath;
            if (o_.apply)
                return Problem(why + "; nothing was done");
            std::fprintf(stderr, "rulesift: account %s: warning: %s\n", a_.name.c_str(),
                         why.c_str());
        }

        std::vector<const RemoteMessage *> fresh;
        for (const RemoteMessage &m : all) {
            StateRow row;
            if (!state_.Get(m.key, row, error))
                return Problem(error);
            if (!row.finished || o_.recheck)
                fresh.push_back(&m);
        }
        Verbose(std::to_string(fresh.size()) + (o_.recheck ? " to decide again" : " new") +
                ", their headers fetched 1000 at a time");
        const size_t batch = 1000;
        // Deletions go out every few batches: a server may take as long to expunge one message
        // as thousands. The lines of the messages wait with them, so that they stay in order.
        const size_t deleteEvery = 5;
        // A stop signal ends the account between two messages: what was begun is finished.
        for (size_t begin = 0; begin < fresh.size() && status_ == 0 && !StopSignal();
             begin += batch) {
            std::vector<const RemoteMessage *> part(
                fresh.begin() + begin, fresh.begin() + std::min(fresh.size(), begin + batch));
            // The session may ask for this batch and the next one now, so that the next one's
            // headers come while this one is read and handled.
            if (begin == 0)
                box_->Ahead(part);
            if (begin + batch < fresh.size())
                box_->Ahead(std::vector<const RemoteMessage *>(
                    fresh.begin() + begin + batch,
                    fresh.begin() + std::min(fresh.size(), begin + 2 * batch)));
            std::vector<std::string> headers;
            if (!box_->Headers(part, headers, error)) {
                Problem(error);
                break;
            }
            for (size_t i = 0; i < part.size() && !StopSignal(); ++i)
                if (!headers[i].empty() && !Message(*part[i], headers[i]))
                    break;
            if ((begin / batch + 1) % deleteEvery == 0)
                DeleteBatch();
            // Also after a failure: what was decided needs no second decision.
            if (!state_.RecordFinished(quiet_, error) && status_ == 0)
                Problem(error);
            quiet_.clear();
            if (deletes_.empty()) {
                std::fwrite(out_.data(), 1, out_.size(), stdout);
                out_.clear();
            }
        }
        // The deletions still waiting; after a failure they are only logged.
        DeleteBatch();
        std::fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
        std::fflush(stdout);
        if (status_ != 0)
            return status_;
        if (!box_->Finish(error))
            return Problem(error);
        // QUIT has committed the POP3 deletions.
        if (!state_.Deleted(pendingDeletes_, error))
            return Problem(error);
        double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!o_.quiet)
            std::fprintf(
                stderr,
                "rulesift: account %s: %zu message%s, %zu %s, %s in %.3f s (%.0f messages/s)\n",
                a_.name.c_str(), all.size(), all.size() == 1 ? "" : "s", fresh.size(),
                o_.recheck ? "decided again" : "new", o_.apply ? "applied" : "dry run", s,
                s > 0 ? (double)all.size() / s : 0.0);
        return incomplete_ ? EXIT_INCOMPLETE : 0;
    }

private:
    // Problem() for a step that ends the account: false.
    bool Stop(const std::string &why)
    {
        Problem(why);
        return false;
    }

    int Problem(const std::string &why)
    {
        std::fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
        std::fflush(stdout);
        SayAbout(cfg_, a_, label_ + why, o_.apply);
        return status_ = EXIT_INCOMPLETE;
    }

    // Only one applying sweep per account at a time: an exclusive lock on a file beside the
    // state, held for the whole session and released by the system when the process ends.
    bool Lock(std::string &error)
    {
        mkdir(cfg_.stateDir.c_str(), 0700);
        std::string path = cfg_.stateDir + "/" + a_.name + ".lock";
        lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) {
            error = path + ": cannot be opened (" + std::strerror(errno) + ")";
            return false;
        }
        if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            error = "another sweep is applying to this account; skipped";
            return false;
        }
        return true;
    }

    // Decides and handles one message. False ends the account (a failure of the server or of
    // the state); a message that cannot be handled whole is left for the next run.
    // Decides and handles one message (see Handle); with --quiet its lines are kept only when
    // something is done, or would be, or went wrong.
    bool Message(const RemoteMessage &m, const std::string &header)
    {
        size_t mark = out_.size();
        idle_ = false;
        bool goOn = Handle(m, header);
        if (o_.quiet && idle_)
            out_.resize(mark);
        return goOn;
    }

    // With --verbose, one line on standard error for a step of the account's session.
    void Verbose(const std::string &what)
    {
        if (!o_.verbose)
            return;
        std::string line = "rulesift: account " + a_.name + ": ";
        AppendPrintable(line, label_ + what);
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    bool Handle(const RemoteMessage &m, const std::string &header)
    {
        std::string error;
        StateRow row;
        if (!state_.Get(m.key, row, error))
            return Stop(error);
        std::string source = a_.name + " " + label_ + MessageName(m);
        // --recheck: what today's lists say, beside what was recorded.
        StateRow recorded = row;
        if (o_.recheck)
            row = StateRow();
        // The library reads a header up to its first NUL byte: it would decide on a part.
        if (!row.exists && header.find('\0') != std::string::npos) {
            incomplete_ = true;
            MessageLine(m, "the header holds a NUL byte; left undecided");
            return true;
        }
        // An interrupted run decided it: carry that decision out, and log what made it then.
        MessageDecision d;
        SweepState::Decided &r = d.record;
        r.key = m.key;
        if (row.exists) {
            r.word = row.word;
            r.how = row.how;
            r.rules = row.rules;
            d.known = row.hasHow;
            d.hasSubject = SubjectOf(header.c_str(), r.subject);
        } else {
            Decide(list_, global_, header.c_str(), DecideAsk{}, decision_);
            r.word = decision_.word;
            r.subject = decision_.subject;
            r.how = decision_.how;
            r.rules = decision_.rules;
            d.hasSubject = decision_.hasSubject;
        }
        uint32_t word = r.word;
        AppendCheckLine(out_, source, word, d.hasSubject ? r.subject.c_str() : nullptr);
        if (o_.recheck && recorded.exists && recorded.word != word)
            out_ += "    recorded: " + WordText(recorded.word) +
                    " (an earlier sweep decided so; today's lists decide otherwise)\n";
        Plan p = PlanFor(word);
        idle_ = !p.show && !p.fetch && !p.save && !p.spam && !p.bounce && !p.del &&
                !(o_.recheck && recorded.exists && recorded.word != word);
        std::vector<std::string> ops;
        std::string missing;
        if (p.save && a_.maildir.empty())
            missing = "Save needs maildir = in the account";
        if (p.spam && a_.spamMaildir.empty())
            missing = "the SPAM folder needs spam-maildir = in the account";
        if (p.bounce && a_.smtp.empty() && a_.outbox.empty())
            missing = "Return needs smtp = or outbox = in the account";
        if (!missing.empty()) {
            out_ += "    not handled: " + missing + "\n";
            incomplete_ = true;
            MessageLine(m, missing);
            return true;
        }
        if (!o_.apply) {
            DescribePlan(p, header);
            return true;
        }
        // A message that needs nothing done on the server or on disk is recorded with the
        // others of its batch; one that does has its decision recorded before anything is done.
        bool quiet = !p.save && !p.spam && !p.bounce && !p.del;
        // A deletion waits for the others of its batch, after the copies and the bounce that
        // the message needs were recorded as done. A message that needs nothing but the
        // deletion has its decision recorded with the batch, before the deletion is sent.
        bool deleteOnly = p.del && !p.save && !p.spam && !p.bounce;
        Carried carried = Carried::Finished;
        if ((quiet || deleteOnly) && !row.exists) {
            if (p.fetch && !Fetched(m, header, ops))
                return false;
            if (p.show)
                ops.push_back("shown");
            if (quiet)
                quiet_.push_back(r);
            carried = deleteOnly ? Carried::Delete : Carried::Finished;
        } else {
            if (!row.exists && !state_.Record(r, error))
                return Stop(error);
            carried = Carry(m, header, p, row, ops);
            if (carried == Carried::Stop) {
                ops.push_back("stopped: the rest is left for the next sweep");
                Log(m, d, ops);
                return false;
            }
        }
        if (p.show && o_.notify)
            Notify(a_, r.subject);
        if (carried == Carried::Delete) {
            deletes_.push_back(PendingDelete{&m, d, ops, out_.size(), !row.exists});
            return true;
        }
        Done(out_.size(), ops);
        return Log(m, d, ops);
    }

    // The line of what was done for a message, at that place in out_.
    void Done(size_t at, const std::vector<std::string> &ops)
    {
        std::string line = "    done: ";
        for (size_t i = 0; i < ops.size(); ++i)
            AppendPrintable(line, (i ? ", " : "") + ops[i]);
        line += ops.empty() ? "nothing\n" : "\n";
        out_.insert(at, line);
    }

    // Deletes the messages that wait for it: recorded as begun (those decided only now with
    // their decisions) in one transaction, deleted in one exchange, recorded as done in one
    // transaction (POP3: after QUIT). Each message's lines follow. After the account had to
    // stop, nothing more is sent: they are left for the next sweep. False when it stops.
    bool DeleteBatch()
    {
        if (deletes_.empty())
            return true;
        std::vector<SweepState::Decided> decided;
        std::vector<std::string> keys;
        std::vector<const RemoteMessage *> which;
        for (const PendingDelete &pd : deletes_) {
            if (pd.record)
                decided.push_back(pd.d.record);
            keys.push_back(pd.m->key);
            which.push_back(pd.m);
        }
        std::string error;
        bool pop3 = which[0]->uid == 0;
        bool ok = status_ == 0 && state_.BeginDeletes(decided, keys, error) &&
                  box_->Delete(which, error) && (pop3 || state_.Deleted(keys, error));
        if (ok && pop3)
            pendingDeletes_.insert(pendingDeletes_.end(), keys.begin(), keys.end());
        // From the last to the first, so that each place in out_ still holds.
        for (size_t i = deletes_.size(); i-- > 0;) {
            PendingDelete &pd = deletes_[i];
            if (!ok) {
                pd.ops.push_back("stopped: the rest is left for the next sweep");
                continue;
            }
            pd.ops.push_back(a_.moveTo.empty() ? "deleted" : "moved to " + a_.moveTo);
            Done(pd.at, pd.ops);
        }
        bool logged = true;
        for (const PendingDelete &pd : deletes_)
            logged = Log(*pd.m, pd.d, pd.ops) && logged;
        deletes_.clear();
        if (!ok && !error.empty())
            return Stop(error);
        return ok && logged;
    }

    // Appends the message's line to the log: what was decided and what was done (also when the
    // account stopped part-way through the message).
    bool Log(const RemoteMessage &m, const MessageDecision &d, const std::vector<std::string> &ops)
    {
        std::string error;
        std::string log;
        JsonWriter w(log);
        w.Object().Key("time").String(NowText()).Key("account").String(a_.name);
        if (!a_.folders.empty())
            w.Key("folder").String(folder_);
        if (m.uid)
            w.Key("uid").Number(m.uid);
        else
            w.Key("uidl").String(m.key);
        w.Key("subject").StringOrNull(d.hasSubject ? d.record.subject.c_str() : nullptr);
        WriteActionMembers(w, d.record.word);
        if (d.known)
            WriteDecisionMembers(w, d.record.how, d.record.rules);
        else
            w.Key("decision").Null().Key("rules").Null();
        w.Key("operations").Array();
        for (const std::string &op : ops)
            w.String(op);
        w.Close().Close();
        log += '\n';
        return AppendLog(cfg_.logPath, log, error) || Stop(error);
    }

    void DescribePlan(const Plan &p, const std::string &header)
    {
        std::vector<std::string> w;
        if (p.show)
            w.push_back("show");
        if (p.fetch)
            w.push_back("fetch");
        if (p.save)
            w.push_back("save to " + a_.maildir);
        if (p.spam)
            w.push_back("store in the SPAM folder " + a_.spamMaildir);
        if (p.bounce) {
            std::string sender, why = BounceRefusal(header.c_str(), sender);
            w.push_back(why.empty() ? "return \"User Unknown\" to " + sender
                                    : "no return (" + why + ")");
        }
        if (p.del)
            w.push_back(a_.moveTo.empty() ? "delete" : "move to " + a_.moveTo);
        out_ += "    would: ";
        for (size_t i = 0; i < w.size(); ++i)
            AppendPrintable(out_, (i ? ", " : "") + w[i]);
        out_ += w.empty() ? "nothing\n" : "\n";
    }

    // A durable copy into a Maildir under a new name, recorded as begun with that name before
    // it is made and as done after: a copy that an interrupted run got into the Maildir is found
    // by the name recorded, and not made again.
    bool Copy(const RemoteMessage &m, Step step, Progress done, const std::string &recorded,
              const std::string &maildir, const std::string &bytes, std::string &error)
    {
        if (done == Progress::Done)
            return true;
        if (done == Progress::Begun && !recorded.empty() && MaildirHas(maildir, recorded))
            return state_.Set(m.key, step, Progress::Done, error);
        std::string name = MaildirNewName();
        return state_.BeginCopy(m.key, step, name, error) &&
               MaildirDeliver(maildir, name, bytes, error) &&
               state_.Set(m.key, step, Progress::Done, error);
    }

    // Fetches the whole message (into bytes when given). It begins with the header that decided
    // it (a message of a header alone may lack the blank line that ends the header block): what
    // a server sends in its place, another message or a part, is not taken for it.
    bool Fetched(const RemoteMessage &m, const std::string &header, std::vector<std::string> &ops,
                 std::string *bytes = nullptr)
    {
        std::string error, own;
        std::string &b = bytes ? *bytes : own;
        if (!box_->Fetch(m, b, error))
            return Stop(error);
        size_t blank =
            header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0 ? 2
            : header.size() >= 2 && header.compare(header.size() - 2, 2, "\n\n") == 0   ? 1
                                                                                        : 0;
        if (b.compare(0, header.size(), header) != 0 &&
            !(blank && b.compare(0, std::string::npos, header, 0, header.size() - blank) == 0))
            return Stop("the server sent for " + MessageName(m) +
                        " a message that does not begin with its header; nothing was stored");
        ops.push_back("fetched " + std::to_string(b.size()) + " bytes");
        return true;
    }

    // How far Carry got with a message: the account stops; the message is done (and recorded
    // finished); it waits on the server for its bounce; it waits for the deletion of its batch.
    enum class Carried { Stop, Finished, Left, Delete };

    // Carries out the copies and the bounce that the plan asks for, each recorded as it goes.
    Carried Carry(const RemoteMessage &m, const std::string &header, const Plan &p,
                  const StateRow &row, std::vector<std::string> &ops)
    {
        std::string error, bytes;
        auto stop = [&](const std::string &why) {
            Stop(why);
            return Carried::Stop;
        };
        bool needBytes = (p.fetch && !(p.save && row.save == Progress::Done &&
                                       (!p.spam || row.spam == Progress::Done))) ||
                         (p.spam && row.spam != Progress::Done);
        if (needBytes && !Fetched(m, header, ops, &bytes))
            return Carried::Stop;
        if (p.save) {
            if (!Copy(m, Step::Save, row.save, row.saveFile, a_.maildir, bytes, error))
                return stop(error);
            ops.push_back("saved in " + a_.maildir);
        }
        if (p.spam) {
            if (!Copy(m, Step::Spam, row.spam, row.spamFile, a_.spamMaildir, bytes, error))
                return stop(error);
            ops.push_back("stored in the SPAM folder " + a_.spamMaildir);
        }
        if (p.bounce) {
            Returned returned = Bounce(m, header, row, ops);
            if (returned == Returned::Stop)
                return Carried::Stop;
            if (returned == Returned::Later) {
                ops.push_back("left on the server until the bounce goes out");
                return Carried::Left;
            }
        }
        if (p.show)
            ops.push_back("shown");
        if (p.del)
            return Carried::Delete;
        return state_.Finish(m.key, error) ? Carried::Finished : stop(error);
    }

    // What became of a message's bounce: handled (sent, refused for good, or not to be sent),
    // to be tried again by the next sweep (the message waits on the server), or the account
    // stops.
    enum class Returned { Handled, Later, Stop };

    // One line about a message, "rulesift: account A: [FOLDER: ]UID n: what", on standard
    // error and with --apply in the log.
    void MessageLine(const RemoteMessage &m, const std::string &what)
    {
        SayAbout(cfg_, a_, label_ + MessageName(m) + ": " + what, o_.apply);
    }

    // A failed bounce is this message's problem only: a permanent refusal (5xx) is recorded and
    // never tried again, a bounce that went out whole without a reply may have been delivered
    // and is never sent again, anything else (4xx, no connection, a refused login) is tried
    // again next sweep; a relay not reached or refusing the login is not tried again this sweep.
    Returned Bounce(const RemoteMessage &m, const std::string &header, const StateRow &row,
                    std::vector<std::string> &ops)
    {
        std::string error, sender;
        auto stopped = [&](const std::string &why) {
            Problem(why);
            return Returned::Stop;
        };
        auto record = [&](Progress progress) {
            return state_.Set(m.key, Step::Bounce, progress, error) ? Returned::Handled
                                                                    : stopped(error);
        };
        if (row.bounce == Progress::Done) {
            ops.push_back("returned before");
            return Returned::Handled;
        }
        if (row.bounce == Progress::Refused) {
            ops.push_back("not returned: refused for good before");
            return Returned::Handled;
        }
        std::string why = BounceRefusal(header.c_str(), sender);
        if (!why.empty()) {
            ops.push_back("not returned: " + why);
            return record(Progress::Done);
        }
        if (a_.smtp.empty()) {  // into the outbox: a copy like the others
            std::string dsn = MakeBounce(a_, sender, header.c_str());
            if (!Copy(m, Step::Bounce, row.bounce, row.bounceFile, a_.outbox, dsn, error))
                return stopped(error);
            ops.push_back("returned \"User Unknown\" to " + sender + " (outbox " + a_.outbox + ")");
            return Returned::Handled;
        }
        if (row.bounce == Progress::Begun) {
            // Begun by a run that ended before it was recorded as sent: it may have gone out,
            // and a second one must never.
            ops.push_back("not returned again (an interrupted run may have sent it)");
            return record(Progress::Done);
        }
        // A relay that could not be reached, or refused the login, for an earlier bounce is not
        // waited for again.
        if (!relayUnreached_.empty()) {
            incomplete_ = true;
            std::string what = "the bounce is not tried: the relay failed an earlier one (" +
                               relayUnreached_ + "); tried again by the next sweep";
            MessageLine(m, what);
            ops.push_back("not returned: " + what);
            return Returned::Later;
        }
        std::string dsn = MakeBounce(a_, sender, header.c_str());
        if (!state_.Set(m.key, Step::Bounce, Progress::Begun, error))
            return stopped(error);
        SmtpOutcome sent = SendBounce(a_, sender, dsn);
        std::string to = "\"User Unknown\" to " + sender;
        if (sent.sent) {
            ops.push_back("returned " + to);
            return record(Progress::Done);
        }
        // 530 to 539 refuse the session's login, not the message: the account's settings, which
        // may change, and every bounce alike.
        bool loginRefused = sent.code >= 530 && sent.code <= 539;
        if (sent.code >= 500 && !loginRefused) {
            std::string what = "the relay refused the bounce to " + sender +
                               " for good (server: " + sent.reply + "); it is not tried again";
            MessageLine(m, what);
            ops.push_back("not returned: " + what);
            return record(Progress::Refused);
        }
        if (sent.dataSent && sent.code == 0) {
            std::string what = "the relay took the whole bounce to " + sender +
                               " but gave no reply (" + sent.error +
                               "); it may have been delivered, so it is not sent again";
            MessageLine(m, what);
            ops.push_back(what);
            return record(Progress::Done);
        }
        // Not sent, and the relay may take it later: the next sweep tries again; the message
        // stays on the server until then.
        incomplete_ = true;
        if (sent.code == 0 || loginRefused)
            relayUnreached_ = sent.error;
        MessageLine(m, sent.error + "; tried again by the next sweep");
        ops.push_back("not returned: " + sent.error + "; tried again by the next sweep");
        return state_.Set(m.key, Step::Bounce, Progress::NotBegun, error) ? Returned::Later
                                                                          : stopped(error);
    }

    const SweepConfig &cfg_;
    const Account &a_;
    const SweepOptions &o_;
    FilterList *list_ = nullptr, *global_ = nullptr;
    int lockFd_ = -1;
    SweepState state_;
    std::unique_ptr<Mailbox> box_;
    std::vector<std::string> pendingDeletes_;  // keys deleted on a POP3 server: done at QUIT
    std::vector<SweepState::Decided> quiet_;   // decided, nothing to do: recorded per batch
    // A message whose deletion waits for the others of its batch: what was decided and done,
    // and where in out_ its line of what was done goes; record: its decision is not recorded
    // yet.
    struct PendingDelete {
        const RemoteMessage *m;
        MessageDecision d;
        std::vector<std::string> ops;
        size_t at;
        bool record;
    };
    std::vector<PendingDelete> deletes_;
    Decision decision_;  // the last evaluation, its buffers reused
    std::string out_;
    const std::string folder_;    // the mailbox of this sweep, "" for the url's
    const std::string label_;     // how lines name it ("FOLDER: "), "" for an account of one
    std::string relayUnreached_;  // why the relay failed a bounce's session (not reached, login)
    int status_ = 0;              // EXIT_INCOMPLETE once the account had to stop
    bool idle_ = false;           // the message handled last needed nothing done
    bool incomplete_ = false;     // a message could not be handled; the others were
};

}  // namespace

int RunSweep(int argc, char **argv)
{
    SweepOptions o;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    ParseSweepArgs(argc, argv, o);
    std::string path = o.config.empty() ? DefaultSweepConfigPath() : o.config;
    if (o.check) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        int checked = CheckAccounts(path, o.accounts, o.connect);
        curl_global_cleanup();
        return checked;
    }
    SweepConfig cfg = LoadSweepConfig(path);
    for (const std::string &name : o.accounts) {
        bool known = false;
        for (const Account &a : cfg.accounts)
            known = known || a.name == name;
        if (!known)
            Fail("no account " + name + " in " + cfg.path);
    }
    StartLibcurl();
    InstallSweepSignals();
    int status = 0;
    WatchSteps steps;
    // One folder, or all of the account's when folder is "".
    steps.sweep = [&](const Account &a, const std::string &folder) {
        int failed = 0;
        for (const std::string &f :
             folder.empty() && !a.folders.empty() ? a.folders : std::vector<std::string>{folder})
            if (!StopSignal())
                failed |= AccountSweep(cfg, a, o, f).Run();
        return failed;
    };
    steps.say = [&](const Account &a, const std::string &why, bool error) {
        SayAbout(cfg, a, why, o.apply, error);
    };
    steps.reload = [&](SweepConfig &c) {
        try {
            c = LoadSweepConfig(c.path);
            return true;
        } catch (const CliError &e) {
            PrintProblem(e.message + "; the configuration read before stays in force");
            return false;
        }
    };
    if (o.watch > 0) {
        status = Watch(cfg, o.accounts, o.watch, steps) ? EXIT_INCOMPLETE : 0;
    } else {
        for (const Account &a : cfg.accounts)
            if (!StopSignal() &&
                (o.accounts.empty() ||
                 std::find(o.accounts.begin(), o.accounts.end(), a.name) != o.accounts.end()))
                status |= steps.sweep(a, "") != 0 ? EXIT_INCOMPLETE : 0;
    }
    curl_global_cleanup();
    // Ended by a signal between two messages: 128 and its number, as a shell reports it.
    return StopSignal() ? 128 + StopSignal() : status;
}
