// Fuzzes field extraction over arbitrary header text: every field the matcher asks for, with
// encoded words, charsets and folds decoded on the way, found by its own search and by the one
// pass that finds them all (which must agree). The text lives in a block of exactly its
// size, so a read past it is a sanitizer report; the value is never longer than the raw value,
// decoding into a smaller buffer stays inside it, the text is never changed and nothing leaks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "faults.h"
#include "fuzz_check.h"
#include "matching/internal.h"

static const char *const PATTERNS[] = {"\nTO:", "\nFROM:", "\nSUBJECT:", "\nContent-Type:"};

// The value as the general path builds it, step by step: every encoded word decoded, the
// message's charset for 8-bit text, trimmed, each CR LF made one space with the blanks after it
// dropped, trimmed again. Whatever shortcut extraction takes must give this.
static void ReferenceValue(const char *text, uint32_t offset, uint32_t length, char *out)
{
    const char *raw = text + offset;
    int high = 0;
    for (uint32_t i = 0; i < length; ++i)
        high |= (unsigned char)raw[i] >= 0x80;
    int32_t charset = high ? Header_ContentCharset(text) : CHARSET_NONE;
    Mime_DecodeEncodedWords(raw, length, charset, out, length + 1);
    Text_Trim(out);
    char *write = out;
    for (const char *read = out; *read;) {
        if (read[0] == '\r' && read[1] == '\n') {
            *write++ = ' ';
            read += 2;
            while (*read == ' ' || *read == '\t')
                ++read;
        } else {
            *write++ = *read++;
        }
    }
    *write = '\0';
    Text_Trim(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = (char *)std::malloc(size + 1);
    std::memcpy(text, data, size);
    text[size] = '\0';
    size_t textLen = std::strlen(text);
    char *before = (char *)std::malloc(size + 1);
    std::memcpy(before, text, size + 1);
    long live = Mem_LiveBlocks();

    HeaderFields fields;
    Header_Locate(text, &fields);
    FUZZ_CHECK(fields.textLength == (size_t)-1 || fields.textLength == textLen);
    for (int i = 0; i < HEADER_FIELD_COUNT; ++i) {
        const char *pattern = PATTERNS[i];
        uint32_t offset = 0, length = 0;
        int found = Header_Find(text, "\r\n\r\n", pattern, &offset, &length);
        // The one pass finds each field where its own search does, with the same value.
        FUZZ_CHECK(((fields.found >> i) & 1) == (uint32_t)found);
        FUZZ_CHECK(!found || fields.valueOffset[i] == offset);
        FUZZ_CHECK(!found || fields.valueLength[i] == length);
        FUZZ_CHECK(!found || (size_t)offset + length <= textLen);
        char *value = nullptr;
        uint32_t rc = Header_GetField(text, pattern, &value);
        FUZZ_CHECK(rc == (found ? FLT_OK : FLT_ERR_NOTFOUND));
        if (found && i != HEADER_CONTENT_TYPE) {  // into exactly the raw length + 1 bytes
            char *located = (char *)std::malloc((size_t)length + 1);
            size_t locatedLength = Header_FieldValue(text, &fields, i, located);
            FUZZ_CHECK(rc != FLT_OK || (locatedLength == std::strlen(value) &&
                                        std::memcmp(located, value, locatedLength + 1) == 0));
            std::free(located);
        }
        if (rc == FLT_OK) {
            FUZZ_CHECK(std::strlen(value) <= length);
            char *reference = (char *)std::malloc((size_t)length + 1);
            ReferenceValue(text, offset, length, reference);
            FUZZ_CHECK(std::strcmp(value, reference) == 0);
            std::free(reference);
            Mem_Free(value);
            // A buffer smaller than the value's: every write stays inside it, terminated.
            uint32_t small = 1 + (uint32_t)(unsigned char)text[0] % (length + 1);
            char *cut = (char *)std::malloc(small);
            Mime_DecodeEncodedWords(text + offset, length, CHARSET_KOI8_R, cut, small);
            FUZZ_CHECK(std::strlen(cut) < small);
            std::free(cut);
        }
    }
    Header_ContentCharset(text);

    FUZZ_CHECK(std::memcmp(text, before, size + 1) == 0);
    FUZZ_CHECK(Mem_LiveBlocks() == live);
    std::free(before);
    std::free(text);
    return 0;
}
