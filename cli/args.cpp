// Command-line parsing: the commands, the options each one takes, and the usage text.
#include "cli.h"

#include <cstdlib>
#include <cstring>

// Turns argv into an Options object in one left-to-right pass. The first argument must be a known
// command; each later one is either kept as a positional argument or looked up in the option
// table, checked against the command and stored by Apply. Every error leaves through Fail, which
// throws a CliError and never returns, so the code after a check relies on it having passed.
// Options is filled along the way and keeps what was stored before a throw. The usage text is
// separate and takes most names of fields, conditions and actions from the display functions.
[[noreturn]] void Fail(const std::string &message, int status)
{
    throw CliError{message, status};
}

namespace {

// A VALUE option takes the text after '=' or else the next argument; a FLAG refuses a value.
enum Kind { FLAG, VALUE };

struct OptionDef {
    const char *name;
    Kind kind;
    const char *commands;  // space-separated commands that take it
};

// The command is checked against this list before any option is read, so a new command must be
// added here as well as to the option rows it accepts.
const char *const kCommands[] = {"check",    "explain", "list",   "add",  "remove",
                                 "defaults", "import",  "export", "copy", "delete-all"};

// Each name also needs a branch in Apply, which ignores names it does not know.
const OptionDef kOptions[] = {
    {"filters", VALUE, "check explain list add remove defaults import export copy delete-all"},
    {"registry", VALUE, "check explain list add remove defaults import export copy delete-all"},
    {"global", VALUE, "check explain"},
    {"login", VALUE, "check explain"},
    {"address", VALUE, "check explain"},
    {"json", FLAG, "check explain"},
    {"explain", FLAG, "check"},
    {"jobs", VALUE, "check"},
    {"progress", FLAG, "check"},
    {"no-progress", FLAG, "check"},
    {"quiet", FLAG, "check explain"},
    {"split-only", FLAG, "check"},
    {"field", VALUE, "add"},
    {"condition", VALUE, "add"},
    {"text", VALUE, "add"},
    {"action", VALUE, "add"},
    {"create", FLAG, "add remove defaults import copy delete-all"},
    {"from", VALUE, "copy"},
    {"from-registry", VALUE, "copy"},
    {"merge", FLAG, "copy"},
    {"yes", FLAG, "delete-all"},
};

// Searches for the command as a whole word in the space-separated list. The command must not be
// empty, or the search would never advance; ParseArguments ensures this by accepting only names
// from kCommands.
bool Takes(const OptionDef &def, const std::string &command)
{
    const char *p = def.commands;
    size_t n = command.size();
    while ((p = std::strstr(p, command.c_str())) != nullptr) {
        // The start is tested first so that p[-1] is never read before the beginning of the
        // string. For "add" in "check add", p[-1] is the space and p[3] the terminator, so both
        // ends hold.
        bool startOk = p == def.commands || p[-1] == ' ';
        bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk)
            return true;
        p += n;
    }
    return false;
}

// Flags arrive with an empty value, which their branches ignore. A repeated option overwrites the
// earlier one, and --progress and --no-progress share one field, so the later wins; only --action
// accumulates.
void Apply(Options &o, const std::string &name, const std::string &value)
{
    if (name == "filters")
        o.filters = value;
    else if (name == "registry")
        o.registry = value;
    else if (name == "global")
        o.global = value;
    else if (name == "login") {
        o.login = value;
        // Keeps an explicitly empty login distinguishable from none given; address and text have
        // the same kind of mark.
        o.hasLogin = true;
    } else if (name == "address") {
        o.address = value;
        o.hasAddress = true;
    } else if (name == "json")
        o.json = true;
    else if (name == "explain")
        o.explain = true;
    else if (name == "progress")
        o.progress = 1;
    else if (name == "no-progress")
        o.progress = 0;
    else if (name == "quiet")
        o.quiet = true;
    else if (name == "split-only")
        o.splitOnly = true;
    else if (name == "field")
        o.field = value;
    else if (name == "condition")
        o.condition = value;
    else if (name == "text") {
        o.text = value;
        o.hasText = true;
    } else if (name == "action")
        o.actions.push_back(value);
    else if (name == "create")
        o.create = true;
    else if (name == "from")
        o.from = value;
    else if (name == "from-registry")
        o.fromRegistry = value;
    else if (name == "merge")
        o.merge = true;
    else if (name == "yes")
        o.yes = true;
    else if (name == "jobs") {
        char *end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        // For "8x" strtol stops at the 'x', so *end is not zero and the value is refused. A number
        // too large for long comes back clamped and fails the range test, which also makes the
        // narrowing to int lossless.
        if (value.empty() || *end || n < 1 || n > 256)
            Fail("--jobs needs a number from 1 to 256, not \"" + value + "\"");
        o.jobs = (int)n;
    }
}

}  // namespace

