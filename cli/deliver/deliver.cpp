// `rulesift deliver`: a delivery agent for the mail server's local delivery (Postfix's pipe
// transport, a mailbox command). It reads one message on standard input, decides it with the
// recipient's list and the global list, and carries the word out as it stores the message in
// Maildirs. What it promises the mail server: exit 0 only once every copy the word asks for is
// flushed in its Maildir; exit 67 (EX_NOUSER) when the word returns the message, so that the
// server refuses it as "User unknown" itself; exit 75 (EX_TEMPFAIL) for every fault, so that the
// server keeps the message queued and tries again. A retry after a fault may store a copy twice;
// no path stores a part of a message or loses one.
#include "deliver/deliver.h"

#include "cli.h"
#include "filterlists/filterlists.h"
#include "input/messages.h"
#include "mail/account.h"
#include "mail/address.h"
#include "mail/decide.h"
#include "mail/maildir.h"
#include "output/display.h"
#include "output/text.h"
#include "system/guards.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: rulesift deliver --maildir DIR [LIST | --config FILE] [--global FILE] [--login L]\n"
    "                        [--address A] [--save-maildir DIR] [--spam-maildir DIR]\n"
    "                        [--header] [--max-size BYTES] [RECIPIENT | --recipient A]\n"
    "\n"
    "A delivery agent: reads one message on standard input, decides it with the list and the\n"
    "global list exactly as the host decides it, and carries the word out as it delivers:\n"
    "stores the message in --maildir, a copy in --save-maildir for Save, in --spam-maildir\n"
    "instead for Delete with the SPAM folder; nothing for Delete; exit 67 (EX_NOUSER) for\n"
    "Return, so that the mail server refuses the message as \"User unknown\" itself. Every fault\n"
    "(a list that cannot be read, a full disk, too little memory, a message over --max-size)\n"
    "exits 75 (EX_TEMPFAIL): the mail server keeps the message and tries again. Exit 0 comes\n"
    "only after every copy is flushed.\n"
    "\n"
    "  --filters FILE, --registry BASE  the recipient's list (LIST: a file and/or a base)\n"
    "  --config FILE        without LIST: the lists, login, address, Save and SPAM Maildirs of\n"
    "                       the account whose address is the recipient (the only one when no\n"
    "                       recipient is given) in this accounts configuration (default\n"
    "                       $XDG_CONFIG_HOME/rulesift/accounts.conf, as the sweep reads it)\n"
    "  --global FILE        the global list\n"
    "  --login L, --address A  what ${LOGIN} and ${ADDRESS} stand for (default: the\n"
    "                       recipient's local part and the recipient)\n"
    "  --maildir DIR        where the message is delivered\n"
    "  --save-maildir DIR   where Save stores a copy (without it Save stores none)\n"
    "  --spam-maildir DIR   where Delete with the SPAM folder stores the message (without it\n"
    "                       the message is delivered to --maildir)\n"
    "  --header             add \"X-Rulesift: 0xWORD TEXT\" to what is stored (and remove any\n"
    "                       X-Rulesift field the message came with)\n"
    "  --max-size BYTES     the largest message taken (default 268435456, 256 MiB)\n"
    "RECIPIENT (or --recipient A) is the address the message is delivered to (Postfix:\n"
    "${recipient}). In the values of the options %u stands for its local part, %d for its\n"
    "domain, %a for the whole address (all in lower case) and %% for %; an address that cannot\n"
    "stand in a path (\"/\", a leading dot, a control byte) exits 67.\n";

struct DeliverOptions {
    std::string config;  // the accounts configuration, for a run that names no list
    std::string filters, registry, global, globalRegistry, login, address;
    bool hasLogin = false, hasAddress = false;
    std::string maildir, saveMaildir, spamMaildir;
    bool header = false;
    size_t maxSize = (size_t)256 << 20;
    std::string recipient;
    bool hasRecipient = false;
};

