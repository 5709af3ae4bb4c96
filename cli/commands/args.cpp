// Command-line parsing: the commands, the options each one takes, and the help texts (the usage
// overview and one page per command; docs/rulesift.1 says the same for man).
#include "commands/commands.h"

#include "filterlists/filterlists.h"
#include "output/display.h"

#include <cstdlib>
#include <cstring>

#ifndef RULESIFT_VERSION
// Applies only when the macro is not already defined, for instance by the build, so ToolVersion()
// compiles either way.
#define RULESIFT_VERSION "unknown"
#endif

// Returns a string literal, which lives as long as the program; the caller must not free it.
const char *ToolVersion()
{
    return RULESIFT_VERSION;
}

namespace {

// The kind settles two checks in ParseArguments: a FLAG refuses a value while the other two demand
// one, and a FLAG or VALUE is refused the second time (--json --json fails) while a LIST may come
// again.
enum Kind { FLAG, VALUE, LIST };  // LIST: a value that may be given more than once

// One row per option, shared by the commands that take it, so an option has the same kind wherever
// it is accepted.
struct OptionDef {
    // Without the leading dashes. It is also the key that Apply compares, so the spelling must be
    // the same in both places.
    const char *name;
    // Of use only on a FLAG row: ParseArguments refuses a short letter whose row takes a value.
    char shortName;  // 0: none
    Kind kind;
    // Takes compares whole words here, so the names must be spelled as in kHelp and separated by
    // blanks.
    const char *commands;  // space-separated commands that take it
};

// A new row needs a branch in Apply as well: Apply passes over a name it does not know, so the
// option would be accepted and have no effect. Names and short letters must be unique, since the
// lookups return the first row that fits.
const OptionDef kOptions[] = {
    {"filters", 0, VALUE, "check explain list add remove defaults import export copy delete-all"},
    {"registry", 0, VALUE, "check explain list add remove defaults import export copy delete-all"},
    {"global", 0, VALUE, "check explain"},
    {"login", 0, VALUE, "check explain"},
    {"address", 0, VALUE, "check explain"},
    {"rule", 0, LIST, "check explain"},
    {"json", 0, FLAG, "check explain"},
    {"explain", 0, FLAG, "check"},
    {"jobs", 0, VALUE, "check explain"},
    {"progress", 0, FLAG, "check explain"},
    {"no-progress", 0, FLAG, "check explain"},
    {"quiet", 0, FLAG, "check explain"},
    {"split-only", 0, FLAG, "check"},
    {"stats", 0, FLAG, "check"},
    {"only", 0, LIST, "check"},
    {"count", 'c', FLAG, "check"},
    {"files-with-matches", 'l', FLAG, "check"},
    {"silent", 'q', FLAG, "check"},
    {"recursive", 'r', FLAG, "check explain"},
    {"matched-only", 0, FLAG, "check explain"},
    {"field", 0, VALUE, "add"},
    {"condition", 0, VALUE, "add"},
    {"text", 0, VALUE, "add"},
    {"action", 0, LIST, "add"},
    {"create", 0, FLAG, "add remove defaults import copy delete-all"},
    {"allow-empty", 0, FLAG, "import"},
    {"from", 0, VALUE, "copy"},
    {"from-registry", 0, VALUE, "copy"},
    {"merge", 0, FLAG, "copy"},
    {"yes", 0, FLAG, "delete-all delete-base"},
};

// One page of help per command: its synopsis and what it does, with its options.
struct CommandHelp {
    // Also what makes a word a command, since IsCommand searches this table.
    const char *name;
    const char *summary;  // one line for the overview
    // Printed after "usage: rulesift ". The capital word LIST in it makes PrintCommandHelp add the
    // paragraph about naming a list.
    const char *synopsis;
    // Printed as it stands, so it brings its own line breaks, including the last one.
    const char *text;
};

// Serves as the table of known commands too, and its order is the order of the overview. A command
// named in no row of kOptions, such as lint or bases, gets nothing but --help and -h past
// ParseArguments as an option.
const CommandHelp kHelp[] = {
    {"check", "checks messages: one line per message with its action word",
     "check [LIST] [options] [INPUT...]",
     "One line per message: where it came from, its Subject, the action word in hex and its\n"
     "text. INPUT: a message file, an mbox file (its messages are FILE:1, FILE:2, ...), a\n"
     "Maildir or a folder of messages, or - (standard input, also when no INPUT is given).\n"
     "  --global FILE|-       the global list, consulted as the host consults it\n"
     "  --login L, --address A  what ${LOGIN} and ${ADDRESS} in rule texts stand for\n"
     "  --rule F/C/TEXT/A     a rule given inline instead of a list (again for more rules):\n"
     "                        field, condition, text and actions, e.g. Subject/Contains/x/Delete\n"
     "  --json                one JSON object per message (see the README)\n"
     "  --explain             explain every message, as explain does\n"
     "  --matched-only        with --explain: only the rules that matched, and the decision\n"
     "  --stats               after the run: matches per rule, and the rules that never matched\n"
     "  --only WORD           only messages whose action word has these bits (names as for\n"
     "                        add, joined with &; again for more choices)\n"
     "  -c, --count           print only the number of selected messages\n"
     "  -l, --files-with-matches  print only the inputs with a selected message, once each\n"
     "  -q, --silent          print nothing; the exit status tells\n"
     "  -r, --recursive       read folders with their subfolders, and a Maildir with its\n"
     "                        Maildir++ folders (.Sent, .Lists.work)\n"
     "  --jobs N              read and evaluate on N threads (1 to 256); the output is the same\n"
     "  --progress, --no-progress  the progress bar on standard error (default: on a terminal\n"
     "                        and for 32 MB or more)\n"
     "  --quiet               no summary\n"
     "  --split-only          only read and split the input (for timing)\n"
     "With --only, -c, -l or -q the exit status is grep's: 0 a message was selected, 1 none,\n"
     "2 trouble (with -q a selection wins over trouble).\n"},
    {"explain", "explains each decision rule by rule",
     "explain [LIST] [options] [INPUT...|FILE:N...]",
     "Every rule of both lists for each message: the value it saw, whether it matched and why,\n"
     "how each match changed the running word, and how the final word came about. FILE:N\n"
     "explains message N of an mbox file, as check names it. Takes check's --global, --login,\n"
     "--address, --rule, --json, -r, --jobs and --quiet, and:\n"
     "  --matched-only        only the rules that matched, and the decision\n"},
    {"lint", "reports the lines of filter files that the loader skips or cannot use",
     "lint FILE...",
     "Reports every line of a filter file that the loader skips or cannot use, with the file,\n"
     "the line number and the reason: also what no listing shows, a byte-order mark before\n"
     "the first line and a rule text that ends in a blank. Exit status 1 when it finds any, 0\n"
     "when it finds none.\n"},
    {"list", "shows a list as the Filters dialog does", "list LIST",
     "The rules as the Filters dialog shows them, and the default actions.\n"},
    {"add", "appends a rule",
     "add LIST --field F [--condition C] [--text T] [--action A]... [--create]",
     "Appends a rule. Actions are joined with & or given again; none gives No Action. The\n"
     "condition defaults to Contains.\n"},
    {"remove", "removes rules by position", "remove LIST INDEX... [--create]",
     "Removes the rules at these positions (as list numbers them).\n"},
    {"defaults", "shows or sets the default actions", "defaults LIST [BOX...] [--create]",
     "Shows, or sets, the default actions: delete, save, spam, or none.\n"},
    {"import", "replaces a list with a filter file",
     "import LIST FILE|- [--allow-empty] [--create]",
     "Replaces the list with a filter file (- : standard input). A file that holds no rule and\n"
     "no All= line (an empty file, a text that is no filter list) is refused unless\n"
     "--allow-empty is given.\n"},
    {"export", "writes a list to a filter file", "export LIST FILE|-",
     "Writes the list to a filter file (- : standard output).\n"},
    {"copy", "copies another list into a list",
     "copy LIST --from FILE|--from-registry BASE [--merge] [--create]",
     "Copies another list's rules into this one (--merge: keeps its own rules too).\n"},
    {"delete-all", "removes every rule and the default actions", "delete-all LIST --yes [--create]",
     "Removes every rule and the default actions.\n"},
    {"bases", "lists the registry bases that hold a list", "bases",
     "Lists the registry bases that hold a filter list, with where the registry lives.\n"},
    {"delete-base", "removes a registry base", "delete-base BASE --yes",
     "Removes a registry base with everything below it.\n"},
    {"sweep", "acts on real mailboxes over IMAP and POP3 (native build)",
     "sweep [--apply] [--watch MINUTES] [--notify] [--config FILE] [ACCOUNT...]",
     "Decides each new message of the configured accounts as the host does and, with --apply,\n"
     "carries the actions out. rulesift sweep --help shows the options and the configuration.\n"},
    {"deliver", "delivers one message for a mail server, as its word says (native build)",
     "deliver --maildir DIR [LIST] [options] [RECIPIENT]",
     "Reads one message on standard input, decides it and delivers it into Maildirs as the word\n"
     "says; exit 0, 67 (refuse as \"User unknown\") or 75 (try again). rulesift deliver --help\n"
     "shows the options.\n"},
    {"milter", "filters mail for Postfix or Sendmail during the SMTP session (native build)",
     "milter --socket SPEC [--lists FOLDER] [--global FILE] [--spam ADDRESS|quarantine] "
     "[--header]",
     "Decides each recipient of a message at the end of its header with the recipient's list\n"
     "and the global list, and answers the sending server: User unknown, discarded, recipients\n"
     "removed, or delivered. rulesift milter --help shows the options.\n"},
};

// Looks for command as a whole word in the row's list: "all" is found inside "delete-all", but the
// '-' before it rules that hit out. command must not be empty, or the search would never advance;
// ParseArguments makes sure of that by checking it against kHelp first.
bool Takes(const OptionDef &def, const std::string &command)
{
    const char *p = def.commands;
    size_t n = command.size();
    while ((p = std::strstr(p, command.c_str())) != nullptr) {
        // The first test guards the second: at the start of the string there is no p[-1] to read.
        bool startOk = p == def.commands || p[-1] == ' ';
        bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk)
            return true;
        // A hit inside a longer word does not end the search, because the whole word may still
        // follow.
        p += n;
    }
    return false;
}

