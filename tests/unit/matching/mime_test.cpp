// Encoded words and charsets: how a field's text is built from plain text, base64 and
// quoted-printable words and 8-bit bytes, and the two conversion tables (checked against the
// system's iconv where the platform has one).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/base.h"
#include "matching/internal.h"
#include "support.h"

#ifndef _WIN32
#include <iconv.h>
#endif

namespace {

std::string Subject(const std::string &header)
{
    char *value = nullptr;
    if (Header_GetField(header.c_str(), "\nSUBJECT:", &value) != FLT_OK)
        return "<none>";
    std::string out = value;
    Mem_Free(value);
    return out;
}

std::string WithSubject(const std::string &subject, const std::string &extra = "")
{
    return "From: a@b\r\n" + extra + "Subject: " + subject + "\r\nTo: c@d\r\n\r\nbody";
}

struct WordCase {
    const char *subject;
    std::string expected;
};

TEST(MimeDecodeEncodedWords, WorkedExamples)
{
    const WordCase cases[] = {
        {"=?koi8-r?B?8NLJ18XU?=", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"=?ISO-8859-2?q?Dobr=FD_den?=", "Dobr\xFD_den"},
        {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?= x =?utf-8?Q?b?=", "ax b"},
        {"Re: =?utf-8?Q?caf=C3=A9?= ok", "Re: caf\xC3\xA9 ok"},
        {"Price =? 10", "Price =? 10"},
        {"=?x?Z?abc?=", "=?x?Z?abc?="},
        {"=?utf-8?B?QUJD", "ABC"},
        {"=?utf-8?B?"
         "?=",
         ""},
        {"pre =?utf-8?B?"
         "?= post",
         "pre post"},
        {"=?=?utf-8?Q?a?=", "=?a"},     // the first "=?" was stray: it stays as plain text
        {"=?koi8-u?B?8A==?=", "\xF0"},  // koi8-u is not KOI8-R: not converted
        {"=?KOI8-R?B?8A==?=", "\xCF"},
        {"=?iso-8859-2?Q?=A1=B1?=", "\xA5\xB9"},
        {"=?utf-8?Q?x=00y?= z", "x z"},  // the decoded text ends at its first zero byte
    };
    for (const WordCase &c : cases)
        EXPECT_EQ(Subject(WithSubject(c.subject)), c.expected) << c.subject;
}

TEST(MimeDecodeEncodedWords, WhiteSpaceAloneBetweenTwoWordsVanishesFoldsIncluded)
{
    const WordCase cases[] = {
        {"=?UTF-8?B?U3RhcmsgSW5kdXM=?=\r\n =?UTF-8?B?dHJpZXM=?=", "Stark Industries"},
        {"=?UTF-8?B?U3RhcmsgSW5kdXM=?= =?UTF-8?B?dHJpZXM=?=", "Stark Industries"},
        {"=?utf-8?Q?a?=\r\n\t=?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?=\n =?utf-8?Q?b?=", "ab"},  // a fold with a bare LF
        {"=?utf-8?Q?a?= \t\r\n \r\n  =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=\r\n =?utf-8?Q?c?=", "abc"},
        {"=?utf-8?Q?a?=\r\n =?utf-8?B?QUJD", "aABC"},  // the last word has no "?="
        {"=?utf-8?Q?a?=\r\n =?utf-8?Q?_b?=", "a_b"},   // "_" stays "_"
        // Unchanged: plain text between words is trimmed as a segment, text before the first
        // word and after the last is plain text, and a CR without its LF is no fold.
        {"=?utf-8?Q?a?= x =?utf-8?Q?b?=", "ax b"},
        {"=?utf-8?Q?a?=\r\n x\r\n =?utf-8?Q?b?=", "a x b"},
        {"pre\r\n =?utf-8?Q?a?=", "pre a"},
        {"=?utf-8?Q?a?=\r\n tail", "a tail"},
        {"=?utf-8?Q?a?=\r =?utf-8?Q?b?=", "a\r b"},
    };
    for (const WordCase &c : cases)
        EXPECT_EQ(Subject(WithSubject(c.subject)), c.expected) << c.subject;
}

TEST(MimeDecodeEncodedWords, MessageCharsetConvertsOnlyTheRestAfterTheLastWord)
{
    const std::string koi = "Content-Type: text/plain;\r\n charset=\"koi8-r\"\r\n";
    // Raw KOI8-R bytes F0 D2 are Cyrillic Pe, Er: Windows-1251 CF F0.
    EXPECT_EQ(Subject(WithSubject("\xF0\xD2", koi)), "\xCF\xF0");
    EXPECT_EQ(Subject(WithSubject("\xF0 =?utf-8?Q?x?= \xF0", koi)), "\xF0 x \xCF");
    EXPECT_EQ(Subject(WithSubject("\xF0\xD2")), "\xF0\xD2");  // no Content-Type: unchanged
    EXPECT_EQ(Subject(WithSubject("\xA1", "Content-Type: text/plain; CHARSET=ISO-8859-2\r\n")),
              "\xA5");
}

TEST(MimeContentCharset, Cases)
{
    const struct {
        const char *header;
        int32_t code;
    } cases[] = {
        {"X: 1\r\nContent-Type: text/plain; charset=utf-8\r\n", CHARSET_UTF_8},
        {"X: 1\r\ncontent-type: text/plain;\r\n\tcharset=\"Windows-1251\"\r\n",
         CHARSET_WINDOWS_1251},
        {"X: 1\r\nContent-Type: text/plain\r\n", CHARSET_NONE},
        {"X: 1\r\nContent-Type: text/plain\r\nX-Charset: charset=utf-8\r\n", CHARSET_NONE},
        {"X: 1\r\n\r\nContent-Type: text/plain; charset=utf-8\r\n", CHARSET_NONE},
        {"X: 1\r\nContent-Type: a; charset=big5\r\n", CHARSET_OTHER},
        {"Content-Type: text/plain; charset=koi8-r\r\nX: 1\r\n", CHARSET_KOI8_R},  // first line
    };
    for (const auto &c : cases)
        EXPECT_EQ(Header_ContentCharset(c.header), c.code) << c.header;
}

TEST(MimeCharsetCode, PrefixOfKnownNames)
{
    const struct {
        const char *name;
        int32_t code;
    } cases[] = {
        {"koi8-r?B?", CHARSET_KOI8_R},
        {"KOI8-R", CHARSET_KOI8_R},
        {"koi8-ru", CHARSET_KOI8_R},
        {"koi8-u", CHARSET_OTHER},
        {"windows-1251\"", CHARSET_WINDOWS_1251},
        {"ISO-8859-2;", CHARSET_ISO_8859_2},
        {"iso-8859-5", CHARSET_ISO_8859_5},
        {"UTF-8", CHARSET_UTF_8},
        {"utf-", CHARSET_OTHER},
        {"", CHARSET_OTHER},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Mime_CharsetCode(c.name), c.code) << c.name;
    EXPECT_EQ(Mime_CharsetCode(nullptr), CHARSET_NONE);
}

TEST(MimeFindEncodedWord, Parts)
{
    const char *v = "x =?utf-8?q?abc?= y";
    EncodedWord w;
    Mime_FindEncodedWord(v, (uint32_t)strlen(v), &w);
    EXPECT_EQ(w.wordStart, v + 2);
    EXPECT_EQ(w.encoding, ENCODING_QUOTED);
    EXPECT_EQ(w.charset, CHARSET_UTF_8);
    EXPECT_EQ(w.textStart, v + 12);
    EXPECT_EQ(w.textEnd, v + 15);
    // The letter's closing "?" must lie inside the stretch.
    Mime_FindEncodedWord(v, 11, &w);
    EXPECT_EQ(w.wordStart, v + 2);
    EXPECT_EQ(w.textStart, nullptr);
    Mime_FindEncodedWord("plain", 5, &w);
    EXPECT_EQ(w.wordStart, nullptr);
}

// The decoded text, up to its first zero byte; every smaller buffer must get its first bytes,
// terminated, and nothing written past it.
std::string Decode(uint32_t (*decoder)(const char *, uint32_t, char *, uint32_t),
                   const std::string &in)
{
    std::string whole(in.size() + 1, 'z');
    uint32_t n = decoder(in.data(), (uint32_t)in.size(), &whole[0], (uint32_t)whole.size());
    EXPECT_EQ(whole[n], '\0') << in;
    whole.resize(n);
    for (uint32_t size = 1; size <= n; ++size) {
        std::string cut(size + 4, 'z');
        uint32_t m = decoder(in.data(), (uint32_t)in.size(), &cut[0], size);
        EXPECT_EQ(m, size - 1) << in << " into " << size;
        EXPECT_EQ(cut.substr(0, m), whole.substr(0, m)) << in << " into " << size;
        EXPECT_EQ(cut.substr(size), "zzzz") << in << " into " << size;
    }
    return whole.c_str();
}

TEST(Base64Decode, Cases)
{
    const struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"QQ==", "A"},
        {"QUJDRA", "ABC"},
        {"AAAA", ""},
        {"", ""},
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"QQ==QUI=", "AAB"},  // decoding goes on
        {"QUJD\r\nREVG", "ABCDEF"},
        {"QU*D", "A@\x03"},  // '*' counts as 0
        {"QR==", "A"},       // the bits of a pad position never leak into the text
        {"QUJ=\r\n\r\n", "AB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(Base64_Decode, c.in), c.out) << c.in;
    char out[4] = "zzz";
    EXPECT_EQ(Base64_Decode(nullptr, 4, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(QuotedPrintableDecode, Cases)
{
    const struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"a=ZZb", "a=ZZb"}, {"=4Z", "=4Z"}, {"x=", "x="},      {"=4", "=4"},
        {"=41=4a", "AJ"},   {"a_b", "a_b"}, {"a=\r\nb", "ab"}, {"=4=41", "=4=41"},
        {"=\rX", "=\rX"},   {"a=00b", "a"}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Decode(QuotedPrintable_Decode, c.in), c.out) << c.in;
    char out[4] = "zzz";
    EXPECT_EQ(QuotedPrintable_Decode(nullptr, 3, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(Charset, ConversionsKeepTheBoundsAndTheLowHalf)
{
    char buf[8];
    memset(buf, 'z', sizeof buf);
    EXPECT_STREQ(Charset_Koi8rToWin1251(buf, 3, "a\xC1\xC2\xC3"), "a\xE0");
    EXPECT_EQ(buf[3], 'z');
    EXPECT_STREQ(Charset_Iso88592ToWin1250(buf, 8, "A\x9F\xA9\xC8"), "A\x9F\x8A\xC8");
    EXPECT_STREQ(Charset_Koi8rToWin1251(buf, 8, nullptr), "");
    EXPECT_EQ(Charset_Koi8rToWin1251(nullptr, 8, "a"), nullptr);
    EXPECT_EQ(KOI8R_TO_WIN1251[0xBF - 0x80], 0xB9);
}

TEST(MimeDecodeEncodedWords, NeverWritesPastASmallBuffer)
{
    const char *header = "X: 1\r\nSubject: ab =?utf-8?Q?cd?= ef\r\n";
    const char *value = strstr(header, "ab");
    uint32_t len = (uint32_t)(strstr(value, "\r\n") - value);
    for (uint32_t size = 1; size <= len + 1; ++size) {
        std::string buf(len + 8, 'z');
        size_t got = Mime_DecodeEncodedWords(value, len, CHARSET_NONE, &buf[0], size);
        EXPECT_EQ(got, strlen(buf.c_str()));
        EXPECT_LT(got, (size_t)size);
        EXPECT_EQ(buf.find_first_not_of('z', size), std::string::npos) << size;
    }
}

#ifndef _WIN32
// The table's byte for every byte whose character the other code page also has must be that
// character's code there (iconv of the system's C library as the published tables).
int IconvByte(const char *from, const char *to, unsigned char byte)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return -2;
    char in[1] = {(char)byte}, out[8];
    char *ip = in, *op = out;
    size_t il = 1, ol = sizeof out;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return (rc == (size_t)-1 || op - out != 1) ? -1 : (unsigned char)out[0];
}

TEST(Charset, TablesAgreeWithTheSystemCodePages)
{
    ASSERT_NE(IconvByte("KOI8-R", "CP1251", 0xC1), -2) << "iconv lacks the code pages";
    int koiChecked = 0, isoChecked = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
        char src[2] = {(char)b, 0}, dst[2];
        int expect = IconvByte("KOI8-R", "CP1251", (unsigned char)b);
        // 0xBF (copyright sign) maps to 0xB9 by design, not to Windows-1251's sign 0xA9.
        if (expect >= 0 && b != 0xBF) {
            Charset_Koi8rToWin1251(dst, 2, src);
            EXPECT_EQ((unsigned char)dst[0], expect) << "KOI8-R byte " << std::hex << b;
            ++koiChecked;
        }
        expect = IconvByte("ISO-8859-2", "CP1250", (unsigned char)b);
        if (expect >= 0) {
            Charset_Iso88592ToWin1250(dst, 2, src);
            EXPECT_EQ((unsigned char)dst[0], expect) << "ISO-8859-2 byte " << std::hex << b;
            ++isoChecked;
        }
    }
    EXPECT_GE(koiChecked, 64 + 2 + 3);  // the letters, Io and the three signs at least
    EXPECT_GE(isoChecked, 96);          // 0xA0-0xFF all exist in Windows-1250
}
#endif

}  // namespace