// A fault of the delivery itself, that no retry mends: the recipient cannot be delivered to.
struct NoSuchUser {
    std::string message;
};

// The options after "deliver"; Fail()s on anything else.
void ParseDeliverArgs(int argc, char **argv, DeliverOptions &o)
{
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] { return OptionValue(argc, argv, i); };
        if (a == "--config")
            o.config = value();
        else if (a == "--filters")
            o.filters = value();
        else if (a == "--registry")
            o.registry = value();
        else if (a == "--global")
            o.global = value();
        else if (a == "--login") {
            o.login = value();
            o.hasLogin = true;
        } else if (a == "--address") {
            o.address = value();
            o.hasAddress = true;
        } else if (a == "--maildir")
            o.maildir = value();
        else if (a == "--save-maildir")
            o.saveMaildir = value();
        else if (a == "--spam-maildir")
            o.spamMaildir = value();
        else if (a == "--header")
            o.header = true;
        else if (a == "--max-size") {
            std::string v = value();
            char *end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end || errno || n == 0 || n >= ((size_t)1 << 32))
                Fail("--max-size takes a number of bytes, 1 to 4294967295");
            o.maxSize = (size_t)n;
        } else if (a.size() > 1 && a[0] == '-' && a != "--recipient")
            Fail("unknown option " + a + " for deliver (see rulesift deliver --help)");
        else {
            std::string r = a == "--recipient" ? value() : a;
            if (o.hasRecipient)
                Fail("deliver takes one recipient: " + o.recipient + " and " + r);
            o.recipient = r;
            o.hasRecipient = true;
        }
    }
    if (o.maildir.empty())
        Fail("deliver needs --maildir DIR");
    if (o.filters == "-" || o.global == "-")
        Fail("deliver reads the message on standard input: a list must be a file");
}

// A value with %u, %d, %a and %% replaced from the recipient in lower case; throws NoSuchUser
// when it uses a recipient that cannot stand in a path, and Fail()s on another % or a missing
// recipient.
std::string Expand(const std::string &value, const DeliverOptions &o, const char *option)
{
    if (value.find('%') == std::string::npos)
        return value;
    // In lower case: Ann@Example.org and ann@example.org are one mailbox with one list.
    std::string lower = AddressFileName(o.recipient);
    size_t at = lower.rfind('@');
    std::string local = lower.substr(0, at), domain;
    if (at != std::string::npos)
        domain = lower.substr(at + 1);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        char k = i + 1 < value.size() ? value[++i] : '\0';
        if (k == '%') {
            out += '%';
            continue;
        }
        if (k != 'u' && k != 'd' && k != 'a')
            Fail(std::string(option) + ": %" + (k ? std::string(1, k) : "") +
                 " stands for nothing (%u, %d, %a, %%)");
        if (!o.hasRecipient)
            Fail(std::string(option) + " uses the recipient, and none was given");
        if (lower.empty())
            throw NoSuchUser{"the recipient " + o.recipient + " cannot name a path"};
        out += k == 'u' ? local : k == 'd' ? domain : local + "@" + domain;
    }
    return out;
}

// All of standard input, up to limit bytes; Fail()s past that, on a read error and on no input.
std::string ReadMessage(size_t limit)
{
    std::string bytes;
    size_t chunk = 1 << 16;
    for (;;) {
        if (bytes.size() > limit)
            Fail("the message is larger than --max-size (" + std::to_string(limit) + " bytes)");
        size_t had = bytes.size();
        bytes.resize(had + chunk);
        ssize_t n = read(0, &bytes[had], chunk);
        if (n < 0 && errno == EINTR) {
            bytes.resize(had);
            continue;
        }
        if (n < 0)
            Fail("the message cannot be read: " + ErrnoReason(errno));
        bytes.resize(had + (size_t)n);
        if (n == 0)
            break;
        if (chunk < ((size_t)1 << 24))
            chunk *= 2;
    }
    if (bytes.empty())
        Fail("no message on standard input");
    return bytes;
}

