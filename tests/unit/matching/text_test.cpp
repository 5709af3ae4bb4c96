// The text helpers: the case-blind bounded search (against a plain reference on random inputs,
// so the vector scan can never drift from trying every position), trimming and bounded copy.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matching/internal.h"

namespace {

// Tries every position in order, exactly as the search is defined.
const char *ReferenceFind(const char *text, const char *pattern, const char *end)
{
    if (!text || !pattern || !*pattern)
        return nullptr;
    size_t len = strlen(pattern);
    if (!end)
        end = text + strlen(text);
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    for (const char *p = text; p + len <= end; ++p) {
        size_t i = 0;
        while (i < len && fold((unsigned char)p[i]) == fold((unsigned char)pattern[i]))
            ++i;
        if (i == len)
            return p;
    }
    return nullptr;
}

struct FindCase {
    const char *text;
    const char *pattern;
    int endOffset;  // -1: no end given
    int expected;   // offset of the match, -1: none
};

TEST(TextFindNoCase, Table)
{
    const FindCase cases[] = {
        {"Hello World", "WORLD", -1, 6},
        {"Hello World", "o w", -1, 4},
        {"abc", "", -1, -1},  // empty pattern finds nothing
        {"abc", "abcd", -1, -1},
        {"abcabc", "abc", 2, -1},  // the end leaves less room than the pattern
        {"abcabc", "abc", 3, 0},
        {"xxabc", "ABC", 5, 2},
        {"xxabc", "ABC", 4, -1},  // a match may not reach past the end
        {"[{@`", "{", -1, 1},     // only letters fold: '[' is not '{'
        {"@`", "`", -1, 1},
        {"\xC1\xE1", "\xE1", -1, 1},  // bytes from 0x80 compare exactly
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "AAB", -1, 33},
        {"Subject: x", "\nSUBJECT:", -1, -1},
    };
    for (const FindCase &c : cases) {
        const char *end = c.endOffset < 0 ? nullptr : c.text + c.endOffset;
        const char *got = Text_FindNoCase(c.text, c.pattern, end);
        EXPECT_EQ(got ? got - c.text : -1, c.expected) << c.text << " / " << c.pattern;
    }
    EXPECT_EQ(Text_FindNoCase(nullptr, "a", nullptr), nullptr);
    EXPECT_EQ(Text_FindNoCase("a", nullptr, nullptr), nullptr);
    const char *t = "abc";
    EXPECT_EQ(Text_FindNoCase(t + 2, "c", t + 1), nullptr);  // end before the text
}

TEST(TextFindNoCase, AgreesWithReferenceOnRandomInputs)
{
    // A small alphabet makes near-misses frequent: both cases, a non-letter pair that differs
    // by 0x20, a byte above 0x7F and the pattern's delimiters.
    const char alphabet[] = "aAbB[{ \r\n\xE1\xC1";
    std::mt19937 rng(12345);
    auto pick = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = pick(rng() % 80);
        std::string pattern = pick(1 + rng() % 5);
        // Sometimes plant the pattern, with its case flipped, to get matches at every offset.
        if (round % 3 == 0 && text.size() >= pattern.size()) {
            size_t at = rng() % (text.size() - pattern.size() + 1);
            for (size_t i = 0; i < pattern.size(); ++i) {
                char c = pattern[i];
                text[at + i] = (c >= 'a' && c <= 'z') ? c - 32 : c;
            }
        }
        const char *base = text.c_str();
        const char *end = (round % 2) ? nullptr : base + rng() % (text.size() + 1);
        ASSERT_EQ(Text_FindNoCase(base, pattern.c_str(), end),
                  ReferenceFind(base, pattern.c_str(), end))
            << "text '" << text << "' pattern '" << pattern << "'";
        // Two patterns: the first position where either matches, the first at a tie.
        std::string second = pick(1 + rng() % 5);
        const char *a = ReferenceFind(base, pattern.c_str(), end);
        const char *b = ReferenceFind(base, second.c_str(), end);
        int expectedWhich = a && (!b || a <= b) ? 0 : 1, which = -1;
        const char *got = Text_FindEitherNoCase(base, pattern.c_str(), second.c_str(), end, &which);
        ASSERT_EQ(got, expectedWhich == 0 ? a : b)
            << "text '" << text << "' patterns '" << pattern << "', '" << second << "'";
        if (got)
            ASSERT_EQ(which, expectedWhich);
    }
}

