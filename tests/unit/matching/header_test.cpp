// Header fields: locating a field in the header block, measuring it over continuation lines,
// and the trimmed, unfolded value (checked against the step-by-step unfolding on random input).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/base.h"
#include "matching/internal.h"
#include "support.h"

namespace {

// The value Header_GetField gives, or "<none>" with the result code when it gives none.
std::string Field(const std::string &header, const char *pattern)
{
    char *value = nullptr;
    uint32_t rc = Header_GetField(header.c_str(), pattern, &value);
    if (rc != FLT_OK) {
        EXPECT_EQ(value, nullptr);
        return "<none " + std::to_string(rc) + ">";
    }
    std::string out = value;
    Mem_Free(value);
    return out;
}

const std::string NOTFOUND = "<none " + std::to_string(FLT_ERR_NOTFOUND) + ">";

struct FieldCase {
    const char *name;
    const char *header;
    const char *pattern;
    std::string expected;
};

TEST(HeaderGetField, Table)
{
    const FieldCase cases[] = {
        {"first line: no LF before it", "Subject: a\r\nTo: b\r\n", "\nSUBJECT:", "a"},
        {"first line: next field", "Subject: a\r\nTo: b\r\n", "\nTO:", "b"},
        {"first line: case ignored", "fROM: x@y\r\n\r\n", "\nFROM:", "x@y"},
        {"first line: folded", "Subject: a\r\n b\r\nX: 1\r\n", "\nSUBJECT:", "a b"},
        {"first line: first of two wins", "Subject: one\r\nSubject: two\r\n", "\nSUBJECT:", "one"},
        {"first line: the name alone", "Subject:", "\nSUBJECT:", ""},
        {"first line: space before colon", "Subject : x\r\n", "\nSUBJECT:", NOTFOUND},
        {"first line: longer name", "X-Subject: x\r\n", "\nSUBJECT:", NOTFOUND},
        {"first line: after a bare LF", "\nSubject: a\n", "\nSUBJECT:", "a"},
        {"first line: the block is empty", "\r\n\r\nSubject: a\r\n", "\nSUBJECT:", NOTFOUND},
        {"after the block end", "X: 1\r\n\r\nSubject: body\r\n", "\nSUBJECT:", NOTFOUND},
        {"first of two wins", "X: 1\r\nSubject: one\r\nSubject: two\r\n", "\nSUBJECT:", "one"},
        {"name case ignored", "X: 1\nsubject: low\n", "\nSUBJECT:", "low"},
        {"space before colon", "X: 1\r\nSubject : x\r\n", "\nSUBJECT:", NOTFOUND},
        {"nothing after colon", "X: 1\r\nSubject:\r\nTo: a\r\n", "\nSUBJECT:", ""},
        {"last line without end", "X: 1\r\nSubject: tail", "\nSUBJECT:", "tail"},
        {"folded last line", "X: 1\r\nSubject: a\r\n b\r\n\tc", "\nSUBJECT:", "a b c"},
        {"worked example", "X: 1\r\nSubject:  Hello  \r\n\tWorld  \r\nX-Next: 1",
         "\nSUBJECT:", "Hello   World"},
        {"bare LF ends a value", "X: 1\nSubject: a\nTo: b\n", "\nSUBJECT:", "a"},
        {"bare LF fold stays", "X: 1\nSubject: a\n b\nTo: c\n", "\nSUBJECT:", "a\n b"},
        {"no block end: whole text", "X: 1\nA: 2\n\nSubject: s\n", "\nSUBJECT:", "s"},
        {"CR LF in a fold, blanks kept before", "X: 1\r\nTo: a \r\n   b\r\n", "\nTO:", "a  b"},
        {"fold that is only blanks", "X: 1\r\nTo: a\r\n \t \r\nY: 2\r\n", "\nTO:", "a"},
        {"folded right after the colon", "X: 1\r\nSubject:\r\n  [list] hi\r\nY: 2\r\n",
         "\nSUBJECT:", "[list] hi"},
        {"block end inside the value's line", "X: 1\r\n\r\nTo: a\r\n", "\nTO:", NOTFOUND},
    };
    for (const FieldCase &c : cases)
        EXPECT_EQ(Field(c.header, c.pattern), c.expected) << c.name;
}

TEST(HeaderGetField, BadArgumentsAndValueLeftAlone)
{
    char *value = (char *)"untouched";
    EXPECT_EQ(Header_GetField("X: 1\r\nTo: a\r\n", nullptr, &value), FLT_ERR_BADARG);
    EXPECT_EQ(Header_GetField(nullptr, "\nTO:", &value), FLT_ERR_BADARG);
    EXPECT_EQ(Header_GetField("X: 1\r\nTo: a\r\n", "\nTO:", nullptr), FLT_ERR_BADARG);
    EXPECT_EQ(Header_GetField("X: 1\r\n", "\nTO:", &value), FLT_ERR_NOTFOUND);
    EXPECT_STREQ(value, "untouched");
}

TEST(HeaderGetField, OutOfMemoryGivesNoValue)
{
    // The value's buffer is the only allocation: encoded words decode inside it.
    const struct {
        const char *subject, *decoded;
    } cases[] = {
        {"=?utf-8?Q?a?= b", "a b"},
        {"x =?utf-8?B?QUJD", "x ABC"},
        {"  plain  ", "plain"},
    };
    for (const auto &c : cases) {
        std::string header = std::string("X: 1\r\nSubject: ") + c.subject + "\r\n";
        AllocFailureWalk([&](AllocAttempt &step) {
            char *value = nullptr;
            step.Arm();
            uint32_t rc = Header_GetField(header.c_str(), "\nSUBJECT:", &value);
            if (step.Disarm()) {
                EXPECT_EQ(step.nth(), 1);
                EXPECT_EQ(rc, FLT_ERR_NOMEM);
                EXPECT_EQ(value, nullptr);
            } else {
                ASSERT_EQ(rc, FLT_OK);
                EXPECT_STREQ(value, c.decoded);
            }
            Mem_Free(value);
        });
    }
}

TEST(HeaderFind, OffsetsAndLengths)
{
    const char *h = "X: 1\r\nTo: ab\r\n c\r\nY: 2\r\n\r\nTo: late\r\n";
    uint32_t offset = 99, length = 99;
    ASSERT_EQ(Header_Find(h, "\r\n\r\n", "\nTO:", &offset, &length), 1);
    EXPECT_EQ(std::string(h + offset, length), " ab\r\n c");
    EXPECT_EQ(Header_Find(h, "\r\n\r\n", "\nY:", &offset, &length), 1);
    EXPECT_EQ(std::string(h + offset, length), " 2");
    EXPECT_EQ(Header_Find(h, "\r\n\r\n", "\nZ:", &offset, &length), 0);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(length, 0u);
    // At the very start the value begins right after the name.
    ASSERT_EQ(Header_Find("To: a\r\n", "\r\n\r\n", "\nTO:", &offset, &length), 1);
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(length, 2u);
    // Without a marker the whole text is searched.
    EXPECT_EQ(Header_Find("a\n\r\n\r\nZ: 1", nullptr, "\nZ:", &offset, &length), 1);
    EXPECT_EQ(length, 2u);
}

// Header_Find as written: at each position the block-end marker first, then the pattern; the
// text's first line starts a line, as if a line feed stood before it. Gives the value's start.
const char *ReferenceFindValue(const char *text, const char *marker, const char *pattern)
{
    auto beginsWith = [](const char *t, const char *p) {
        auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        for (; *p; ++t, ++p)
            if (!*t || fold((unsigned char)*t) != fold((unsigned char)*p))
                return false;
        return true;
    };
    std::string lined = std::string("\n") + text;
    for (const char *p = lined.c_str(); *p; ++p) {
        if (marker && p > lined.c_str() && beginsWith(p, marker))
            return nullptr;
        if (beginsWith(p, pattern))
            return text + (p - lined.c_str()) - 1 + strlen(pattern);
    }
    return nullptr;
}

TEST(HeaderFind, AgreesWithThePositionWalkOnRandomText)
{
    // Fragments that make fields, block ends and near-misses of both frequent.
    const char *const pieces[] = {"\r\n", "\n", "\r", "To:", "tO:",    "T",
                                  "o:",   " ",  "\t", "x",   "\r\n\r", "\n\r\n"};
    std::mt19937 rng(4242);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int i = 0, n = (int)(rng() % 24); i < n; ++i)
            text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        const char *marker = (round % 4 == 0) ? nullptr : "\r\n\r\n";
        const char *expected = ReferenceFindValue(text.c_str(), marker, "\nTO:");
        uint32_t offset, length;
        int found = Header_Find(text.c_str(), marker, "\nTO:", &offset, &length);
        ASSERT_EQ(found, expected != nullptr) << "'" << text << "'";
        if (found)
            ASSERT_EQ(offset, (uint32_t)(expected - text.c_str())) << "'" << text << "'";
    }
}