// True when the header line at p (up to end) is the decision's field.
bool IsOwnField(const char *p, const char *end)
{
    const char *colon = (const char *)std::memchr(p, ':', (size_t)(end - p));
    return colon && IsDecisionFieldName(p, (size_t)(colon - p));
}

// Removes the header fields named X-Rulesift (with their continuation lines) from a message
// (LF or CR LF line ends): such a field can only be one a sender forged.
void DropOwnFields(std::string &m)
{
    size_t out = 0, i = 0;
    bool dropping = false;
    while (i < m.size()) {
        size_t end = m.find('\n', i);
        end = end == std::string::npos ? m.size() : end + 1;
        // The empty line: it and the body stay as they are.
        if (m[i] == '\n' || (m[i] == '\r' && i + 1 < m.size() && m[i + 1] == '\n')) {
            std::memmove(&m[out], &m[i], m.size() - i);
            out += m.size() - i;
            break;
        }
        if (m[i] != ' ' && m[i] != '\t')
            dropping = IsOwnField(&m[i], &m[0] + end);
        if (!dropping) {
            std::memmove(&m[out], &m[i], end - i);
            out += end - i;
        }
        i = end;
    }
    m.resize(out);
}

// The run's lists, closed when the object goes.
struct DeliverLists {
    FilterList *account = nullptr, *global = nullptr;
    ~DeliverLists()
    {
        CloseList(global);
        CloseList(account);
    }
};

// Where the message goes for a word.
struct Delivery {
    bool save = false;    // a copy in the save Maildir first
    bool inbox = false;   // into the recipient's Maildir
    bool spam = false;    // into the spam Maildir
    bool refuse = false;  // exit 67
};

// Where the options let the word's copies go.
Delivery DeliveryFor(uint32_t word, const DeliverOptions &o)
{
    WordPlan w = PlanFor(word);
    Delivery d;
    d.save = w.save && !o.saveMaildir.empty();
    d.spam = w.spam && !o.spamMaildir.empty();
    // A word that asks for a kept copy where no spam Maildir is configured keeps it in the inbox.
    d.inbox = !w.del || (w.spam && o.spamMaildir.empty());
    d.refuse = w.bounce;
    return d;
}

// Stores the message in a Maildir (LF line ends), flushed; Fail()s when it cannot.
void Store(const std::string &maildir, const std::string &bytes)
{
    std::string error;
    if (!MaildirDeliver(maildir, MaildirNewName(), bytes, error))
        Fail(error);
}

// A run that names no list takes the account of the recipient from the accounts configuration:
// its lists, login and address, and its Save and SPAM Maildirs where no option gives them.
// Fail()s when the configuration cannot be read or holds no such account.
void FromConfiguration(DeliverOptions &o, std::string &filters, std::string &registry,
                       std::string &global, std::string &login, std::string &address,
                       bool &useAddress)
{
    SweepConfig cfg = LoadSweepConfig(o.config.empty() ? DefaultSweepConfigPath() : o.config);
    const Account *chosen = nullptr;
    for (const Account &a : cfg.accounts)
        if (o.hasRecipient ? strcasecmp(a.address.c_str(), o.recipient.c_str()) == 0
                           : cfg.accounts.size() == 1)
            chosen = chosen ? chosen : &a;
    if (!chosen)
        Fail(cfg.path + ": no account " +
             (o.hasRecipient ? "with address = " + o.recipient
                             : "chosen: name the recipient, or keep one account"));
    filters = chosen->filters;
    registry = chosen->registry;
    if (global.empty()) {
        global = chosen->global;
        o.globalRegistry = chosen->globalRegistry;
    }
    if (!o.hasLogin && chosen->hasLogin) {
        login = chosen->login;
        o.hasLogin = true;
        if (!o.hasAddress) {
            address = chosen->address;
            useAddress = chosen->hasAddress;
        }
    }
    if (o.saveMaildir.empty())
        o.saveMaildir = chosen->maildir;
    if (o.spamMaildir.empty())
        o.spamMaildir = chosen->spamMaildir;
}

