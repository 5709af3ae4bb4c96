// rulesift-milter: the program that `rulesift milter` runs in its place. A milter that the mail
// server (Postfix, Sendmail) calls during each SMTP session: it collects the envelope's recipients
// and the header, decides each recipient's word at the end of the header with that address's list
// and the global list, and answers: a rejection ("User unknown") when every recipient returns the
// message, a discard when none keeps it, or the changes (recipients removed or sent to the spam
// address, the message held, a header line) made at the end of the message. Anything that keeps
// it from deciding answers "try again later", so that no message is accepted undecided.
#include "milter/log.h"
#include "milter/snapshot.h"
#include "milter/verdict.h"

#include "cli.h"
#include "mail/address.h"
#include "mail/decide.h"
#include "output/display.h"
#include "output/text.h"
#include "system/guards.h"

#include "lists/lists.h"

#include <libmilter/mfapi.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

const char kUsage[] =
    "usage: rulesift milter --socket SPEC [--lists FOLDER|--registry KEY] [--global FILE]\n"
    "                       [--spam ADDRESS|quarantine] [--header] [--recheck SECONDS]\n"
    "\n"
    "A milter for Postfix (smtpd_milters) or Sendmail: decides each recipient of a message at\n"
    "the end of its header with the recipient's list and the global list, exactly as the host\n"
    "decides, and answers the sending server during the SMTP session.\n"
    "\n"
    "  --socket SPEC     where the mail server connects: unix:/PATH or inet:ADDRESS:PORT\n"
    "                    (inet:127.0.0.1:8895)\n"
    "  --lists FOLDER    the account lists: one filter file per address, named by it in lower\n"
    "                    case (FOLDER/ann@example.org); ${ADDRESS} stands for the address and\n"
    "                    ${LOGIN} for its part before the @. An address without a file is\n"
    "                    decided by the global list alone.\n"
    "  --registry KEY    the account lists in the registry instead: the registry base\n"
    "                    KEY\\ADDRESS for each address (KEY\\ann@example.org\\Filters)\n"
    "  --global FILE     the global list, for every recipient\n"
    "  --spam ADDRESS    Delete with SPAM folder sends the recipient's copy to ADDRESS instead;\n"
    "  --spam quarantine ... or holds the message in the mail server's quarantine (Postfix's\n"
    "                    hold queue; the default)\n"
    "  --header          adds \"X-Rulesift: 0xWORD TEXT\" to the messages it delivers\n"
    "  --recheck SECONDS how often the list files are looked at (default 2): a changed file\n"
    "                    is loaded again without a restart, for the messages that start after\n"
    "\n"
    "What each word does at SMTP time, per recipient:\n"
    "  Return (with or without Delete)  every recipient: 550 5.1.1 User unknown (the sending\n"
    "                                   server bounces); some: those recipients are removed\n"
    "  Delete                           every recipient: discarded; some: removed\n"
    "  Delete + SPAM folder             to the spam address, or quarantined (--spam)\n"
    "  anything else                    delivered (Save, Show, Retrieve need a mailbox)\n"
    "A list that cannot be read answers 451 4.3.0 (try again later) for its recipient, the\n"
    "global list or the folder for every message; one line per message goes to standard error.\n";

struct MilterOptions {
    std::string socket;  // as libmilter takes it
    ListPlaces places;
    VerdictSettings verdict;
    int recheckMs = 2000;
};

// The options after the command's name; Fail()s on anything else. True when --help was asked.
bool ParseMilterArgs(int argc, char **argv, MilterOptions &o)
{
    std::string spam = "quarantine";
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i); };
        if (a == "--help" || a == "-h")
            return true;
        else if (a == "--socket") {
            std::string s = value();
            if (s.rfind("unix:", 0) == 0 && s.size() > 5 && s[5] == '/') {
                o.socket = s;
            } else if (s.rfind("inet:", 0) == 0 && s.rfind(':') > 5) {
                size_t colon = s.rfind(':');
                std::string port = s.substr(colon + 1);
                if (port.empty() || port.size() > 5 ||
                    port.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoi(port) == 0 || std::stoi(port) > 65535)
                    Fail("--socket " + s + ": the port is not a number from 1 to 65535");
                o.socket = "inet:" + port + "@" + s.substr(5, colon - 5);
            } else {
                Fail("--socket takes unix:/PATH or inet:ADDRESS:PORT, not " + s);
            }
        } else if (a == "--lists")
            o.places.folder = value();
        else if (a == "--registry")
            o.places.registry = value();
        else if (a == "--global")
            o.places.global = value();
        else if (a == "--spam")
            spam = value();
        else if (a == "--header")
            o.verdict.header = true;
        else if (a == "--recheck") {
            std::string v = value();
            char *end = nullptr;
            double s = std::strtod(v.c_str(), &end);
            if (!end || *end || !(s >= 0.05 && s <= 3600))
                Fail("--recheck takes seconds, 0.05 to 3600");
            o.recheckMs = (int)(s * 1000);
        } else
            Fail("unknown option " + a + " for milter (see rulesift milter --help)");
    }
    if (o.socket.empty())
        Fail("milter needs --socket unix:/PATH or inet:ADDRESS:PORT");
    if (o.places.folder.empty() && o.places.registry.empty() && o.places.global.empty())
        Fail("milter needs --lists FOLDER or --registry KEY, and/or --global FILE");
    if (!o.places.folder.empty() && !o.places.registry.empty())
        Fail("--lists and --registry exclude each other: the account lists come from one place");
    if (spam != "quarantine") {
        if (AddressFileName(spam).empty())
            Fail("--spam takes an address (user@domain) or quarantine, not " + spam);
        o.verdict.spamAddress = spam;
    }
    return false;
}

