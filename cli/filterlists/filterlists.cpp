// Opening lists for the commands, with the checks that keep a mistyped or unsuitable path from
// being created or changed, and the names of fields, conditions and actions.
#include "filterlists/filterlists.h"

#include "output/display.h"
#include "output/text.h"
#include "system/guards.h"
#include "system/lock.h"
#include "system/platform.h"

#include "dialogs/dialogs.h"
#include "lists/lists.h"
#include "matching/matching.h"
#include "registry/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

// The text of every result code of rulesift.h, in its order: the one place the tool's messages
// take them from.
static const struct {
    uint32_t code;
    const char *text;
} kResultTexts[] = {
    {FLT_OK, "done"},
    {FLT_ERR_NOLIST, "no list"},
    {FLT_ERR_REGCREATE, "the registry key can be neither opened nor created"},
    {FLT_ERR_NOMEM, "out of memory"},
    {FLT_ERR_BADARG, "a required argument is missing or empty"},
    {FLT_ERR_NOTFOUND, "the file's status cannot be read"},
    {FLT_ERR_CANCELLED, "cancelled"},
    {FLT_ERR_FILE, "the file can be neither opened nor created"},
    {FLT_ERR_REGISTRY, "a registry operation failed"},
};

std::string ResultText(uint32_t code)
{
    for (const auto &entry : kResultTexts)
        if (entry.code == code)
            return entry.text;
    char buf[32];
    std::snprintf(buf, sizeof buf, "result 0x%08x", code);
    return buf;
}

