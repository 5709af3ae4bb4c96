/* Encoded words ("=?charset?B|Q?text?=") in header values: finding them, decoding base64 and
 * quoted-printable, and building a value's text with the charset conversions. A pure decoder of
 * one value: it reads that value alone, and the message's charset comes in as a code. Lenient by
 * design: nothing in a value makes decoding fail, and no output grows past its input, so a word
 * is decoded straight into the value's buffer and nothing is allocated. */
#include "internal.h"

#include "base/base.h"

#include <string.h>

/* ---- Charset names ----------------------------------------------------------------------- */

struct CharsetName {
    const char *name;
    size_t length;
    int32_t code;
};

/* In the order they are tried: the first whose bytes begin the text wins. */
static const CharsetName CHARSET_NAMES[] = {
    {"koi8-r", 6, CHARSET_KOI8_R},
    {"windows-1251", 12, CHARSET_WINDOWS_1251},
    {"iso-8859-2", 10, CHARSET_ISO_8859_2},
    {"iso-8859-5", 10, CHARSET_ISO_8859_5},
    {"utf-8", 5, CHARSET_UTF_8},
};

int32_t Mime_CharsetCode(const char *name)
{
    if (!name)
        return CHARSET_NONE;
    for (const CharsetName &known : CHARSET_NAMES)
        if (Text_EqualNoCase(name, known.name, known.length))
            return known.code;
    return CHARSET_OTHER;
}

/* ---- Finding a word ---------------------------------------------------------------------- */

/* The first position in [s, end) where the bytes a and then b stand (both inside), or none. */
static const char *Mime_FindPair(const char *s, const char *end, char a, char b)
{
    while (s < end) {
        const char *at = (const char *)memchr(s, a, (size_t)(end - s));
        if (!at || at + 1 >= end)
            return NULL;
        if (at[1] == b)
            return at;
        s = at + 1;
    }
    return NULL;
}

void Mime_FindEncodedWord(const char *start, uint32_t length, EncodedWord *word)
{
    memset(word, 0, sizeof *word);
    if (!start)
        return;
    const char *end = start + length;
    const char *wordStart = Mime_FindPair(start, end, '=', '?');
    if (!wordStart)
        return;
    word->wordStart = wordStart;
    for (const char *q = wordStart + 2; q < end; ++q) {
        if (*q != '?')
            continue;
        if (q[-1] == '=') { /* an earlier "=?" was stray: the word begins here */
            word->wordStart = wordStart = q - 1;
            continue;
        }
        if (q + 2 < end && q[2] == '?') {
            char letter = q[1];
            word->encoding = (letter == 'B' || letter == 'b')   ? ENCODING_BASE64
                             : (letter == 'Q' || letter == 'q') ? ENCODING_QUOTED
                                                                : 0;
            word->charset = Mime_CharsetCode(wordStart + 2);
            word->textStart = q + 3;
            word->textEnd = Mime_FindPair(q + 3, end, '?', '=');
            return;
        }
    }
}

/* ---- Decoders ---------------------------------------------------------------------------- */

/* The six bits of each base64 byte; "=" and bytes outside the alphabet give 0. */
struct Base64Values {
    unsigned char bits[256];
};

static constexpr Base64Values Base64_MakeValues()
{
    Base64Values table = {};
    for (int c = 0; c < 26; ++c) {
        table.bits['A' + c] = (unsigned char)c;
        table.bits['a' + c] = (unsigned char)(c + 26);
    }
    for (int c = 0; c < 10; ++c)
        table.bits['0' + c] = (unsigned char)(c + 52);
    table.bits[(unsigned char)'+'] = 62;
    table.bits[(unsigned char)'/'] = 63;
    return table;
}

static constexpr Base64Values BASE64_VALUES = Base64_MakeValues();

uint32_t Base64_Decode(const char *text, uint32_t length, char *out, uint32_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    const unsigned char *in = (const unsigned char *)text;
    long quartets = text ? (long)(length / 4) : 0;
    uint32_t pos = 0, breaks = 0, room = outSize - 1;
    uint32_t o = 0;
    for (long done = 0; done < quartets && pos < length && o < room;) {
        if (in[pos] == '\r' || in[pos] == '\n') {
            ++pos;
            if (++breaks % 4 == 0)
                --quartets;
            continue;
        }
        if (length - pos < 4)
            break;
        unsigned bits = 0, pads = 0;
        for (int i = 0; i < 4; ++i) {
            pads += in[pos + i] == '=';
            bits = (bits << 6) | BASE64_VALUES.bits[in[pos + i]];
        }
        /* Bytes of a padded last quartet that do not count are not part of the text. */
        unsigned char bytes[3] = {(unsigned char)(bits >> 16), (unsigned char)(bits >> 8),
                                  (unsigned char)bits};
        for (unsigned i = 0; i < (pads >= 3 ? 0 : 3 - pads) && o < room; ++i)
            out[o++] = (char)bytes[i];
        pos += 4;
        ++done;
    }
    out[o] = '\0';
    return o;
}

static int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

