// The list commands. Changes go through the library as the dialogs make them (the Edit Filter
// dialog's Save, the Filters dialog's Add, Delete Filter and close step) or through the list-wide
// exports, and end in the same commit, so both stores of a list stay in step.
#include "commands/commands.h"

#include "filterlists/filterlists.h"
#include "output/display.h"
#include "output/text.h"
#include "system/guards.h"
#include "system/lock.h"
#include "system/platform.h"

#include "base/base.h"
#include "dialogs/dialogs.h"
#include "registry/registry.h"
#include "store/store.h"
#include "../res/resource.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace {

// The place that --filters and --registry name; either store may be empty. A command opens it with
// OpenList under a ListGuard, passing true as the second argument only when it is going to change
// the list, and a changing command finishes with CommitChecked before it reports success.
ListPlace AccountPlace(const Options &opts)
{
    return ListPlace{opts.filters, opts.registry, "filter list"};
}

// How messages name a list.
std::string Describe(const ListPlace &place)
{
    // With both stores the result reads like "my.flt and registry base Host"; with a registry base
    // alone the " and " is left out. The registry name goes in as it stands, so output lines pass
    // the result through AppendPrintable.
    std::string d = ShownPath(place.file);
    if (!place.registry.empty())
        d += (d.empty() ? "" : " and ") + std::string("registry base ") + place.registry;
    return d;
}

// Closes the list when the command ends, however it ends.
struct ListGuard {
    // Owned by the guard, which closes it once, so a ListGuard must not be copied. Rule pointers
    // taken from the list are to be used only while the guard lives.
    FilterList *list;
    ~ListGuard() { CloseList(list); }
};

void ExpectArgs(const Options &opts, size_t count, const char *what)
{
    if (opts.args.size() != count)
        Fail(opts.command + " needs " + what);
}

// Fail()s unless path names an existing, readable filter file that is not binary.
void CheckSourceFile(const std::string &path)
{
    if (!PathExists(path))
        Fail(ShownPath(path) + ": no such filter file");
    CheckReadableFilterFile(path);
}

// A string table text, trimmed of a final line feed.
std::string TableText(uint32_t id)
{
    // The fixed buffer is the size the dialogs use for their texts.
    char buf[DLG_TEXT_SIZE];
    Dlg_LoadString(id, buf, sizeof buf);
    std::string s = buf;
    // Full stops go as well as line feeds, however many end the text, so that a caller can append
    // something like " (--field)" to a dialog's message.
    while (!s.empty() && (s.back() == '\n' || s.back() == '.'))
        s.pop_back();
    return s;
}

// True when the store that file/registry names (one of them empty) holds exactly what list
// holds: the same default word and the same rules in the same order.
bool StoreHolds(FilterList *list, const char *file, const char *registry)
{
    // Loads a second, independent list from the one store and compares it with the list in memory.
    // The caller passes null for the other store, so that each store is judged on its own.
    FilterList *check = nullptr;
    // The order of the tests matters: check is looked into only after the load succeeded.
    bool same = Filter_Initialize(0, nullptr, registry, file, &check) == FLT_OK &&
                check->defaultActions == list->defaultActions &&
                check->rules->count == list->rules->count;
    // Runs only while same holds, so both tables have equal counts and the index is valid in each.
    for (int32_t i = 0; same && i < list->rules->count; ++i) {
        const FilterRule *a = list->rules->entries[i], *b = check->rules->entries[i];
        same = a->field == b->field && a->condition == b->condition && a->actions == b->actions &&
               Text_Equal(a->text, b->text);
    }
    CloseList(check);
    return same;
}

// Commits the list as the dialogs do and makes sure that each of its stores holds what the list
// holds: the commit reports neither a file nor a registry value that could not be written.
void CommitChecked(FilterList *list, const ListPlace &place)
{
    // Cleared first so that a value left by an earlier call is not given as the reason for this
    // commit. Both errno and the registry's last cause are saved straight after the commit,
    // because the reloads in StoreHolds may overwrite them.
    errno = 0;
    uint32_t rc = FilterList_Commit(list, nullptr);
    int error = errno;
    std::string cause = RegStore_LastCause();
    if (rc != FLT_OK)
        Fail(Describe(place) + ": the change could not be committed: " + ResultText(rc),
             EXIT_INCOMPLETE);
    // A successful result code does not prove that the stores were written, so each named store is
    // read back. A mismatch ends with EXIT_INCOMPLETE, since the other store may already hold the
    // change.
    if (!place.file.empty() && !StoreHolds(list, place.file.c_str(), nullptr))
        Fail(place.file + ": could not be written" + WriteFailureReason(error), EXIT_INCOMPLETE);
    if (!place.registry.empty() && !StoreHolds(list, nullptr, place.registry.c_str()))
        Fail("registry base " + place.registry + ": could not be written" +
                 (cause.empty() ? "" : ": " + cause),
             EXIT_INCOMPLETE);
}