// Stores one option under its table name. It trusts its caller for the command, the kind and
// repetition, and checks only what concerns the value itself or the progress pair. For a flag,
// value is empty and ignored.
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
        // Kept apart from the text because --login= gives an empty login that still counts as
        // given; RunCheck tests this flag, not the string.
        o.hasLogin = true;
    } else if (name == "address") {
        o.address = value;
        o.hasAddress = true;
    } else if (name == "rule")
        o.rules.push_back(value);
    else if (name == "json")
        o.json = true;
    else if (name == "explain")
        o.explain = true;
    else if (name == "progress" || name == "no-progress") {
        // -1 means that neither option has been met. The caller's check for repeated options goes
        // by name and so cannot see that these two clash.
        if (o.progress != -1)
            Fail("--progress and --no-progress exclude each other");
        // 1 forces the bar and 0 suppresses it; if it stays -1, RunCheck decides by the terminal
        // and the size of the input.
        o.progress = name == "progress" ? 1 : 0;
    } else if (name == "quiet")
        o.quiet = true;
    else if (name == "split-only")
        o.splitOnly = true;
    else if (name == "stats")
        o.stats = true;
    else if (name == "only")
        o.only.push_back(value);
    else if (name == "count")
        o.count = true;
    else if (name == "files-with-matches")
        o.filesWithMatches = true;
    else if (name == "silent")
        o.silent = true;
    else if (name == "recursive")
        o.recursive = true;
    else if (name == "matched-only")
        o.matchedOnly = true;
    else if (name == "field")
        o.field = value;
    else if (name == "condition")
        o.condition = value;
    else if (name == "text") {
        o.text = value;
        // Tells an empty text (--text=) from no --text at all.
        o.hasText = true;
    } else if (name == "action")
        o.actions.push_back(value);
    else if (name == "create")
        o.create = true;
    else if (name == "allow-empty")
        o.allowEmpty = true;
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
        // Reads as far as the digits go and leaves end at the first character it could not use, so
        // "8x" stops at the x and is refused below. A number too large for long comes back as the
        // largest or smallest long and fails the range test.
        long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > 256)
            Fail("--jobs needs a number from 1 to 256, not \"" + value + "\"");
        // The cast loses nothing, as n is known to lie between 1 and 256 here.
        o.jobs = (int)n;
    }
}

