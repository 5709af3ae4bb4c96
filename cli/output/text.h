// Safe output of text that comes from messages and lists: header values are the internet's
// bytes, so nothing is printed raw to a terminal and JSON stays valid whatever the bytes are.
#ifndef RULESIFT_CLI_TEXT_H
#define RULESIFT_CLI_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Appends text for a terminal: well-formed UTF-8 and printable ASCII as they are; control bytes
// (C0, DEL, C1) and bytes that are not well-formed UTF-8 as \xNN escapes, so a header cannot
// move the cursor or change the terminal.
void AppendPrintable(std::string &out, const char *text, size_t length);
inline void AppendPrintable(std::string &out, const std::string &text)
{
    AppendPrintable(out, text.data(), text.size());
}

// Appends a JSON string literal (quotes included). Well-formed UTF-8 is kept, control characters
// (C0, DEL, C1) are escaped as themselves; every byte that is not part of well-formed UTF-8
// becomes the lone surrogate \udcNN (NN its value, as Python's "surrogateescape" reads it), which
// no valid character escapes to, so the bytes round-trip and never pass for valid text.
void AppendJsonString(std::string &out, const char *text, size_t length);
inline void AppendJsonString(std::string &out, const std::string &text)
{
    AppendJsonString(out, text.data(), text.size());
}

// True when the bytes are well-formed UTF-8 (plain ASCII is).
bool IsUtf8(const char *text, size_t length);

// Prints one problem line on standard error: standard output is flushed first, so that the line
// comes after the output it concerns; then "rulesift: " and the text, escaped as AppendPrintable
// escapes it (names from the file system and header values may hold any byte).
void PrintProblem(const std::string &text);

// "0x%08x".
std::string HexWord(uint32_t word);

#endif