TEST(TextFindNoCase, MatchesAnywhereInLongTexts)
{
    // Long texts are searched a stretch at a time: a match may straddle any boundary, and a
    // pattern whose first bytes recur just before it must not hide it.
    const size_t stretch = TEXT_SCAN_WINDOW;
    for (size_t at = stretch - 40; at <= stretch + 40; ++at) {
        for (const char *pattern : {"Received: from nowhere", "\nTO:", "x"}) {
            std::string text(2 * stretch + 100, 'R');
            text.replace(at, strlen(pattern), pattern);
            if (text[at] >= 'A' && text[at] <= 'Z')
                text[at] = (char)(text[at] + 32);  // case ignored at the first byte too
            const char *base = text.c_str();
            ASSERT_EQ(Text_FindNoCase(base, pattern, nullptr),
                      ReferenceFind(base, pattern, nullptr))
                << pattern << " at " << at;
            ASSERT_EQ(Text_FindNoCase(base, pattern, nullptr) - base, (long)at);
            text.resize(at + strlen(pattern) - 1);  // the text ends one byte short of it
            ASSERT_EQ(Text_FindNoCase(text.c_str(), pattern, nullptr), nullptr) << at;
        }
        // Two patterns, the earlier one wins wherever the stretches end.
        std::string text(2 * stretch + 100, 'a');
        text.replace(at, 4, "\r\n\r\n");
        text.replace(at + 7, 4, "\nTO:");
        int which = -1;
        const char *got = Text_FindEitherNoCase(text.c_str(), "\r\n\r\n", "\nto:", nullptr, &which);
        ASSERT_EQ(got - text.c_str(), (long)at);
        ASSERT_EQ(which, 0);
        text.replace(at, 4, "aaaa");
        got = Text_FindEitherNoCase(text.c_str(), "\r\n\r\n", "\nto:", nullptr, &which);
        ASSERT_EQ(got - text.c_str(), (long)at + 7);
        ASSERT_EQ(which, 1);
        // A longer pattern that begins first wins over a shorter one inside it, also when only
        // the shorter one fits before a stretch ends.
        text.replace(at, 3, "abc");
        got = Text_FindEitherNoCase(text.c_str(), "b", "ABC", nullptr, &which);
        ASSERT_EQ(got - text.c_str(), (long)at) << at;
        ASSERT_EQ(which, 1) << at;
    }
}

TEST(LineScan, AgreesWithReferenceOnRandomInputs)
{
    // Line feeds before the letters in both cases, before CR, blanks, other letters and bytes;
    // looking for the names' letters, or for any line that is no continuation line.
    const char alphabet[] = "\n\n\rtTfFsScCxX4\x14\x80 \t";
    std::mt19937 rng(2024);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (size_t i = 0, n = rng() % 200; i < n; ++i)
            text += alphabet[rng() % (sizeof alphabet - 1)];
        int anyLine = round & 1;
        std::vector<size_t> expected;
        for (size_t p = 0; p + 1 < text.size(); ++p) {
            char next = text[p + 1];
            bool starts = anyLine ? next != ' ' && next != '\t'
                                  : next == '\r' || strchr("tTfFsScC", next) != nullptr;
            if (text[p] == '\n' && starts)
                expected.push_back(p);
        }
        // The text and its terminator alone: nothing after them may be read.
        std::vector<char> bytes(text.begin(), text.end());
        bytes.push_back('\0');
        LineScan scan;
        LineScan_Init(&scan, bytes.data());
        std::vector<size_t> got;
        for (size_t p = 0; (p = LineScan_Next(&scan, p, "tfsc", anyLine)) != LINESCAN_NONE; ++p)
            got.push_back(p);
        ASSERT_EQ(got, expected) << "text '" << text << "' any " << anyLine;
        if (scan.ended)
            ASSERT_EQ(scan.known, text.size());
    }
}