const char *const LOCATED_PATTERNS[HEADER_FIELD_COUNT] = {
    "\nTO:", "\nFROM:", "\nSUBJECT:", "\nContent-Type:"};

// Header_Locate's one pass finds each field where Header_Find does, and Header_FieldValue gives
// Header_GetField's value and its length.
void ExpectLocatedAsFound(const std::string &text)
{
    HeaderFields fields;
    Header_Locate(text.c_str(), &fields);
    for (int i = 0; i < HEADER_FIELD_COUNT; ++i) {
        uint32_t offset, length;
        int found = Header_Find(text.c_str(), "\r\n\r\n", LOCATED_PATTERNS[i], &offset, &length);
        ASSERT_EQ((fields.found >> i & 1) != 0, found != 0) << i << " in '" << text << "'";
        if (found)
            ASSERT_EQ(fields.valueOffset[i], offset) << i << " in '" << text << "'";
        if (!found || i == HEADER_CONTENT_TYPE) {
            if (found)
                ASSERT_EQ(fields.valueLength[i], length) << i << " in '" << text << "'";
            continue;
        }
        ASSERT_EQ(fields.valueLength[i], length) << i << " in '" << text << "'";
        // Exactly the raw length + 1 bytes: a write past them is a fault the sanitizers see.
        std::vector<char> out(length + 1);
        size_t valueLength = Header_FieldValue(text.c_str(), &fields, i, out.data());
        ASSERT_EQ(std::string(out.data()), Field(text, LOCATED_PATTERNS[i]))
            << i << " in '" << text << "'";
        ASSERT_EQ(strlen(out.data()), valueLength);
    }
    if (fields.textLength != (size_t)-1)
        ASSERT_EQ(fields.textLength, text.size());
}