// One delivery: 0 or EX_NOUSER; throws NoSuchUser for a recipient that cannot be delivered to
// and Fail()s on a fault (StartDeliver makes those EX_NOUSER and EX_TEMPFAIL).
int Deliver(int argc, char **argv)
{
    DeliverOptions o;
    ParseDeliverArgs(argc, argv, o);
    std::string filters = Expand(o.filters, o, "--filters");
    std::string registry = Expand(o.registry, o, "--registry");
    std::string global = Expand(o.global, o, "--global");
    std::string maildir = Expand(o.maildir, o, "--maildir");
    o.saveMaildir = Expand(o.saveMaildir, o, "--save-maildir");
    o.spamMaildir = Expand(o.spamMaildir, o, "--spam-maildir");
    std::string login =
        o.hasLogin ? Expand(o.login, o, "--login") : o.recipient.substr(0, o.recipient.rfind('@'));
    std::string address = o.hasAddress ? Expand(o.address, o, "--address") : o.recipient;

    bool useAddress = o.hasAddress || o.hasRecipient;
    if (filters.empty() && registry.empty())
        FromConfiguration(o, filters, registry, global, login, address, useAddress);

    std::string message = ReadMessage(o.maxSize);
    // An mbox "From " line (Postfix's pipe flag F) is no header field, and no Maildir file
    // holds one.
    if (message.compare(0, 5, "From ") == 0)
        message.erase(0, message.find('\n') == std::string::npos ? message.size()
                                                                 : message.find('\n') + 1);
    DeliverLists lists;
    lists.account = OpenList(ListPlace{filters, registry, "filter list"}, false, false);
    if (!global.empty() || !o.globalRegistry.empty())
        lists.global = OpenList(ListPlace{global, o.globalRegistry, "global list"}, false, false);
    if (o.hasLogin || o.hasRecipient)
        Filter_AssignVars(lists.account, login.c_str(), useAddress ? address.c_str() : nullptr);

    HeaderBuffer header;
    HeaderStatus st = ExtractHeader(message.data(), message.size(), header);
    if (st == HEADER_NOMEM)
        throw std::bad_alloc();
    // A message the library cannot read whole (no header field, a NUL byte in its header) is
    // delivered undecided: deciding on a part could delete it on a forged word.
    bool decided = st == HEADER_OK;
    Decision d;
    if (decided)
        Decide(lists.account, lists.global, header.text(), DecideAsk{false, false, false}, d);
    uint32_t word = decided ? d.word : ACT_NO_ACTION;
    Delivery p = DeliveryFor(word, o);

    if (o.header) {
        DropOwnFields(message);
        std::string line = std::string(kDecisionField) + ": ";
        line += decided ? WordText(word)
                        : std::string(st == HEADER_BINARY ? "undecided (a NUL byte in the header)"
                                                          : "undecided (no header)");
        message.insert(0, line + "\n");
    }
    if (p.save)
        Store(o.saveMaildir, message);
    if (p.spam)
        Store(o.spamMaildir, message);
    if (p.inbox)
        Store(maildir, message);
    return p.refuse ? EX_NOUSER : 0;
}

}  // namespace

int StartDeliver(int argc, char **argv)
{
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : EX_TEMPFAIL;
        }
    GuardStandardStreams();
    // Every way out but 0 and 67 is 75: any other status would make the mail server bounce
    // the message for a fault of this side.
    try {
        return Deliver(argc, argv);
    } catch (const NoSuchUser &e) {
        PrintProblem(e.message);
        return EX_NOUSER;
    } catch (const CliError &e) {
        PrintProblem(e.message);
    } catch (const std::bad_alloc &) {
        PrintProblem("out of memory");
    }
    return EX_TEMPFAIL;
}