// Needs the exact name, without dashes or "=value"; abbreviations are not recognised, so "filter"
// does not find "filters". Whether the command takes the option is left to Takes.
const OptionDef *FindOption(const std::string &name)
{
    for (const OptionDef &d : kOptions)
        if (name == d.name)
            return &d;
    return nullptr;
}

// Rows without a short letter hold 0 and are skipped first, so they cannot match even when c is 0.
const OptionDef *FindShort(char c)
{
    for (const OptionDef &d : kOptions)
        if (d.shortName && d.shortName == c)
            return &d;
    return nullptr;
}

// Null for an unknown name; otherwise a pointer into the constant table, valid for the whole run.
const CommandHelp *FindHelp(const std::string &command)
{
    for (const CommandHelp &h : kHelp)
        if (command == h.name)
            return &h;
    return nullptr;
}

}  // namespace

bool IsCommand(const std::string &name)
{
    return FindHelp(name) != nullptr;
}

// The command must come first; after it, options and plain arguments may be mixed in any order.
// Mistakes end in Fail, which throws, so o may be left half filled. Options that a command
// requires, or that do not go together, are not checked here, apart from the progress pair.
void ParseArguments(int argc, char **argv, Options &o)
{
    if (argc < 2)
        Fail("no command given (try: rulesift --help)");
    o.command = argv[1];
    if (!IsCommand(o.command))
        Fail("unknown command \"" + o.command + "\" (try: rulesift --help)");

    std::vector<std::string> given;  // options met so far, to refuse one given twice
    // The common end of the short and long forms. shown is the option as the user typed it, for
    // the message; def.name is what gets recorded and applied, so -c followed by --count is
    // refused as --count given twice.
    auto use = [&](const OptionDef &def, const std::string &shown, const std::string &value) {
        if (!Takes(def, o.command))
            Fail("unknown option \"" + shown + "\" for " + o.command);
        // A LIST option skips this check, and Apply appends its values in the order they were
        // given.
        if (def.kind != LIST) {
            for (const std::string &g : given)
                if (g == def.name)
                    Fail(std::string("--") + def.name + " is given twice");
            given.push_back(def.name);
        }
        Apply(o, def.name, value);
    };
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Handled ahead of the table, so it works for every command. Parsing goes on, and a
        // mistake later on the line still fails. -h counts only by itself: in -lh the h is looked
        // up as a short flag and refused.
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            o.help = true;
            continue;
        }
        // Only the first "--" is dropped; a later one is an ordinary argument, as is anything else
        // after the first, even if it starts with a dash.
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        // The size test lets a lone "-" through as an argument, which stands for standard input.
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            o.args.push_back(arg);
            continue;
        }
        if (arg[1] != '-') {  // one or more short flags: -c, -lr
            // -lr is handled as -l and then -r, each with its own check against the command.
            for (size_t k = 1; k < arg.size(); ++k) {
                const OptionDef *def = FindShort(arg[k]);
                std::string shown = std::string("-") + arg[k];
                // Short options that take a value do not exist, so a letter is never followed by
                // its value.
                if (!def || def->kind != FLAG)
                    Fail("unknown option \"" + shown + "\" for " + o.command);
                use(*def, shown, "");
            }
            continue;
        }
        std::string name = arg.substr(2), value;
        bool inlineValue = false;
        size_t eq = name.find('=');
        // Only the first '=' separates, so --rule=Subject/Contains/a=b/Delete gives the name
        // "rule" and the value "Subject/Contains/a=b/Delete".
        if (eq != std::string::npos) {
            // Must come before the resize, which cuts the value off name.
            value = name.substr(eq + 1);
            name.resize(eq);
            // Remembered separately because --text= has an empty value that is nevertheless
            // present; testing value.empty() would swallow the next argument instead.
            inlineValue = true;
        }
        const OptionDef *def = FindOption(name);
        if (!def)
            Fail("unknown option \"--" + name + "\" for " + o.command);
        if (def->kind != FLAG && !inlineValue) {
            if (i + 1 >= argc)
                Fail("--" + name + " needs a value");
            // The next argument is taken whatever it looks like: --filters - yields "-", and
            // --text --json yields the text "--json". Moving i on keeps it from being parsed
            // again.
            value = argv[++i];
        } else if (def->kind == FLAG && inlineValue) {
            // Refuses --json=1 rather than dropping the 1.
            Fail("--" + name + " takes no value");
        }
        use(*def, "--" + name, value);
    }
}