// The word-at-a-time scan that the targets without SSE2 use, run here on every target: each text
// lies in a buffer of exactly its size (no terminator), so a read past it is a sanitizer finding.
TEST(WordScan, AgreesWithReferenceOnRandomInputs)
{
    // Besides the search's alphabet: bytes one above a wanted one ("c" for "b", 0x0B for a line
    // feed, "!" for a space), which a word test with a borrow between bytes would take for it.
    const char alphabet[] = "aAbBcC[{ !\r\n\n\x0B\t\xE1\xC1";
    std::mt19937 rng(777);
    auto pick = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        return s;
    };
    auto needle = [](const std::string &p) {
        const unsigned char *b = (const unsigned char *)p.data();
        return Needle{b, p.size(), TEXT_FOLD[b[0]], TEXT_FOLD[b[p.size() - 1]]};
    };
    for (int round = 0; round < 20000; ++round) {
        // Patterns longer than a word too, and texts shorter than a word and a pattern.
        std::string text = pick(rng() % 90),
                    patterns[2] = {pick(1 + rng() % 12), pick(1 + rng() % 12)};
        if (round % 3 == 0 && text.size() >= patterns[round & 1].size()) {
            const std::string &p = patterns[round & 1];
            size_t at = rng() % (text.size() - p.size() + 1);
            for (size_t i = 0; i < p.size(); ++i)
                text[at + i] = (p[i] >= 'a' && p[i] <= 'z') ? p[i] - 32 : p[i];
        }
        std::vector<unsigned char> bytes(text.begin(), text.end());
        const unsigned char *t = bytes.data();
        std::string terminated = text;  // the reference needs the terminator
        const char *base = terminated.c_str(), *end = base + text.size();
        Needle needles[2] = {needle(patterns[0]), needle(patterns[1])};
        const char *a = ReferenceFind(base, patterns[0].c_str(), end);
        const char *b = ReferenceFind(base, patterns[1].c_str(), end);
        int which = -1;
        const unsigned char *got = WordScan_Find(t, bytes.size(), needles, 1, &which);
        ASSERT_EQ(got ? got - t : -1, a ? a - base : -1)
            << "'" << text << "' / '" << patterns[0] << "'";
        got = WordScan_Find(t, bytes.size(), needles, 2, &which);
        int expectedWhich = a && (!b || a <= b) ? 0 : 1;
        const char *expected = expectedWhich == 0 ? a : b;
        ASSERT_EQ(got ? got - t : -1, expected ? expected - base : -1)
            << "'" << text << "' / '" << patterns[0] << "', '" << patterns[1] << "'";
        if (got)
            ASSERT_EQ(which, expectedWhich);

        // Line starts from every position, before the letters, CR, blanks and other bytes.
        const int anyLine = round & 1;
        const char *letters = "bbbb";  // 'a' is a letter it does not look for
        for (size_t from = 0; from <= bytes.size(); from += 1 + rng() % 4) {
            size_t want = bytes.size();
            for (size_t p = from; p + 1 < bytes.size(); ++p) {
                unsigned char next = t[p + 1];
                bool starts = anyLine ? next != ' ' && next != '\t'
                                      : next == '\r' || next == 'b' || next == 'B';
                if (t[p] == '\n' && starts) {
                    want = p;
                    break;
                }
            }
            ASSERT_EQ(WordScan_NextLineStart(t, from, bytes.size(), (const unsigned char *)letters,
                                             anyLine),
                      want)
                << "'" << text << "' from " << from << " any " << anyLine;
        }
    }
}

TEST(TextTrim, Cases)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {" a b\t", "a b"},
        {" \t \t", ""},
        {"", ""},
        {"x", "x"},
        {"\r\n x \r\n", "\r\n x \r\n"},  // CR and LF are never trimmed
        {"\t\tab", "ab"},
        {"ab  ", "ab"},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        EXPECT_EQ(Text_Trim(&buf[0]), &buf[0]);
        EXPECT_STREQ(buf.c_str(), c.out) << "'" << c.in << "'";
    }
    EXPECT_EQ(Text_Trim(nullptr), nullptr);
}

TEST(TextIsBlank, Cases)
{
    EXPECT_TRUE(Text_IsBlank(""));
    EXPECT_TRUE(Text_IsBlank(" \t "));
    EXPECT_TRUE(Text_IsBlank(nullptr));
    EXPECT_FALSE(Text_IsBlank(" x "));
    EXPECT_FALSE(Text_IsBlank("\r\n"));
}

TEST(TextCopyBounded, Cases)
{
    char buf[16];
    memset(buf, 'z', sizeof buf);
    EXPECT_STREQ(Text_CopyBounded(buf, "abcdef", 4), "abc");
    EXPECT_EQ(buf[4], 'z');  // nothing written past the bound
    EXPECT_STREQ(Text_CopyBounded(buf, "abcdef", 1), "");
    EXPECT_STREQ(Text_CopyBounded(buf, "ab", 10), "ab");
    EXPECT_STREQ(Text_CopyBounded(buf, "abcdef", 0), "abcdef");  // no bound
    EXPECT_STREQ(Text_CopyBounded(buf, "abcdef", -5), "abcdef");
    EXPECT_STREQ(Text_CopyBounded(buf, nullptr, 10), "");
    EXPECT_EQ(Text_CopyBounded(nullptr, "abc", 10), nullptr);
}

}  // namespace
