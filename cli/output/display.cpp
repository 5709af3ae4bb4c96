// Display texts of fields, conditions and action words: the dialogs' own texts, from the string
// table the library carries.
#include "output/display.h"

#include "output/per_thread.h"
#include "output/text.h"

#include "dialogs/dialogs.h"

#include <cctype>
#include <cstring>

// Turns fields, conditions and action words into text and builds the end of a check line. The
// dialogs' texts pass through a stack buffer into strings; ActionBitNames adds the tool's own
// names for three bits and is built once per process. CheckLineEnd joins the word's text and any
// note once per word and thread, so later lines with that word only escape the source and the
// Subject.
std::string FieldText(uint32_t field)
{
    char buf[DLG_TEXT_SIZE];
    Dlg_FieldText(field, buf);
    return buf;
}

std::string ConditionText(uint32_t condition)
{
    char buf[DLG_TEXT_SIZE];
    Dlg_ConditionText(condition, buf);
    return buf;
}

std::string ActionText(uint32_t word)
{
    char buf[DLG_TEXT_SIZE];
    Dlg_ActionText(word, buf);
    return buf;
}

const std::vector<ActionBitName> &ActionBitNames()
{
    // Built on the first call; a function's static is initialised by one thread while others wait,
    // and the table never changes afterwards.
    static const std::vector<ActionBitName> names = [] {
        const std::pair<uint32_t, std::string> bits[] = {
            {ACT_DELETE, ActionText(ACT_DELETE)},
            {ACT_RETRIEVE, "Retrieve"},
            {ACT_SHOW, ActionText(ACT_SHOW)},
            {ACT_SAVE, ActionText(ACT_SAVE)},
            {ACT_RETURN_ERROR, ActionText(ACT_RETURN_ERROR)},
            {ACT_NO_NOTIFY, ActionText(ACT_NO_NOTIFY)},
            {ACT_SPAM_FOLDER, "SPAM folder"},
            {ACT_NO_SPAM_FOLDER, "No SPAM folder"},
            {ACT_NO_ACTION, ActionText(ACT_NO_ACTION)},
        };
        std::vector<ActionBitName> all;
        for (const auto &b : bits) {
            std::string key;
            // Keys follow from the names: "SPAM folder" gives "spam-folder".
            for (char c : b.second)
                key += c == ' ' ? '-' : (char)std::tolower((unsigned char)c);
            all.push_back(ActionBitName{b.first, b.second, key});
        }
        return all;
    }();
    return names;
}

const std::string &BitName(uint32_t bit)
{
    for (const ActionBitName &b : ActionBitNames())
        if (b.bit == bit)
            return b.name;
    // Static, so that the reference returned for an unknown bit outlives the call.
    static const std::string none;
    return none;
}

std::string FullActionText(uint32_t word)
{
    std::string text = ActionText(word);
    // No Action is matched as a whole word, before the single bits are tested.
    if (word == ACT_NO_ACTION)
        return text;
    // The bits that ActionText does not name, in its style.
    for (uint32_t bit : {ACT_RETRIEVE, ACT_SPAM_FOLDER, ACT_NO_SPAM_FOLDER})
        if (word & bit)
            text += (text.empty() ? "" : " + ") + BitName(bit);
    return text;
}

uint32_t InertBits(uint32_t word)
{
    // SPAM folder alone comes back as inert; together with Delete the result is 0.
    if (word == ACT_NO_ACTION || (word & ACT_DELETE))
        return 0;
    return word & (ACT_SPAM_FOLDER | ACT_NO_SPAM_FOLDER);
}

std::string WordText(uint32_t word)
{
    return HexWord(word) + " " + FullActionText(word);
}

namespace {

// What ends a check line for an action word, " -> 0xWORD TEXT\n", remembered per thread: the
// word met last is looked at first.
const std::string &CheckLineEnd(uint32_t word)
{
    // A type of its own gives this cache its own PerThread object, apart from other texts kept
    // under the same words.
    struct LineEnds : WordPieces {};
    LineEnds &ends = PerThread<LineEnds>();
    const std::string *end = ends.Find(word);
    if (end)
        return *end;
    std::string note =
        InertBits(word) ? " (no effect without " + BitName(ACT_DELETE) + ")" : std::string();
    return ends.Keep(word, " -> " + WordText(word) + note + "\n");
}

}  // namespace

void AppendSubjectAndWord(std::string &t, uint32_t word, const char *subject)
{
    // Null and empty differ: an empty Subject prints as a pair of quotes.
    if (subject) {
        t += ": \"";
        AppendPrintable(t, subject, std::strlen(subject));
        t += '"';
    } else {
        t += ": (no Subject)";
    }
    t += CheckLineEnd(word);
}

void AppendCheckLine(std::string &t, const std::string &source, uint32_t word, const char *subject)
{
    AppendPrintable(t, source);
    AppendSubjectAndWord(t, word, subject);
}