// The word in hexadecimal followed by the three check boxes as the Filters dialog derives them, in
// the form "(delete on, save off, spam on)".
std::string DefaultsText(uint32_t word)
{
    FiltersDefaults checks;
    FiltersDlg_ChecksFromWord(word, &checks);
    std::string s = HexWord(word) + " (";
    s += std::string("delete ") + (checks.del ? "on" : "off");
    s += std::string(", save ") + (checks.save ? "on" : "off");
    s += std::string(", spam ") + (checks.spam ? "on" : "off") + ")";
    return s;
}

}  // namespace

// Lays the rules out in two passes: the first builds every cell and widens the columns to fit, the
// second pads and prints. The list is opened for reading only and is not committed.
int RunList(const Options &opts)
{
    ExpectArgs(opts, 0, "no arguments");
    ListPlace place = AccountPlace(opts);
    ListGuard g{OpenList(place, false, false)};
    int32_t count = Filter_GetCount(g.list);
    std::vector<FilterRowTexts> rows((size_t)count);
    // Starting widths; the headings and then the rows can only raise them. The last column is not
    // padded, so its width is not tracked over the rows.
    size_t w[4] = {3, 0, 0, 0};
    const uint32_t headIds[4] = {IDS_COLUMN_FIELD, IDS_COLUMN_CONDITION, IDS_COLUMN_TEXT,
                                 IDS_COLUMN_ACTION};
    std::string heads[4], cells[4];
    for (int c = 0; c < 4; ++c) {
        heads[c] = TableText(headIds[c]);
        w[c] = std::max(w[c], heads[c].size());
    }
    std::vector<std::string> texts((size_t)count), actions((size_t)count);
    // Wide enough for the highest position, which is count - 1, and at least three digits. With 12
    // rules the highest is 11, two digits, so the width becomes 3; with 1001 rules it is 1000, so
    // the width is 4.
    size_t indexWidth = std::to_string(count > 0 ? count - 1 : 0).size();
    if (indexWidth < 3)
        indexWidth = 3;
    for (int32_t i = 0; i < count; ++i) {
        FilterRule *rule = nullptr;
        RuleTable_Get(g.list, i, &rule);
        FiltersDlg_RowTexts(rule, i, &rows[(size_t)i]);
        actions[(size_t)i] = FullActionText(rule->actions);
        // The width is measured on the printable form, since escaping can change the length of a
        // text and the columns would no longer line up.
        AppendPrintable(texts[(size_t)i], rows[(size_t)i].text, std::strlen(rows[(size_t)i].text));
        w[0] = std::max(w[0], std::strlen(rows[(size_t)i].field));
        w[1] = std::max(w[1], std::strlen(rows[(size_t)i].condition));
        w[2] = std::max(w[2], texts[(size_t)i].size());
    }
    uint32_t *defaults = nullptr;
    FilterList_GetDefaultActions(g.list, &defaults);
    std::string out;
    AppendPrintable(out, Describe(place));
    out += ": " + std::to_string(count) + (count == 1 ? " rule" : " rules") + ", default actions " +
           DefaultsText(*defaults) + "\n";
    if (count > 0) {
        auto pad = [](std::string s, size_t width) {
            // Taking the larger of the two sizes keeps resize from cutting a string that is longer
            // than its column.
            s.resize(std::max(width, s.size()), ' ');
            return s;
        };
        out += pad("", indexWidth + 1) + pad(heads[0], w[0] + 2) + pad(heads[1], w[1] + 2) +
               pad(heads[2], w[2] + 2) + heads[3] + "\n";
        for (int32_t i = 0; i < count; ++i) {
            const FilterRowTexts &r = rows[(size_t)i];
            std::string label = std::to_string(i);
            // Pads with leading zeros: position 7 at width 3 becomes "007". The count cannot
            // underflow, because indexWidth covers the longest label.
            label.insert(0, indexWidth - label.size(), '0');
            out += pad(label, indexWidth + 1) + pad(r.field, w[0] + 2) +
                   pad(r.condition, w[1] + 2) + pad(texts[(size_t)i], w[2] + 2) +
                   actions[(size_t)i] + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

// Checks all options before the list is opened, so a refused command leaves the list alone. The
// rule is then built in a scratch rule as the Edit Filter dialog would build it, copied into the
// list and committed.
int RunAdd(const Options &opts)
{
    ExpectArgs(opts, 0, "no arguments besides its options");
    if (opts.field.empty())
        Fail(TableText(IDS_NO_FIELD) + " (--field)");
    uint32_t field = ParseFieldName(opts.field);
    uint32_t condition = ParseConditionName(opts.condition.empty() ? "Contains" : opts.condition);
    // The two tests mirror each other: COND_EMPTY has no text to compare with, while every other
    // condition needs a text that is not empty. An explicit --text "" is thus refused in both
    // cases.
    if (condition == COND_EMPTY && opts.hasText)
        Fail("the condition " + ConditionText(COND_EMPTY) + " takes no --text");
    if (condition != COND_EMPTY && opts.text.empty())
        Fail(TableText(IDS_NO_TEXT) + " (--text)");
    if (opts.text.find_first_of("\r\n") != std::string::npos)
        Fail("a rule text cannot hold a line break");
    EditFilterValues values = SavedRuleValues(field, condition, opts.actions);
    WarnAboutRuleText(condition, opts.text);

    ListPlace place = AccountPlace(opts);
    ListGuard g{OpenList(place, true, opts.create)};
    // Stays null for COND_EMPTY. For other conditions it is a heap copy made with the library's
    // allocator, which EditFilter_Apply hands over to the scratch rule.
    char *text = nullptr;
    if (condition != COND_EMPTY && !(text = Mem_StrDup(opts.text.c_str())))
        Fail(ResultText(FLT_ERR_NOMEM));
    FilterRule scratch = {0, COND_CONTAINS, 0, nullptr};
    EditFilterParams params = {g.list, &scratch};
    EditFilter_Apply(&params, &values, text);
    FilterRule *added = nullptr;
    uint32_t rc = FilterList_AddRuleCopy(g.list, &scratch, &added);
    // The list holds its own copy of the rule, so the scratch text is freed here, before the
    // result is tested, and is released on failure too.
    Mem_Free(scratch.text);
    if (rc != FLT_OK)
        Fail(ResultText(rc));
    CommitChecked(g.list, place);

    FilterRowTexts row;
    // The new rule is the last one, so its position is the count after the addition less one.
    FiltersDlg_RowTexts(added, Filter_GetCount(g.list) - 1, &row);
    std::string out = "added " + std::string(row.label) + " " + row.field + " / " + row.condition;
    if (row.text[0]) {
        out += " \"";
        AppendPrintable(out, row.text, std::strlen(row.text));
        out += "\"";
    }
    out += " / " + FullActionText(added->actions) + " to ";
    AppendPrintable(out, Describe(place));
    std::puts(out.c_str());
    return 0;
}

// Checks every position before it removes anything, so one bad argument leaves the whole list as
// it was.
int RunRemove(const Options &opts)
{
    if (opts.args.empty())
        Fail("remove needs the positions of the rules to remove (as list shows them)");
    ListPlace place = AccountPlace(opts);
    ListGuard g{OpenList(place, true, opts.create)};
    int32_t count = Filter_GetCount(g.list);
    // A set drops repeated positions and sorts them: "remove 3 1 3" removes two rules, 1 and 3.
    std::set<long> positions;
    for (const std::string &a : opts.args) {
        char *end = nullptr;
        long n = a.empty() ? -1 : std::strtol(a.c_str(), &end, 10);
        // The empty test comes first because end is still null for an empty argument. Requiring a
        // leading digit refuses what strtol would accept, such as "-1", "+1" or " 1"; *end refuses
        // trailing characters, as in "2x".
        if (a.empty() || *end || !std::isdigit((unsigned char)a[0]))
            Fail("\"" + a + "\" is not a rule position");
        // A number too large for long is caught here as well, since strtol then returns LONG_MAX.
        if (n >= count)
            Fail("there is no rule " + a + " (the list has " + std::to_string(count) +
                 (count == 1 ? " rule)" : " rules)"));
        positions.insert(n);
    }
    // The positions are turned into pointers before the first removal, because each removal moves
    // the later rules up. Removing 1 and then 3 by position would take the rule that was at 4.
    std::vector<FilterRule *> rules;
    for (long p : positions) {
        FilterRule *rule = nullptr;
        RuleTable_Get(g.list, (int32_t)p, &rule);
        rules.push_back(rule);
    }
    for (FilterRule *rule : rules)
        RuleTable_Remove(g.list, rule);
    CommitChecked(g.list, place);
    std::string out = "removed " + std::to_string(rules.size()) +
                      (rules.size() == 1 ? " rule" : " rules") + " from ";
    AppendPrintable(out, Describe(place));
    out += "; " + std::to_string(Filter_GetCount(g.list)) + " left";
    std::puts(out.c_str());
    return 0;
}

// Without arguments it only shows the default actions; with arguments these replace the former
// ones as a whole. "defaults save" therefore also turns delete and spam off, and "defaults none"
// turns all three off.
int RunDefaults(const Options &opts)
{
    FiltersDefaults checks = {0, 0, 0};
    bool set = !opts.args.empty();
    for (const std::string &a : opts.args) {
        std::string n;
        for (char c : a)
            n += (char)std::tolower((unsigned char)c);
        // Names are compared in lower case and may be repeated without effect. "none" must stand
        // alone, wherever it comes among the arguments, which is why the test looks at the number
        // of arguments.
        if (n == "delete")
            checks.del = 1;
        else if (n == "save")
            checks.save = 1;
        else if (n == "spam")
            checks.spam = 1;
        else if (n != "none")
            Fail("unknown default action \"" + a + "\" (known: delete, save, spam, none)");
        else if (opts.args.size() > 1)
            Fail("none cannot be combined with other default actions");
    }
    ListPlace place = AccountPlace(opts);
    // Showing opens the list without edit access and ignores --create, so asking for the defaults
    // does not make a new list.
    ListGuard g{OpenList(place, set, set && opts.create)};
    // A pointer to the word, read only when the output line is built, so the line shows the value
    // after a change.
    uint32_t *word = nullptr;
    FilterList_GetDefaultActions(g.list, &word);
    if (set) {
        // The Filters dialog's close step: the boxes replace the word; a change marks the list.
        FiltersDlg_CloseDefaults(g.list, &checks, 0);
        CommitChecked(g.list, place);
    }
    std::string out;
    AppendPrintable(out, Describe(place));
    out += ": default actions " + DefaultsText(*word);
    std::puts(out.c_str());
    return 0;
}

namespace {

std::string Rules(int32_t n)
{
    return std::to_string(n) + (n == 1 ? " rule" : " rules");
}

}  // namespace

// Examines the source completely before opening the target list, so an unusable source does not
// touch the target. The import then replaces the rules and is committed to each store.
int RunImport(const Options &opts)
{
    ExpectArgs(opts, 1, "the filter file to import");
    const std::string &source = opts.args[0];
    // Must live until Filter_Import has read the file, hence the declaration at function level.
    std::unique_ptr<TempFile> copy;
    std::string path = source;
    if (source == "-") {
        copy.reset(new TempFile());
        copy->fillFromStdin();
        path = copy->path;
    } else {
        CheckSourceFile(source);
    }
    // Needed for the copy of standard input, which has not been through CheckSourceFile.
    CheckReadableFilterFile(path);
    int32_t incoming = RulesInFile(path);
    // Only a file with neither rules nor an All= line is stopped; one that has just an All= line
    // goes through and leaves the list with no rules.
    if (incoming == 0 && !HasDefaultsLine(path) && !opts.allowEmpty)
        Fail(ShownPath(source) + ": holds no rule and no All= line, so importing it would empty "
                                 "the list (--allow-empty imports it all the same)");
    WarnAboutLines(path, ShownPath(source));
    ListPlace place = AccountPlace(opts);
    ListGuard g{OpenList(place, true, opts.create)};
    // Counted now, because the import replaces the rules and the report names both numbers.
    int32_t before = Filter_GetCount(g.list);
    uint32_t rc = Filter_Import(g.list, path.c_str());
    if (rc != FLT_OK)
        Fail(ShownPath(source) + ": " + ResultText(rc),
             rc == FLT_ERR_FILE ? EXIT_BAD_INPUT : EXIT_INCOMPLETE);
    CommitChecked(g.list, place);
    std::string out = "imported ";
    AppendPrintable(out, ShownPath(source));
    out += " into ";
    AppendPrintable(out, Describe(place));
    out += ": replaced " + Rules(before) + " with " + std::to_string(Filter_GetCount(g.list));
    std::puts(out.c_str());
    return 0;
}

// Writes the list to a file, or for - to standard output. The list is opened for reading only. In
// the second case no report line is printed, so the output holds nothing but the filter file.
int RunExport(const Options &opts)
{
    ExpectArgs(opts, 1, "the filter file to write");
    const std::string &dest = opts.args[0];
    ListPlace place = AccountPlace(opts);
    ListGuard g{OpenList(place, false, false)};
    if (dest == "-") {
        // Filter_Export writes to a path, so standard output is served through a temporary file.
        TempFile copy;
        uint32_t rc = Filter_Export(g.list, copy.path.c_str());
        if (rc != FLT_OK)
            Fail("the list cannot be written to a temporary file (" + ResultText(rc) + ")",
                 EXIT_INCOMPLETE);
        // The file is read back whole, in binary mode, before the first byte is written, so a read
        // error cannot leave half a list on standard output.
        std::string bytes;
        FILE *f = std::fopen(copy.path.c_str(), "rb");
        char chunk[65536];
        size_t got;
        while (f && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.append(chunk, got);
        if (!f || std::ferror(f))
            Fail("the list cannot be read back from " + copy.path, EXIT_INCOMPLETE);
        std::fclose(f);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return 0;
    }
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as no
    // folder and is left for the export to report.
    if (std::filesystem::is_directory(dest, ec))
        Fail(ShownPath(dest) + ": is a folder");
    // An existing destination has to pass this check before the export replaces it.
    if (PathExists(dest))
        CheckIsFilterList(dest);
    // Cleared before the export and read right after it, so that the reason belongs to this write.
    // When errno gives none, the library's result text is used instead.
    errno = 0;
    uint32_t rc = Filter_Export(g.list, dest.c_str());
    std::string reason = WriteFailureReason(errno);
    if (rc != FLT_OK)
        Fail(ShownPath(dest) + ": cannot be written" +
             (reason.empty() ? " (" + ResultText(rc) + ")" : reason));
    std::string out = "exported " + Rules(Filter_GetCount(g.list)) + " to ";
    AppendPrintable(out, ShownPath(dest));
    std::puts(out.c_str());
    return 0;
}

// The source is opened and tested before the target is opened with --create, so a missing or empty
// source does not leave a new target behind. With --merge the library is told to merge instead of
// replacing.
int RunCopy(const Options &opts)
{
    ExpectArgs(opts, 0, "no arguments besides its options");
    ListPlace from{opts.from, opts.fromRegistry,
                   "source list (--from FILE or --from-registry BASE)"};
    ListPlace place = AccountPlace(opts);
    // Tested here so that a missing target is reported before the source is opened.
    if (place.file.empty() && place.registry.empty())
        Fail("no filter list given: use --filters FILE and/or --registry BASE");
    ListGuard src{OpenList(from, false, false)};
    if (Filter_IsEmpty(src.list))
        Fail(Describe(from) + ": the source list is empty, there is nothing to copy");
    ListGuard dst{OpenList(place, true, opts.create)};
    uint32_t rc = Filter_Copy(dst.list, src.list, opts.merge ? 1 : 0);
    if (rc != FLT_OK)
        Fail(Describe(place) + ": " + ResultText(rc), EXIT_INCOMPLETE);
    CommitChecked(dst.list, place);
    std::string out = std::string(opts.merge ? "merged " : "copied ");
    AppendPrintable(out, Describe(from));
    out += " into ";
    AppendPrintable(out, Describe(place));
    out += ": " + std::to_string(Filter_GetCount(dst.list)) + " rules";
    std::puts(out.c_str());
    return 0;
}

// Refuses without --yes before the list is even opened. The commit then carries the emptied list
// to each store.
int RunDeleteAll(const Options &opts)
{
    ExpectArgs(opts, 0, "no arguments besides its options");
    if (!opts.yes)
        Fail("delete-all removes every rule and the default actions; give --yes to go ahead");
    ListPlace place = AccountPlace(opts);
    ListGuard g{OpenList(place, true, opts.create)};
    uint32_t rc = Filter_DeleteAll(g.list);
    if (rc != FLT_OK)
        Fail(Describe(place) + ": " + ResultText(rc), EXIT_INCOMPLETE);
    CommitChecked(g.list, place);
    std::string out = "deleted every rule and the default actions of ";
    AppendPrintable(out, Describe(place));
    std::puts(out.c_str());
    return 0;
}

// The registry bases below path (a key whose sub-key Filters holds a list), depth first, at most
// depth levels down.
static void FindBases(const std::string &path, int depth, std::vector<std::string> &bases)
{
    // Enumeration starts at index 0 and stops at the first result other than FLT_OK, which covers
    // both the end of the keys and an error.
    char name[256];
    for (uint32_t i = 0; RegStore_EnumKey(path.c_str(), i, name, sizeof name) == FLT_OK; ++i) {
        std::string child = path.empty() ? name : path + "\\" + name;
        std::string lower;
        for (const char *c = name; *c; ++c)
            lower += (char)std::tolower((unsigned char)*c);
        // The name is compared without regard to case. A Filters key directly under the root has
        // no base above it, so it is searched like another key; one below a base is recorded and
        // not entered. Its sibling keys are still searched, so a base may contain further bases.
        if (lower == "filters" && !path.empty())
            bases.push_back(path);
        else if (depth > 1)
            FindBases(child, depth - 1, bases);
    }
}

int RunBases(const Options &opts)
{
    ExpectArgs(opts, 0, "no arguments");
    char where[4096];
    if (RegStore_Location(where, sizeof where) != FLT_OK)
        Fail("there is no per-user place for the registry (neither XDG_CONFIG_HOME nor HOME)");
    std::vector<std::string> bases;
    // Starts at the root with eight levels of keys. The Filters key may itself be on the eighth,
    // so the deepest base found has seven parts in its path.
    FindBases("", 8, bases);
    std::string out;
    AppendPrintable(out, ShownPath(where));
    out += bases.empty() ? ": no registry bases\n" : ":\n";
    for (const std::string &b : bases) {
        out += "  ";
        AppendPrintable(out, b);
        out += "\n";
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

// Removes the Filters key and then, if nothing else remains in the base, the base key itself.
int RunDeleteBase(const Options &opts)
{
    ExpectArgs(opts, 1, "the registry base to delete");
    const std::string &base = opts.args[0];
    if (!opts.yes)
        Fail("delete-base removes the list of registry base " + base + "; give --yes to go ahead");
    // Looks for the list's key, not the base's: a base that exists without Filters is reported as
    // not existing. A registry that cannot be read is told apart from a missing key.
    uint32_t rc = RegStore_KeyExists((base + "\\Filters").c_str());
    if (rc == FLT_ERR_NOTFOUND)
        Fail("registry base " + base + " does not exist");
    if (rc != FLT_OK)
        Fail("registry base " + base + ": the registry cannot be read: " + RegStore_LastCause());
    LockForEdit("", base);  // after the look, which makes nothing
    if (RegStore_DeleteTree(nullptr, (base + "\\Filters").c_str()) != 0)
        Fail("registry base " + base + ": could not be deleted", EXIT_INCOMPLETE);
    // The base itself goes too when the list was all it held; what else a host keeps there stays.
    std::vector<char> name(16384);
    RegKey *key = nullptr;
    uint32_t dataSize = 0;
    // The steps run in order and stop at the first that fails: no sub-key may be left, then the
    // key is opened and its largest data size fetched. A failure in this chain makes empty false,
    // so in doubt the base is kept.
    bool empty =
        RegStore_EnumKey(base.c_str(), 0, name.data(), (uint32_t)name.size()) == FLT_ERR_NOTFOUND &&
        RegStore_Open(&key, base.c_str()) == FLT_OK &&
        RegStore_QueryMaxDataSize(key, &dataSize) == FLT_OK;
    if (empty) {
        // Sized for the largest data in the key, so that a value is not missed for want of room;
        // the extra byte keeps the buffer from being empty when the size is 0.
        std::vector<unsigned char> data((size_t)dataSize + 1);
        empty = RegStore_EnumValue(key, 0, name.data(), (uint32_t)name.size(), data.data(),
                                   (uint32_t)data.size(), nullptr) == FLT_ERR_REGISTRY;
    }
    // The handle is closed before the key it refers to is deleted.
    RegStore_Close(key);
    if (empty)
        RegStore_DeleteTree(nullptr, base.c_str());
    std::string out = "deleted registry base ";
    AppendPrintable(out, base);
    std::puts(out.c_str());
    return 0;
}
