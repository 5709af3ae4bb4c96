// Escaping of message and list text for terminals and JSON.
#include "output/text.h"

#include <cstdio>
#include <cstring>

// Length of the well-formed UTF-8 sequence at p (2 to 4 bytes), or 0 when the bytes there are
// not one. Overlong forms, surrogates and code points above U+10FFFF are not well-formed.
static size_t Utf8Sequence(const unsigned char *p, size_t left, uint32_t *codePoint)
{
    unsigned char c = p[0];
    size_t n;
    uint32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else
        return 0;
    if (left < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return n;
}

// Appends prefix and value in lower-case hexadecimal, zero-padded to digits places.
static void AppendHexEscape(std::string &out, const char *prefix, unsigned value, int digits)
{
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int i = digits - 1; i >= 0; --i)
        out += hex[(value >> (4 * i)) & 0xF];
}

// True when the eight bytes of w are all printable ASCII (0x20 to 0x7E): no byte is below 0x20
// (the borrow test), and none is 0x7F or above (adding 1 sets or carries into the top bit).
static bool AllPrintable8(uint64_t w)
{
    const uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    uint64_t below = (w - ones * 0x20) & ~w & tops;
    uint64_t above = ((w + ones) | w) & tops;
    return (below | above) == 0;
}

bool IsUtf8(const char *text, size_t length)
{
    const unsigned char *p = (const unsigned char *)text;
    uint32_t cp;
    for (size_t i = 0; i < length;) {
        size_t n = p[i] >= 0x80 ? Utf8Sequence(p + i, length - i, &cp) : 1;
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void AppendPrintable(std::string &out, const char *text, size_t length)
{
    const unsigned char *p = (const unsigned char *)text;
    size_t i = 0;
    while (i < length) {
        size_t run = i;
        for (uint64_t w; run + 8 <= length; run += 8) {  // printable text eight bytes a step
            std::memcpy(&w, p + run, 8);
            if (!AllPrintable8(w))
                break;
        }
        while (run < length && p[run] >= 0x20 && p[run] < 0x7F)
            ++run;
        if (run > i) {
            out.append(text + i, run - i);
            i = run;
            continue;
        }
        unsigned char c = p[i];
        uint32_t cp = 0;
        size_t n = c >= 0x80 ? Utf8Sequence(p + i, length - i, &cp) : 0;
        if (n && !(cp >= 0x80 && cp < 0xA0)) {
            out.append(text + i, n);
            i += n;
            continue;
        }
        AppendHexEscape(out, "\\x", c, 2);
        ++i;
    }
}

void AppendJsonString(std::string &out, const char *text, size_t length)
{
    const unsigned char *p = (const unsigned char *)text;
    out += '"';
    size_t i = 0;
    while (i < length) {
        size_t run = i;  // ASCII that stands as it is, appended at once
        while (run < length && p[run] >= 0x20 && p[run] < 0x7F && p[run] != '"' && p[run] != '\\')
            ++run;
        if (run > i) {
            out.append(text + i, run - i);
            i = run;
            continue;
        }
        unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            ++i;
        } else if (c < 0x80) {  // C0 controls and DEL
            AppendHexEscape(out, "\\u", c, 4);
            ++i;
        } else {
            uint32_t cp = 0;
            size_t n = Utf8Sequence(p + i, length - i, &cp);
            if (n && cp >= 0xA0) {
                out.append(text + i, n);
                i += n;
            } else if (n) {
                AppendHexEscape(out, "\\u", cp, 4);  // C1 controls, escaped as themselves
                i += n;
            } else {
                AppendHexEscape(out, "\\udc", c, 2);  // no valid text holds a lone surrogate
                ++i;
            }
        }
    }
    out += '"';
}

void PrintProblem(const std::string &text)
{
    std::fflush(stdout);
    std::string line = "rulesift: ";
    AppendPrintable(line, text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

std::string HexWord(uint32_t word)
{
    static const char digits[] = "0123456789abcdef";
    char buf[10] = {'0', 'x'};
    for (int i = 0; i < 8; ++i)
        buf[2 + i] = digits[(word >> (28 - 4 * i)) & 0xF];
    return std::string(buf, 10);
}