// "A, B, ..." of the display texts of codes 1 to last, quoted when they hold a blank.
static std::string Names(uint32_t last, std::string (*text)(uint32_t))
{
    std::string names;
    // Codes start at 1 and last is included, so text must have a name for each code in between.
    for (uint32_t code = 1; code <= last; ++code) {
        std::string t = text(code);
        if (t.find(' ') != std::string::npos)
            t = "\"" + t + "\"";
        names += (code > 1 ? ", " : "") + t;
    }
    return names;
}

// The names of fields, conditions and actions, as every command that takes them accepts them.
static void PrintNames(FILE *out)
{
    // The two constants are the last codes listed; a code numbered above them would not appear in
    // the help.
    std::fprintf(out, "Fields: %s\nConditions: %s\n", Names(FIELD_HEADER, FieldText).c_str(),
                 Names(COND_CONTAINS_ALL, ConditionText).c_str());
    // The bits' one set of names; the JSON "flags" and the completion give their keys.
    std::string actions = "Actions:", line = actions;
    // actions collects the whole text, while line repeats only the current output line so that its
    // width can be measured.
    for (const ActionBitName &b : ActionBitNames()) {
        std::string name = b.name.find(' ') != std::string::npos ? "\"" + b.name + "\"" : b.name;
        if (b.bit == ACT_RETRIEVE)
            name += " (with " + BitName(ACT_SHOW) + ")";
        if (b.bit == ACT_SPAM_FOLDER || b.bit == ACT_NO_SPAM_FOLDER)
            name += " (with " + BitName(ACT_DELETE) + ")";
        // The first name follows the heading after a blank, the later ones after a comma.
        std::string sep = line == "Actions:" ? " " : ", ";
        // Wraps before a line would pass 90 columns: with 80 used, a separator of 2 and a name of
        // 8 still fit, but a name of 9 goes to the next line.
        if (line.size() + sep.size() + name.size() > 90) {
            actions += ",\n        ";
            // Eight blanks, the width of "Actions:", so with the single-blank separator the names
            // line up under the first one.
            line = "        ";
            sep = " ";
        }
        actions += sep + name;
        line += sep + name;
    }
    std::fprintf(out, "%s\n", actions.c_str());
}

