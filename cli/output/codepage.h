// The code pages of header text: which one a Subject is in as the rules see it, and showing it
// in UTF-8 where the output is UTF-8. Matching is the library's and works on the bytes; this is
// only how they are shown.
#ifndef RULESIFT_CLI_CODEPAGE_H
#define RULESIFT_CLI_CODEPAGE_H

#include <string>

// The code page of the Subject of header (a header block) as the rules see it: where the
// library converts a charset (KOI8-R into Windows-1251, ISO-8859-2 into Windows-1250) the one it
// converts into, else the charset that the field's first encoded word names, else, for 8-bit
// text, the charset of the Content-Type field; "" when none is named.
std::string SubjectCodePage(const char *header);

// The bytes converted from codePage (a charset name) into UTF-8 in utf8; false when the name is
// unknown or the bytes do not convert (the Windows tool converts none: codepage_win32.cpp).
bool ToUtf8(const std::string &bytes, const std::string &codePage, std::string &utf8);

// True when the locale the output is read in (LC_ALL, else LC_CTYPE, else LANG) is UTF-8.
bool OutputIsUtf8();

// A Subject as text output shows it: true with the bytes in UTF-8 in shown when they are not
// UTF-8 already, the output is UTF-8 and the header names their code page; else false, and the
// bytes are shown as they are (text output escapes what is not UTF-8).
bool ShownSubject(const char *header, const char *subject, std::string &shown);

// The Subject in UTF-8 for JSON's "subjectText", when it is not UTF-8 and its code page is
// known: true with the text in utf8.
bool DecodedSubject(const char *header, const std::string &subject, std::string &utf8);

#endif