// The folder that holds path ("." for a bare name).
static std::string FolderOf(const std::string &path)
{
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Fail()s unless the existing path is a readable filter file: a regular file, not binary.
void CheckReadableFilterFile(const std::string &path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        Fail(ShownPath(path) + ": is a folder, not a filter file");
    // The library opens the file again to load it: a pipe would be drained here (or wait for a
    // writer) and a device read without end, so only a regular file is a filter file.
    if (!fs::is_regular_file(path, ec))
        Fail(ShownPath(path) + ": is not a regular file (a pipe or a device), not a filter file");
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        Fail(ShownPath(path) + ": cannot be read (" + std::strerror(errno) + ")");
    char chunk[65536];
    size_t got;
    bool binary = false;
    while (!binary && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        binary = std::memchr(chunk, '\0', got) != nullptr;
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError)
        Fail(ShownPath(path) + ": cannot be read");
    if (binary)
        Fail(ShownPath(path) + ": is a binary file, not a filter file");
}

// Fail()s unless path is a filter file that the list may be opened with: an existing readable
// one (also writable with its folder when forWriting), or, with create, a missing one in a
// writable folder.
static void CheckListFile(const std::string &path, bool forWriting, bool create)
{
    std::error_code ec;
    if (!PathExists(path)) {
        if (!create)
            Fail(ShownPath(path) + ": no such filter file" +
                 (forWriting ? std::string(" (--create starts a new one)") : std::string()));
        std::string folder = FolderOf(path);
        if (!fs::is_directory(folder, ec))
            Fail(ShownPath(path) + ": folder " + ShownPath(folder) + " does not exist");
        if (!MayWrite(folder))
            Fail(ShownPath(path) + ": folder " + ShownPath(folder) + " is not writable");
        return;
    }
    CheckReadableFilterFile(path);
    if (forWriting) {
        if (!MayWrite(path))
            Fail(ShownPath(path) + ": is read-only");
        std::string folder = FolderOf(path);
        if (!MayWrite(folder))
            Fail(ShownPath(path) + ": folder " + ShownPath(folder) + " is not writable");
    }
}

TempFile::TempFile()
{
    std::error_code ec;
    std::string folder = fs::temp_directory_path(ec).string();
    if (ec || folder.empty())
        folder = ".";
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    if (!MakeTempFile(folder, path))
        Fail("no temporary file can be made in " + folder, EXIT_INCOMPLETE);
}

TempFile::~TempFile()
{
    std::error_code ec;
    fs::remove(path, ec);
}

void TempFile::fillFromStdin()
{
    SetStdinBinary();
    FILE *f = std::fopen(path.c_str(), "wb");
    char chunk[65536];
    size_t got;
    bool failed = !f;
    while (f && (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        failed = failed || std::fwrite(chunk, 1, got, f) != got;
    failed = failed || std::ferror(stdin);
    if (f && std::fclose(f) != 0)
        failed = true;
    if (failed)
        Fail("standard input cannot be read into " + path, EXIT_INCOMPLETE);
}

void CheckBaseExists(const std::string &base)
{
    uint32_t rc = RegStore_KeyExists((base + "\\Filters").c_str());
    if (rc == FLT_ERR_NOTFOUND)
        Fail("registry base " + base + " does not exist (nothing was created)");
    if (rc != FLT_OK)
        Fail("registry base " + base + ": the registry cannot be read: " + RegStore_LastCause());
}

FilterList *OpenList(const ListPlace &place, bool forWriting, bool create)
{
    if (place.file.empty() && place.registry.empty())
        Fail(std::string("no ") + place.role + " given: use --filters FILE and/or --registry BASE");
    bool fromStdin = place.file == "-";
    if (fromStdin && (forWriting || !place.registry.empty()))
        Fail("a list read from standard input (-) can only be read: give a file to change");
    std::unique_ptr<TempFile> copy;
    std::string file = place.file;
    if (fromStdin) {
        copy.reset(new TempFile());
        copy->fillFromStdin();
        file = copy->path;
    }
    if (fromStdin)
        CheckReadableFilterFile(file);
    else if (!file.empty())
        CheckListFile(file, forWriting, create);
    if (forWriting) {
        LockForEdit(place.file, place.registry);
        if (!file.empty())
            CheckIsFilterList(file);
    }
    if (!place.registry.empty() && !forWriting)
        CheckBaseExists(place.registry);
    std::error_code ec;
    if (!file.empty() && fs::exists(file, ec))
        WarnAboutLines(file, ShownPath(place.file));
    FilterList *list = nullptr;
    uint32_t rc =
        Filter_Initialize(0, nullptr, place.registry.empty() ? nullptr : place.registry.c_str(),
                          file.empty() ? nullptr : file.c_str(), &list);
    if (rc != FLT_OK) {
        std::string where =
            place.file.empty() ? "registry base " + place.registry : ShownPath(place.file);
        if (!place.file.empty() && !place.registry.empty())
            where += " / registry base " + place.registry;
        std::string cause = rc == FLT_ERR_REGCREATE ? RegStore_LastCause() : "";
        Fail(where + ": " + ResultText(rc) + (cause.empty() ? "" : ": " + cause));
    }
    return list;
}

void CloseList(FilterList *&list)
{
    if (list)
        Filter_Close(&list);
    list = nullptr;
}

// Lower-case letters and digits of a name, everything else dropped: "Doesn't contain any" and
// "doesnt-contain-any" both give "doesntcontainany".
static std::string Folded(const std::string &name)
{
    std::string out;
    for (unsigned char c : name)
        if (std::isalnum(c))
            out += (char)std::tolower(c);
    return out;
}

// A code given as a decimal or 0x number, or -1 when name is not one.
static long long NumberOf(const std::string &name)
{
    if (name.empty() || !std::isdigit((unsigned char)name[0]))
        return -1;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(name.c_str(), &end, 0);
    if (*end || errno || v > 0xFFFFFFFFull)
        return -1;
    return (long long)v;
}

static uint32_t ParseCode(const std::string &name, uint32_t last, std::string (*text)(uint32_t),
                          const char *what)
{
    long long n = NumberOf(name);
    if (n >= 1 && n <= (long long)last)
        return (uint32_t)n;
    std::string folded = Folded(name), known;
    for (uint32_t code = 1; code <= last; ++code) {
        if (!folded.empty() && Folded(text(code)) == folded)
            return code;
        known += (code > 1 ? ", \"" : "\"") + text(code) + "\"";
    }
    Fail("unknown " + std::string(what) + " \"" + name + "\" (known: " + known + ")");
}

uint32_t ParseFieldName(const std::string &name)
{
    return ParseCode(name, FIELD_MESSAGE, FieldText, "field");
}

uint32_t ParseConditionName(const std::string &name)
{
    return ParseCode(name, COND_CONTAINS_ALL, ConditionText, "condition");
}

namespace {

// An action name that command lines take, and the bits it stands for.
struct ActionName {
    std::string name;
    uint32_t bits;
    bool listed;  // named in the message on an unknown name (short forms are not)
};

// Every action name: the bits' names, None (no bit), and short or earlier forms that are not
// listed: spam, nospam, and return-error (the JSON key of Return before it had one name). The
// one table that add, --rule and --only read names with.
const std::vector<ActionName> &ActionNames()
{
    static const std::vector<ActionName> names = [] {
        std::vector<ActionName> all;
        for (const ActionBitName &b : ActionBitNames())
            all.push_back(ActionName{b.name, b.bit, true});
        all.push_back(ActionName{ActionText(0), 0, true});
        all.push_back(ActionName{"spam", ACT_SPAM_FOLDER, false});
        all.push_back(ActionName{"nospam", ACT_NO_SPAM_FOLDER, false});
        all.push_back(ActionName{"return-error", ACT_RETURN_ERROR, false});
        return all;
    }();
    return names;
}

// One action name from the table, or a number.
uint32_t ParseOneAction(const std::string &name)
{
    long long n = NumberOf(name);
    if (n >= 0)
        return (uint32_t)n;
    std::string folded = Folded(name), known;
    for (const ActionName &a : ActionNames()) {
        if (Folded(a.name) == folded)
            return a.bits;
        if (a.listed)
            known += (known.empty() ? "" : ", ") + a.name;
    }
    Fail("unknown action \"" + name + "\" (known: " + known + ")");
}

// Fail()s for an action word that the Edit Filter dialog cannot make; No Action alone is one
// it makes (nothing checked).
void CheckRuleWord(uint32_t word)
{
    if (word == ACT_NO_ACTION)
        return;
    if (word & ACT_NO_ACTION)
        Fail(ActionText(ACT_NO_ACTION) + " cannot be combined with other actions");
    if ((word & ACT_RETRIEVE) && !(word & ACT_SHOW))
        Fail("Retrieve needs " + ActionText(ACT_SHOW));
    if ((word & (ACT_SPAM_FOLDER | ACT_NO_SPAM_FOLDER)) && !(word & ACT_DELETE))
        Fail("the SPAM folder choice needs " + ActionText(ACT_DELETE));
    if ((word & ACT_SPAM_FOLDER) && (word & ACT_NO_SPAM_FOLDER))
        Fail("SPAM folder and No SPAM folder exclude each other");
    const uint32_t known = ACT_DELETE | ACT_RETRIEVE | ACT_SHOW | ACT_SAVE | ACT_RETURN_ERROR |
                           ACT_NO_NOTIFY | ACT_SPAM_FOLDER | ACT_NO_SPAM_FOLDER;
    if (word & ~known)
        Fail("the action word " + HexWord(word) + " holds bits that no rule can carry");
}

}  // namespace

EditFilterValues SavedRuleValues(uint32_t field, uint32_t condition,
                                 const std::vector<std::string> &actionNames)
{
    // The editor offers Message, but the library reads only the header: such a rule would be
    // stored and never match.
    if (field == FIELD_MESSAGE)
        Fail("a rule on " + FieldText(FIELD_MESSAGE) +
             " never matches (only the header is read): " + "use " + FieldText(FIELD_HEADER) +
             " for the whole header");
    uint32_t word = ParseActionNames(actionNames);
    CheckRuleWord(word);
    // The Edit Filter dialog's states for these choices; its Save turns them into the values.
    EditFilterState state;
    std::memset(&state, 0, sizeof state);
    state.fieldIndex = (int32_t)field - 1;
    state.conditionIndex = (int32_t)condition - 1;
    state.textEnabled = condition != COND_EMPTY;
    state.show = (word & ACT_SHOW) != 0;
    state.retrieve = (word & ACT_RETRIEVE) != 0;
    state.retrieveEnabled = state.show;
    state.save = (word & ACT_SAVE) != 0;
    state.del = (word & ACT_DELETE) != 0;
    state.returnError = (word & ACT_RETURN_ERROR) != 0;
    state.noNotify = (word & ACT_NO_NOTIFY) != 0;
    state.spamChoice = (word & ACT_SPAM_FOLDER)      ? EDITFILTER_SPAM_ALWAYS
                       : (word & ACT_NO_SPAM_FOLDER) ? EDITFILTER_SPAM_NEVER
                                                     : EDITFILTER_SPAM_DEFAULT;
    state.spamEnabled = state.del;
    EditFilterValues values;
    EditFilter_ValuesFromState(&state, &values);  // the field is one of the table's
    return values;
}

uint32_t ParseActionNames(const std::vector<std::string> &names)
{
    uint32_t word = 0;
    for (const std::string &joined : names) {
        size_t start = 0;
        while (start <= joined.size()) {
            size_t end = joined.find_first_of("&,+", start);
            if (end == std::string::npos)
                end = joined.size();
            std::string part = joined.substr(start, end - start);
            size_t a = part.find_first_not_of(" \t"), b = part.find_last_not_of(" \t");
            part = a == std::string::npos ? std::string() : part.substr(a, b - a + 1);
            if (!part.empty())
                word |= ParseOneAction(part);
            start = end + 1;
        }
    }
    return word;
}

std::vector<std::string> RuleWords(const std::string &text)
{
    std::vector<std::string> words;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find_first_of(" ,;", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string SplitPhraseWarning(uint32_t condition, const char *text)
{
    if (!text || (condition != COND_CONTAINS_ANY && condition != COND_CONTAINS_NONE &&
                  condition != COND_CONTAINS_ALL))
        return "";
    // A phrase: in a text that separates its items with commas or semicolons, a blank with
    // something other than a delimiter on both sides ("meeting agenda" alone lists two words).
    bool phrase = false;
    if (!std::strpbrk(text, ",;"))
        return "";
    for (const char *p = std::strchr(text, ' '); p && !phrase; p = std::strchr(p + 1, ' ')) {
        const char *before = p, *after = p;
        while (before > text && before[-1] == ' ')
            --before;
        while (*after == ' ')
            ++after;
        phrase =
            before > text && !std::strchr(",;", before[-1]) && *after && !std::strchr(",;", *after);
    }
    if (!phrase)
        return "";
    std::string words;
    for (const std::string &w : RuleWords(text)) {
        words += words.empty() ? "\"" : ", \"";
        AppendPrintable(words, w);
        words += "\"";
    }
    return ConditionText(condition) +
           " splits its text at blanks too, so a phrase is no one word: the words are " + words;
}

std::string Utf8TextWarning(const char *text)
{
    bool wide = false;
    for (const char *p = text; p && *p && !wide; ++p)
        wide = (unsigned char)*p >= 0x80;
    if (!wide || !IsUtf8(text, std::strlen(text)))
        return "";
    return "the text is UTF-8, so it matches only text in UTF-8: never the same words in mail "
           "in KOI8-R, Windows-1251 or another 8-bit code page (see Code pages in the README)";
}

void WarnAboutRuleText(uint32_t condition, const std::string &text)
{
    for (const std::string &warning :
         {SplitPhraseWarning(condition, text.c_str()), Utf8TextWarning(text.c_str())})
        if (!warning.empty())
            PrintProblem("warning: " + warning);
}

void CheckIsFilterList(const std::string &path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec)
        return;
    if (!HasDefaultsLine(path) && RulesInFile(path) == 0)
        Fail(path + ": is not a filter list (it has neither an All= line nor a rule line), so "
                    "it is not written over");
}

bool UsesVariable(FilterList *list, const char *name)
{
    for (int32_t i = 0; list && i < list->rules->count; ++i)
        if (list->rules->entries[i]->text &&
            Text_FindNoCase(list->rules->entries[i]->text, name, nullptr))
            return true;
    return false;
}
