// Mailbox names as users write them: percent-encoded in a URL, UTF-8 in the configuration, and
// in the modified UTF-7 that IMAP servers take (RFC 3501, 5.1.3).
#include "mail/account.h"

#include <cstdint>

namespace {

// The code points of a UTF-8 text, false when it is not valid UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
bool CodePoints(const std::string &text, std::vector<uint32_t> &out)
{
    // The step at the end of the body moves i past a whole sequence, so c is a lead byte here; a
    // stray continuation byte (0x80 to 0xBF) matches no pattern and is refused.
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        int more = c < 0x80             ? 0
                   : (c & 0xe0) == 0xc0 ? 1
                   : (c & 0xf0) == 0xe0 ? 2
                   : (c & 0xf8) == 0xf0 ? 3
                                        : -1;
        // The subtraction cannot wrap, since i < size(); it gives the bytes left after the lead,
        // so a sequence cut off by the end is refused before it is read.
        if (more < 0 || (size_t)more > text.size() - 1 - i)
            return false;
        // The shifted mask keeps the lead's payload: 0x1f, 0x0f or 0x07. E2 82 AC gives 0x02, then
        // 0x82, then 0x20AC.
        uint32_t cp = more == 0 ? c : c & (0x3f >> more);
        for (int k = 1; k <= more; ++k) {
            unsigned char d = (unsigned char)text[i + (size_t)k];
            if ((d & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3f);
        }
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        out.push_back(cp);
        i += (size_t)more + 1;
    }
    return true;
}

}  // namespace

// Invalid UTF-8 leaves out untouched. "Entwürfe" becomes "Entw&APw-rfe".
bool ImapMailboxName(const std::string &name, std::string &out)
{
    std::vector<uint32_t> cps;
    if (!CodePoints(name, cps))
        return false;
    // The last character is a comma where plain Base64 has a slash, which servers often use
    // between folder names.
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    out.clear();
    for (size_t i = 0; i < cps.size();) {
        if (cps[i] >= 0x20 && cps[i] <= 0x7e) {
            out += (char)cps[i];
            // As & opens an encoded run, a literal one is written "&-".
            if (cps[i] == '&')
                out += '-';
            ++i;
            continue;
        }
        // A run of other characters: UTF-16 (big-endian) in modified Base64 between & and -.
        std::string units;
        for (; i < cps.size() && !(cps[i] >= 0x20 && cps[i] <= 0x7e); ++i) {
            uint32_t cp = cps[i];
            // Past 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and DE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                uint32_t high = 0xd800 + (cp >> 10), low = 0xdc00 + (cp & 0x3ff);
                units += (char)(high >> 8);
                units += (char)(high & 0xff);
                units += (char)(low >> 8);
                units += (char)(low & 0xff);
            } else {
                units += (char)(cp >> 8);
                units += (char)(cp & 0xff);
            }
        }
        out += '&';
        // Only the lowest held bits still count; older ones shift out harmlessly.
        uint32_t bits = 0;
        int held = 0;
        for (unsigned char byte : units) {
            bits = bits << 8 | byte;
            held += 8;
            while (held >= 6) {
                held -= 6;
                out += b64[(bits >> held) & 0x3f];
            }
        }
        // Zero bits fill the last character, without "=" padding: 00 FC leaves four bits, 1100,
        // written as 110000, "w".
        if (held > 0)
            out += b64[(bits << (6 - held)) & 0x3f];
        out += '-';
    }
    return true;
}

// out is cleared before text is read, so they must be different strings. On false it holds the
// part decoded so far.
bool PercentDecoded(const std::string &text, std::string &out)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end fails.
        int a = i + 2 < text.size() ? hex(text[i + 1]) : -1, b = a < 0 ? -1 : hex(text[i + 2]);
        if (b < 0)
            return false;
        out += (char)(a << 4 | b);
        i += 2;
    }
    return true;
}