uint32_t QuotedPrintable_Decode(const char *text, uint32_t length, char *out, uint32_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    const unsigned char *in = (const unsigned char *)text;
    uint32_t o = 0, room = outSize - 1;
    uint32_t pos = 0;
    if (!text)
        length = 0;
        /* Each step writes at most three bytes, each within the room. */
#define QP_PUT(c)                                                                                  \
    do {                                                                                           \
        if (o < room)                                                                              \
            out[o++] = (char)(c);                                                                  \
    } while (0)
    while (pos < length && o < room) {
        unsigned char c = in[pos];
        if (c != '=') {
            out[o++] = (char)c;
            ++pos;
            continue;
        }
        uint32_t left = length - pos - 1; /* bytes after the "=" */
        if (left < 2) {                   /* "=" and what remains, as they stand */
            for (uint32_t i = 0; i <= left; ++i)
                QP_PUT(in[pos + i]);
            break;
        }
        unsigned char a = in[pos + 1], b = in[pos + 2];
        if (a == '\r' && b == '\n') {
            pos += 3;
        } else if (HexValue(a) < 0) {
            QP_PUT('=');
            QP_PUT(a);
            pos += 2;
        } else if (HexValue(b) < 0) {
            QP_PUT('=');
            QP_PUT(a);
            QP_PUT(b);
            pos += 3;
        } else {
            QP_PUT(HexValue(a) * 16 + HexValue(b));
            pos += 3;
        }
    }
#undef QP_PUT
    out[o] = '\0';
    return o;
}

/* ---- Building a value -------------------------------------------------------------------- */

/* Writes the first sourceLen bytes of source (fewer at its terminator) at o, converted by
 * charset, within [o, outEnd); returns the new end of the text (its terminator). Writes nothing
 * when there is no room even for a terminator. */
static char *Mime_Append(char *o, char *outEnd, const char *source, size_t sourceLen,
                         int32_t charset)
{
    size_t room = (size_t)(outEnd - o);
    if (room == 0)
        return o;
    size_t limit = sourceLen < room - 1 ? sourceLen : room - 1;
    size_t copied = strnlen(source, limit < 0x7FFFFFFE ? limit : 0x7FFFFFFE);
    if (charset == CHARSET_KOI8_R) {
        Charset_Koi8rToWin1251(o, (int32_t)(copied + 1), source);
    } else if (charset == CHARSET_ISO_8859_2) {
        Charset_Iso88592ToWin1250(o, (int32_t)(copied + 1), source);
    } else {
        memcpy(o, source, copied);
        o[copied] = '\0';
    }
    return o + copied;
}

/* Decodes the text of word at o, within [o, outEnd), converted by the word's charset, up to the
 * decoded text's first zero byte; returns the new end of the text (its terminator). Writes
 * nothing when there is no room even for a terminator. */
static char *Mime_AppendWord(char *o, char *outEnd, const EncodedWord *word, const char *textEnd)
{
    if (o == outEnd)
        return o;
    uint32_t room = (size_t)(outEnd - o) > 0x7FFFFFFF ? 0x7FFFFFFF : (uint32_t)(outEnd - o);
    uint32_t textLen = (uint32_t)(textEnd - word->textStart);
    uint32_t decoded = word->encoding == ENCODING_BASE64
                           ? Base64_Decode(word->textStart, textLen, o, room)
                           : QuotedPrintable_Decode(word->textStart, textLen, o, room);
    size_t kept = strnlen(o, decoded);
    o[kept] = '\0';
    if (word->charset == CHARSET_KOI8_R)
        Charset_Koi8rToWin1251(o, (int32_t)(kept + 1), o);
    else if (word->charset == CHARSET_ISO_8859_2)
        Charset_Iso88592ToWin1250(o, (int32_t)(kept + 1), o);
    return o + kept;
}

/* 1 when [s, e) is nothing but linear white space: spaces, tabs, and line breaks (CR LF or LF)
 * each followed by a space or a tab. */
static int IsLinearWhiteSpace(const char *s, const char *e)
{
    while (s < e) {
        if (*s == ' ' || *s == '\t') {
            ++s;
            continue;
        }
        const char *lf = (*s == '\r' && e - s > 1 && s[1] == '\n') ? s + 1 : s;
        if (*lf != '\n' || e - lf < 2 || (lf[1] != ' ' && lf[1] != '\t'))
            return 0;
        s = lf + 2;
    }
    return 1;
}

/* Trims the blanks at both ends of the terminated text [start, end) in place; returns its new
 * end (the terminator). */
static char *Mime_TrimSegment(char *start, char *end)
{
    char *first = start;
    while (first < end && (*first == ' ' || *first == '\t'))
        ++first;
    while (end > first && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    size_t kept = (size_t)(end - first);
    if (first != start)
        memmove(start, first, kept);
    start[kept] = '\0';
    return start + kept;
}

size_t Mime_DecodeEncodedWords(const char *value, uint32_t length, int32_t charset, char *out,
                               uint32_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    out[0] = '\0';
    if (!value)
        return 0;
    char *o = out, *outEnd = out + outSize;
    const char *s = value, *e = value + length;
    for (;;) {
        EncodedWord word;
        Mime_FindEncodedWord(s, (uint32_t)(e - s), &word);
        if (!word.textStart ||
            (word.encoding != ENCODING_BASE64 && word.encoding != ENCODING_QUOTED))
            return (size_t)(Mime_Append(o, outEnd, s, (size_t)(e - s), charset) - out);
        char *segment = o;
        /* Between two encoded words, linear white space alone vanishes, folds included, so a
         * value folded between its words reads as the same value on one line. */
        if (s == value || !IsLinearWhiteSpace(s, word.wordStart))
            o = Mime_Append(o, outEnd, s, (size_t)(word.wordStart - s), CHARSET_NONE);
        o = Mime_AppendWord(o, outEnd, &word, word.textEnd ? word.textEnd : e);
        if (!word.textEnd)
            return (size_t)(o - out);
        o = Mime_TrimSegment(segment, o);
        s = word.textEnd + 2;
        if (s >= e)
            return (size_t)(o - out);
    }
}