// Shared by the overview and the command pages; the blank line before it comes from the caller.
static const char kListText[] =
    "LIST is --filters FILE and/or --registry BASE (HKEY_CURRENT_USER\\BASE\\Filters; natively\n"
    "a per-user SQLite store under $XDG_CONFIG_HOME/rulesift). With both, the file wins when it\n"
    "can be loaded, as in the host. --filters - reads the list from standard input (check,\n"
    "explain, list, export).\n";

void PrintUsage(FILE *out)
{
    std::fputs("usage: rulesift COMMAND [options] [arguments]\n"
               "       rulesift COMMAND --help\n"
               "       rulesift --version\n\n",
               out);
    std::fputs(kListText, out);
    std::fputs("\nCommands:\n", out);
    // The name is padded to 12 columns; a longer command name would push its summary out of line.
    for (const CommandHelp &h : kHelp)
        std::fprintf(out, "  %-12s %s\n", h.name, h.summary);
    std::fputs("\n", out);
    PrintNames(out);
    std::fputs(
        "\nExit status: 0 done; 1 some messages could not be read, or a change could not be\n"
        "written whole, or lint found problems; 2 bad arguments or input (nothing was\n"
        "written). check with --only, -c, -l or -q: grep's statuses.\n",
        out);
}

// Prints nothing for an unknown command, so a caller that wants an error must check IsCommand
// itself.
void PrintCommandHelp(const std::string &command, FILE *out)
{
    const CommandHelp *h = FindHelp(command);
    if (!h)
        return;
    std::fprintf(out, "usage: rulesift %s\n\n%s", h->synopsis, h->text);
    // The search is case-sensitive: deliver's [LIST] matches, milter's --lists does not.
    if (std::strstr(h->synopsis, "LIST")) {
        std::fputs("\n", out);
        std::fputs(kListText, out);
    }
    // These are the commands whose options take field, condition or action names: add directly,
    // check and explain through --rule, and check also through --only.
    if (command == "add" || command == "check" || command == "explain") {
        std::fputs("\n", out);
        PrintNames(out);
    }
}