MilterOptions options;
ListSource *lists = nullptr;

// One recipient of the message in hand.
struct Recipient {
    std::string given;  // as the envelope names it (what smfi_delrcpt takes)
    std::string key;    // its list file's name; empty: it can name none
    FilterList *list;   // its account list in the snapshot; none: the global list alone
};

// What one connection knows about the message in hand.
struct Message {
    std::shared_ptr<const ListSnapshot> lists;  // from the start of the message to its end
    std::vector<Recipient> recipients;
    std::string header;
    bool cut = false;  // the header went past kHeaderLimit: delivered undecided
    int stamped = 0;   // X-Rulesift fields the message came with (removed when --header adds one)
    Verdict verdict;
};

// The most of a header that is kept for the decision (Postfix's header_size_limit is 100 KiB).
const size_t kHeaderLimit = 1u << 20;

Message *MessageOf(SMFICTX *ctx)
{
    return (Message *)smfi_getpriv(ctx);
}

// The queue ID for the log ("?" before Postfix gives one).
std::string QueueId(SMFICTX *ctx)
{
    const char *id = smfi_getsymval(ctx, (char *)"i");
    return id ? id : "?";
}

// Answers "try again later" with why (for the log; the sending server sees a fixed text).
sfsistat TryLater(SMFICTX *ctx, const std::string &why)
{
    Log(QueueId(ctx) + ": " + why + "; answered 451 4.3.0 (try again later)");
    smfi_setreply(ctx, (char *)"451", (char *)"4.3.0",
                  (char *)"The message cannot be filtered now; try again later");
    return SMFIS_TEMPFAIL;
}

// Runs a callback's body; an exception (out of memory, among others) answers tempfail.
template <typename Body>
sfsistat Guarded(SMFICTX *ctx, Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return TryLater(ctx, "out of memory");
    } catch (const std::exception &e) {
        return TryLater(ctx, e.what());
    } catch (const CliError &e) {
        return TryLater(ctx, e.message);
    }
}

sfsistat OnNegotiate(SMFICTX *, unsigned long actions, unsigned long steps, unsigned long,
                     unsigned long, unsigned long *wantActions, unsigned long *wantSteps,
                     unsigned long *, unsigned long *)
{
    const unsigned long needed =
        SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_ADDRCPT | SMFIF_DELRCPT | SMFIF_QUARANTINE;
    if ((actions & needed) != needed)
        return SMFIS_REJECT;  // the server cannot carry the verdicts out: no milter for it
    *wantActions = needed;
    // Only the envelope and the header: no connection, HELO or body, no reply to each header
    // field. DATA stays: Postfix sends its macros first either way, and without the command
    // that answers them its next packet waits for a delayed acknowledgement on TCP (40 ms).
    const unsigned long skip =
        SMFIP_NOCONNECT | SMFIP_NOHELO | SMFIP_NOBODY | SMFIP_NOUNKNOWN | SMFIP_NR_HDR;
    *wantSteps = steps & skip;
    return SMFIS_CONTINUE;
}

sfsistat OnFrom(SMFICTX *ctx, char **)
{
    return Guarded(ctx, [ctx]() {
        Message *m = MessageOf(ctx);
        if (!m) {
            m = new Message();
            smfi_setpriv(ctx, m);
        }
        *m = Message();
        m->lists = lists->Current();
        if (!m->lists->folderFault.empty())
            return TryLater(ctx, m->lists->folderFault);
        if (m->lists->global && !m->lists->global->list)
            return TryLater(ctx, m->lists->global->fault);
        return SMFIS_CONTINUE;
    });
}

