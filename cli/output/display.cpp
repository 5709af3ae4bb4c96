// Display texts of fields, conditions and action words: the dialogs' own texts, from the string
// table the library carries.
#include "output/display.h"

#include "output/per_thread.h"
#include "output/text.h"

#include "dialogs/dialogs.h"

#include <cstring>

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

const char kRetrieveText[] = "Retrieve";
const char kSpamFolderText[] = "SPAM folder";
const char kNoSpamFolderText[] = "No SPAM folder";

std::string FullActionText(uint32_t word)
{
    std::string text = ActionText(word);
    if (word == ACT_NO_ACTION)
        return text;
    const struct {
        uint32_t bit;
        const char *name;
    } more[] = {{ACT_RETRIEVE, kRetrieveText},
                {ACT_SPAM_FOLDER, kSpamFolderText},
                {ACT_NO_SPAM_FOLDER, kNoSpamFolderText}};
    for (const auto &m : more)
        if (word & m.bit)
            text += std::string(text.empty() ? "" : " + ") + m.name;
    return text;
}

namespace {

// What ends a check line for an action word, " -> 0xWORD TEXT\n", remembered per thread: the
// word met last is looked at first.
const std::string &CheckLineEnd(uint32_t word)
{
    struct LineEnds : WordPieces {};
    LineEnds &ends = PerThread<LineEnds>();
    const std::string *end = ends.Find(word);
    return end ? *end : ends.Keep(word, " -> " + HexWord(word) + " " + FullActionText(word) + "\n");
}

}  // namespace

void AppendSubjectAndWord(std::string &t, uint32_t word, const char *subject)
{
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