TEST(HeaderLocate, AgreesWithHeaderFindOnRandomText)
{
    // Names in both cases and cut short, block ends and their near-misses, folds, 8-bit bytes
    // with and without a charset, and encoded words.
    const char *const pieces[] = {"\r\n",
                                  "\n",
                                  "\r",
                                  "To:",
                                  "tO:",
                                  "T",
                                  "From:",
                                  "fRoM",
                                  "Subject:",
                                  "SUBJECT",
                                  "s",
                                  "Content-Type:",
                                  "CONTENT-TYPE: x; charset=koi8-r",
                                  "c",
                                  "o:",
                                  " ",
                                  "\t",
                                  "x",
                                  "\r\n\r",
                                  "\n\r\n",
                                  "\xF0",
                                  "=?utf-8?Q?a?="};
    std::mt19937 rng(99);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int i = 0, n = (int)(rng() % 32); i < n; ++i)
            text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        ExpectLocatedAsFound(text);
    }
}

TEST(HeaderLocate, FieldsAcrossTheMeasuredStretches)
{
    // The text is measured a stretch at a time: a line feed, a name or a block end may straddle
    // the end of one.
    const size_t stretch = TEXT_SCAN_WINDOW;
    for (size_t at = stretch - 20; at <= stretch + 20; ++at) {
        for (const char *line : {"\nSubject: s\r\n", "\r\n\r\nTo: late\r\n", "\nfrom: f\r\n"}) {
            std::string text(stretch + 200, 'x');
            text.replace(0, 9, "To: a\r\nX");
            text.replace(at, strlen(line), line);
            ExpectLocatedAsFound(text);
        }
    }
}

// Header_GetField's steps one by one: trim, then replace each CR LF by a space, dropping the LF,
// and trim what follows the space, searching on after the space; last, trim the ends again (a
// fold right after the colon, or a last line of blanks, would otherwise leave a blank there).
std::string ReferenceValue(const std::string &raw)
{
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" \t");
        if (a == std::string::npos)
            return std::string();
        size_t b = s.find_last_not_of(" \t");
        return s.substr(a, b - a + 1);
    };
    std::string v = trim(raw);
    size_t from = 0;
    for (;;) {
        size_t crlf = v.find("\r\n", from);
        if (crlf == std::string::npos)
            return trim(v);
        v = v.substr(0, crlf) + " " + trim(v.substr(crlf + 2));
        from = crlf + 1;
    }
}

TEST(HeaderGetField, UnfoldingAgreesWithStepByStepOnRandomValues)
{
    const char alphabet[] = "ab \t\r\n";
    std::mt19937 rng(777);
    for (int round = 0; round < 5000; ++round) {
        std::string raw;
        size_t n = rng() % 30;
        for (size_t i = 0; i < n; ++i)
            raw += alphabet[rng() % (sizeof alphabet - 1)];
        // Keep it one field: every line break inside it is followed by a blank.
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            value += raw[i];
            if (raw[i] == '\n')
                value += (rng() & 1) ? ' ' : '\t';
        }
        std::string header = "X: 1\r\nTo:" + value + "\r\nY: 2\r\n\r\n";
        uint32_t offset, length;
        ASSERT_EQ(Header_Find(header.c_str(), "\r\n\r\n", "\nTO:", &offset, &length), 1);
        std::string rawValue = header.substr(offset, length);
        ASSERT_EQ(Field(header, "\nTO:"), ReferenceValue(rawValue)) << "raw '" << rawValue << "'";
    }
}

}  // namespace
