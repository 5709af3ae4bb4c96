// Which code page a Subject is in as the rules see it, found in the raw header the way the
// library decodes it, and the Subject shown in UTF-8.
#include "output/codepage.h"

#include "output/text.h"

#include "matching/matching.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The charset name at p (up to "?", a blank or a quote), lower case.
std::string NameAt(const char *p)
{
    std::string name;
    while (*p && *p != '?' && *p != ';' && *p != '"' && *p != '\'' &&
           !std::isspace((unsigned char)*p))
        name += (char)std::tolower((unsigned char)*p++);
    return name;
}

// The raw value of the first field named by pattern ("\nsubject:"), unfolded lines included.
std::string RawField(const char *header, const char *pattern)
{
    const char *at = Text_FindNoCase(header, pattern + 1, nullptr);
    if (at != header)
        at = Text_FindNoCase(header, pattern, nullptr);
    if (!at)
        return "";
    const char *p = std::strchr(at + 1, ':') + 1, *end = p;
    while (*end && !(end[0] == '\n' && end[1] != ' ' && end[1] != '\t'))
        ++end;
    return std::string(p, end);
}

// The code page the library's conversion turns charset into, or charset itself.
std::string Converted(const std::string &charset)
{
    if (charset.compare(0, 6, "koi8-r") == 0)
        return "windows-1251";
    if (charset.compare(0, 10, "iso-8859-2") == 0)
        return "windows-1250";
    return charset;
}

}  // namespace

std::string SubjectCodePage(const char *header)
{
    std::string raw = RawField(header, "\nsubject:");
    size_t word = raw.find("=?");
    if (word != std::string::npos)
        return Converted(NameAt(raw.c_str() + word + 2));
    std::string type = RawField(header, "\ncontent-type:");
    const char *charset = Text_FindNoCase(type.c_str(), "charset=", nullptr);
    if (!charset)
        return "";
    charset += 8;
    if (*charset == '"')
        ++charset;
    return Converted(NameAt(charset));
}

bool OutputIsUtf8()
{
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *name : names) {
        const char *v = std::getenv(name);
        if (v && *v)
            return Text_FindNoCase(v, "utf-8", nullptr) || Text_FindNoCase(v, "utf8", nullptr);
    }
    return false;
}

bool DecodedSubject(const char *header, const std::string &subject, std::string &utf8)
{
    if (IsUtf8(subject.data(), subject.size()))
        return false;
    std::string codePage = SubjectCodePage(header);
    return !codePage.empty() && ToUtf8(subject, codePage, utf8);
}

bool ShownSubject(const char *header, const char *subject, std::string &shown)
{
    static const bool utf8Output = OutputIsUtf8();
    return utf8Output && subject && DecodedSubject(header, subject, shown);
}
