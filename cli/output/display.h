// Display texts: fields, conditions and action words as the dialogs show them, and the line that
// `check` prints for a message.
#ifndef RULESIFT_CLI_DISPLAY_H
#define RULESIFT_CLI_DISPLAY_H

#include <cstdint>
#include <string>
#include <vector>

// The dialogs' texts, from the string table the library carries.
std::string FieldText(uint32_t field);
std::string ConditionText(uint32_t condition);
std::string ActionText(uint32_t word);
// ActionText plus the bits that have no display text of their own (Retrieve, SPAM folder, No
// SPAM folder): every bit of the word is named.
std::string FullActionText(uint32_t word);

// The one name of each action bit, used by the text and JSON output, the command line and the
// help: the dialogs' text where they have one (Return, Ignore, ...), else the tool's (Retrieve,
// SPAM folder, No SPAM folder). `key` is the name in lower case with "-" for blanks, as JSON
// names the bit ("return", "spam-folder"). In the order of the bits' values, No Action last.
struct ActionBitName {
    uint32_t bit;
    std::string name;
    std::string key;
};
const std::vector<ActionBitName> &ActionBitNames();

// The name of one bit of ActionBitNames.
const std::string &BitName(uint32_t bit);

// The bits of word that do nothing on their own: SPAM folder and No SPAM folder choose what
// becomes of a deleted message, so without Delete they have no effect. 0 when there are none.
uint32_t InertBits(uint32_t word);

// A word as lines show it: "0x00000018 Show & Save" (HexWord and FullActionText).
std::string WordText(uint32_t word);

// Appends ": ", the Subject in quotes (escaped) or "(no Subject)", and " -> 0xWORD TEXT" with
// its line feed, TEXT followed by "(no effect without Delete)" for a word whose SPAM folder
// choice does nothing: the end of a check line.
void AppendSubjectAndWord(std::string &t, uint32_t word, const char *subject);

// Appends the text line that `check` prints for the message named source to t: the source, the
// Subject (escaped) or "(no Subject)", and " -> 0xWORD TEXT"; subject null when it has none.
void AppendCheckLine(std::string &t, const std::string &source, uint32_t word, const char *subject);

#endif