sfsistat OnRecipient(SMFICTX *ctx, char **argv)
{
    return Guarded(ctx, [ctx, argv]() {
        Message *m = MessageOf(ctx);
        if (!m || !argv || !argv[0])
            return TryLater(ctx, "a recipient came without its message");
        Recipient r{argv[0], AddressFileName(argv[0]), nullptr};
        auto a = r.key.empty() ? m->lists->accounts.end() : m->lists->accounts.find(r.key);
        if (a != m->lists->accounts.end()) {
            if (!a->second.list->list) {
                Log(QueueId(ctx) + ": to=" + r.given + ": " + a->second.list->fault +
                    "; answered 451 4.3.0 for this recipient");
                smfi_setreply(ctx, (char *)"451", (char *)"4.3.0",
                              (char *)"The message cannot be filtered now; try again later");
                return SMFIS_TEMPFAIL;
            }
            r.list = a->second.list->list;
        }
        m->recipients.push_back(r);
        return SMFIS_CONTINUE;
    });
}

sfsistat OnHeader(SMFICTX *ctx, char *name, char *value)
{
    return Guarded(ctx, [ctx, name, value]() {
        Message *m = MessageOf(ctx);
        if (!m)
            return TryLater(ctx, "a header came without its message");
        if (!name || !value)
            return SMFIS_CONTINUE;
        m->stamped += IsDecisionFieldName(name, std::strlen(name));
        if (m->cut)
            return SMFIS_CONTINUE;
        std::string &h = m->header;
        h += name;
        h += ": ";
        for (const char *p = value; *p; ++p) {  // folded lines end in CR LF, as a host sees them
            if (*p == '\n' && (p == value || p[-1] != '\r'))
                h += '\r';
            h += *p;
        }
        h += "\r\n";
        if (h.size() > kHeaderLimit) {  // what was kept is no longer needed
            m->cut = true;
            std::string().swap(h);
        }
        return SMFIS_CONTINUE;
    });
}

// Decides every recipient and logs the verdict, one line for the message.
void Decide(SMFICTX *ctx, Message &m)
{
    std::string line = QueueId(ctx) + ":";
    if (m.cut) {
        m.verdict =
            Undecided(m.recipients.size(), "the header is longer than 1 MiB", options.verdict);
        for (size_t i = 0; i < m.recipients.size(); ++i)
            line += (i ? "; to=" : " to=") + m.recipients[i].given + ": " + m.verdict.notes[i];
        Log(line);
        return;
    }
    m.header += "\r\n";
    FilterList *global = m.lists->global ? m.lists->global->list : nullptr;
    std::vector<uint32_t> words;
    for (const Recipient &r : m.recipients) {
        if (r.list) {
            words.push_back(DecideRecipient(r.list, global, m.header.c_str()));
            continue;
        }
        // No list of its own: an empty one, so that the global list's rules see the address.
        FilterList *empty = FilterList_Create();
        if (!empty ||
            (!r.key.empty() && Filter_AssignVars(empty, r.key.substr(0, r.key.rfind('@')).c_str(),
                                                 r.key.c_str()) != FLT_OK)) {
            FilterList_Release(empty);
            throw std::bad_alloc();
        }
        words.push_back(DecideRecipient(empty, global, m.header.c_str()));
        FilterList_Release(empty);
    }
    m.verdict = Judge(words, options.verdict);
    for (size_t i = 0; i < m.recipients.size(); ++i)
        line += (i ? "; to=" : " to=") + m.recipients[i].given + " " + WordText(words[i]) + ": " +
                m.verdict.notes[i];
    Log(line);
}

sfsistat OnEndOfHeader(SMFICTX *ctx)
{
    return Guarded(ctx, [ctx]() {
        Message *m = MessageOf(ctx);
        if (!m || m->recipients.empty())
            return TryLater(ctx, "a header came without its envelope");
        Decide(ctx, *m);
        switch (m->verdict.kind) {
        case Verdict::Reject:
            smfi_setreply(ctx, (char *)"550", (char *)"5.1.1", (char *)"User unknown");
            return SMFIS_REJECT;
        case Verdict::Discard:
            return SMFIS_DISCARD;
        case Verdict::Accept:
            return SMFIS_ACCEPT;
        case Verdict::Change:
            break;
        }
        return SMFIS_CONTINUE;  // the changes can only be made at the end of the message
    });
}