void ParseArguments(int argc, char **argv, Options &o)
{
    if (argc < 2)
        Fail("no command given (try: rulesift --help)");
    // The command must come first: in "--json check" the option itself would be taken as the
    // command and refused.
    o.command = argv[1];
    bool known = false;
    for (const char *c : kCommands)
        known = known || o.command == c;
    if (!known)
        Fail("unknown command \"" + o.command + "\" (try: rulesift --help)");

    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // The size test sends "--", "-" and an empty argument to the positional branch, so an
        // option name or '=' always follows the dashes below.
        if (optionsDone || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (arg == "--") {
                optionsDone = true;
                continue;
            }
            // A lone "-" passes as an argument because it names standard input. Something like
            // "-x" is refused unless "--" came before it.
            if (!optionsDone && arg.size() > 1 && arg[0] == '-' && arg != "-")
                Fail("unknown option \"" + arg + "\" for " + o.command);
            o.args.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2), value;
        bool inlineValue = false;
        // Only the first '=' splits, so "--text=a=b" gives the name "text" and the value "a=b".
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            // Recorded apart from the value so that "--text=" means an empty text and does not
            // swallow the next argument.
            inlineValue = true;
        }
        const OptionDef *def = nullptr;
        for (const OptionDef &d : kOptions)
            if (name == d.name)
                def = &d;
        if (!def || !Takes(*def, o.command))
            Fail("unknown option \"--" + name + "\" for " + o.command);
        if (def->kind == VALUE && !inlineValue) {
            if (i + 1 >= argc)
                Fail("--" + name + " needs a value");
            // The next argument is taken as it stands, even if it starts with dashes, and
            // advancing i keeps the loop from parsing it again.
            value = argv[++i];
        } else if (def->kind == FLAG && inlineValue) {
            Fail("--" + name + " takes no value");
        }
        Apply(o, name, value);
    }
}

// "A, B, ..." of the display texts of codes 1 to last, quoted when they hold a blank.
static std::string Names(uint32_t last, std::string (*text)(uint32_t))
{
    std::string names;
    // Relies on the codes running from 1 without gaps. A code added after the last one passed by
    // PrintUsage would be left out of the usage text.
    for (uint32_t code = 1; code <= last; ++code) {
        std::string t = text(code);
        if (t.find(' ') != std::string::npos)
            t = "\"" + t + "\"";
        names += (code > 1 ? ", " : "") + t;
    }
    return names;
}

void PrintUsage(FILE *out)
{
    std::fputs(
        "usage: rulesift COMMAND [options] [arguments]\n"
        "\n"
        "A list is given by --filters FILE and/or --registry BASE "
        "(HKEY_CURRENT_USER\\BASE\\Filters;\n"
        "natively a per-user SQLite store under $XDG_CONFIG_HOME/rulesift). With both, the file "
        "wins\n"
        "when it can be loaded, as in the host.\n"
        "\n"
        "Messages:\n"
        "  check [INPUT...]      one line per message: where it came from, its Subject, the "
        "action\n"
        "                        word in hex and its text. INPUT: a message file, an mbox file, a\n"
        "                        Maildir or a folder of messages, or - (standard input, also when\n"
        "                        no INPUT is given). Options: --global FILE, --login L, --address "
        "A,\n"
        "                        --json (one JSON object per message), --explain, --jobs N,\n"
        "                        --progress/--no-progress, --quiet (no summary), --split-only\n"
        "                        (only read and split the input, for timing).\n"
        "  explain [INPUT...]    every rule of both lists for each message: the value it saw,\n"
        "                        whether it matched and why, and how the word came about.\n"
        "\n"
        "Lists (every change is committed to the list's file and registry key):\n"
        "  list                  the rules as the Filters dialog shows them\n"
        "  add --field F --condition C [--text T] [--action A]...\n"
        "                        append a rule (see the names below); actions are joined with &\n"
        "                        or given again; none gives No Action\n"
        "  remove INDEX...       remove the rules at these positions (as list numbers them)\n"
        "  defaults [BOX...]     show, or set, the default actions: delete, save, spam, or none\n"
        "  import FILE           replace the list with a filter file\n"
        "  export FILE           write the list to a filter file\n"
        "  copy --from FILE|--from-registry BASE [--merge]\n"
        "                        copy another list's rules into this one (--merge: keep its own)\n"
        "  delete-all --yes      remove every rule and the default actions\n"
        "  --create              (add, remove, defaults, import, copy, delete-all) start a new\n"
        "                        filter file when --filters names none yet\n"
        "\n",
        out);
    // The strings returned by Names are temporaries that live until the call ends, so their
    // c_str() pointers must not be kept beyond it.
    std::fprintf(out, "Fields: %s\nConditions: %s\n", Names(FIELD_MESSAGE, FieldText).c_str(),
                 Names(COND_CONTAINS_ALL, ConditionText).c_str());
    // The eight arguments fill the placeholders strictly in order; show and delete appear twice,
    // the second time as the action that must accompany Retrieve or the SPAM folder choices.
    std::fprintf(
        out,
        "Actions: %s, %s, Retrieve (with %s), %s, %s, %s, \"SPAM folder\", \"No SPAM folder\"\n"
        "         (with %s), \"%s\"\n\n",
        ActionText(ACT_DELETE).c_str(), ActionText(ACT_SHOW).c_str(), ActionText(ACT_SHOW).c_str(),
        ActionText(ACT_SAVE).c_str(), ActionText(ACT_RETURN_ERROR).c_str(),
        ActionText(ACT_NO_NOTIFY).c_str(), ActionText(ACT_DELETE).c_str(),
        ActionText(ACT_NO_ACTION).c_str());
    std::fputs("Exit status: 0 done; 1 some messages could not be read, or a change could not be\n"
               "written whole; 2 bad arguments or input (nothing was written).\n",
               out);
}