sfsistat OnEndOfMessage(SMFICTX *ctx)
{
    return Guarded(ctx, [ctx]() {
        Message *m = MessageOf(ctx);
        if (!m || m->recipients.empty())
            return TryLater(ctx, "the message ended without its envelope");
        const Verdict &v = m->verdict;
        // Each change the server refuses leaves the message undelivered rather than delivered
        // to a recipient that was to be removed.
        for (size_t i : v.removed)
            if (smfi_delrcpt(ctx, &m->recipients[i].given[0]) != MI_SUCCESS)
                return TryLater(ctx, "the server did not remove " + m->recipients[i].given);
        std::string spam = "<" + options.verdict.spamAddress + ">";
        if (v.addSpam && smfi_addrcpt(ctx, &spam[0]) != MI_SUCCESS)
            return TryLater(ctx, "the server did not add " + spam);
        if (!v.header.empty()) {
            // A field of that name from outside could pass for the decision: only ours stays.
            for (int i = m->stamped; i >= 1; --i)
                if (smfi_chgheader(ctx, (char *)kDecisionField, i, nullptr) != MI_SUCCESS)
                    return TryLater(ctx, "the server did not remove an X-Rulesift field");
            std::string value = v.header;
            if (smfi_addheader(ctx, (char *)kDecisionField, &value[0]) != MI_SUCCESS)
                return TryLater(ctx, "the server did not add the header line");
        }
        if (v.quarantine &&
            smfi_quarantine(ctx, (char *)"rulesift: Delete with SPAM folder") != MI_SUCCESS)
            return TryLater(ctx, "the server did not hold the message");
        return SMFIS_ACCEPT;
    });
}

sfsistat OnAbort(SMFICTX *ctx)
{
    if (Message *m = MessageOf(ctx))
        *m = Message();
    return SMFIS_CONTINUE;
}

sfsistat OnClose(SMFICTX *ctx)
{
    delete MessageOf(ctx);
    smfi_setpriv(ctx, nullptr);
    return SMFIS_CONTINUE;
}

// Sets TCP_NODELAY on the TCP socket libmilter listens on, which the connections it accepts
// take over: an answer of several packets (a change, then the verdict) then goes out at once
// instead of its second packet waiting for the server's delayed acknowledgement (40 ms).
void SendAnswersAtOnce()
{
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0, family = 0, on = 1;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        size = sizeof family;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size) == 0 &&
            (family == AF_INET || family == AF_INET6))
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

// True when nothing but a socket (or nothing) is at the path of a unix: socket: libmilter
// removes what is there before it listens.
bool SocketPathFree(const std::string &spec)
{
    if (spec.rfind("unix:", 0) != 0)
        return true;
    struct stat st;
    return lstat(spec.c_str() + 5, &st) != 0 || S_ISSOCK(st.st_mode);
}

int Milter(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "milter") != 0)
        Fail("rulesift-milter is run by `rulesift milter`");
    if (ParseMilterArgs(argc - 2, argv + 2, options)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!SocketPathFree(options.socket))
        Fail(options.socket + ": something other than a socket is there");
    // The watcher thread takes none of the signals that libmilter's own thread waits for.
    sigset_t signals, old;
    sigemptyset(&signals);
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGUSR1})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, &old);
    ListSource source(options.places, options.recheckMs);
    std::shared_ptr<const ListSnapshot> first = source.Current();
    if (!first->folderFault.empty())
        Fail(first->folderFault);
    if (first->global && !first->global->list)
        Fail(first->global->fault);
    LogFaults(*first, nullptr);
    first.reset();
    lists = &source;
    source.Start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    struct smfiDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.xxfi_name = (char *)"rulesift";
    desc.xxfi_version = SMFI_VERSION;
    desc.xxfi_flags =
        SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_ADDRCPT | SMFIF_DELRCPT | SMFIF_QUARANTINE;
    desc.xxfi_envfrom = OnFrom;
    desc.xxfi_envrcpt = OnRecipient;
    desc.xxfi_header = OnHeader;
    desc.xxfi_eoh = OnEndOfHeader;
    desc.xxfi_eom = OnEndOfMessage;
    desc.xxfi_abort = OnAbort;
    desc.xxfi_close = OnClose;
    desc.xxfi_negotiate = OnNegotiate;
    std::string spec = options.socket;
    if (smfi_setconn(&spec[0]) != MI_SUCCESS || smfi_register(desc) != MI_SUCCESS)
        Fail("libmilter does not take the socket " + options.socket);
    smfi_setbacklog(256);
    // A unix socket any local user may connect to: its folder decides who can reach it.
    mode_t mask = umask(0111);
    bool opened = smfi_opensocket(true) == MI_SUCCESS;
    umask(mask);
    if (!opened)
        Fail(options.socket + ": cannot listen there (in use, or no permission)");
    SendAnswersAtOnce();
    Log("listening on " + options.socket);
    int rc = smfi_main();
    lists = nullptr;
    Log("stopped");
    return rc == MI_SUCCESS ? 0 : EXIT_INCOMPLETE;
}

}  // namespace

int main(int argc, char **argv)
{
    return RunProgram(argc, argv, Milter);
}
