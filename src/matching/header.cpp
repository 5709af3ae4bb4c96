/* Header fields: finding a field by name in the header block of a message, measuring its value
 * over continuation lines, and turning that raw value into the clean string rules match, with
 * the message's charset looked up for a value that has 8-bit bytes. Works with offsets into the
 * host's text, which is only read; the value is built in one buffer. */
#include "internal.h"

#include "base/base.h"

#include <string.h>

/* Length of the raw value that starts at value: up to the end of the last line of the field
 * (continuation lines begin with a space or a tab), without that line's CR LF or bare LF. */
static size_t Header_ValueLength(const char *value)
{
    const char *line = value;
    for (;;) {
        const char *lf = strchr(line, '\n');
        if (!lf)
            return strlen(value);
        if (lf[1] == ' ' || lf[1] == '\t') {
            line = lf + 1;
            continue;
        }
        const char *endOfValue = (lf > value && lf[-1] == '\r') ? lf - 1 : lf;
        return (size_t)(endOfValue - value);
    }
}

/* Where the value of the first occurrence of pattern begins, or none when blockEnd (case
 * ignored) begins at or before it: walking the text position by position, testing the marker
 * before the pattern, in one pass. The text's first line starts a line too, as if a line feed
 * stood before the text: a pattern that begins with one matches there without it. */
static const char *Header_FindValue(const char *headerText, const char *blockEnd,
                                    const char *pattern)
{
    if (!pattern[0] || (blockEnd && !blockEnd[0]))
        return NULL;
    size_t length = strlen(pattern);
    if (pattern[0] == '\n' && length > 1 && Text_EqualNoCase(headerText, pattern + 1, length - 1))
        return headerText + length - 1;
    const char *found;
    if (!blockEnd) {
        found = Text_FindNoCase(headerText, pattern, NULL);
    } else {
        int which = 0;
        found = Text_FindEitherNoCase(headerText, blockEnd, pattern, NULL, &which);
        if (which != 1)
            found = NULL;
    }
    return found ? found + length : NULL;
}

int Header_Find(const char *headerText, const char *blockEnd, const char *pattern,
                uint32_t *valueOffset, uint32_t *valueLength)
{
    const char *value =
        (headerText && pattern) ? Header_FindValue(headerText, blockEnd, pattern) : NULL;
    uint32_t offset = 0, length = 0;
    if (value) {
        offset = (uint32_t)(value - headerText);
        length = valueLength ? (uint32_t)Header_ValueLength(value) : 0;
    }
    if (valueOffset)
        *valueOffset = offset;
    if (valueLength)
        *valueLength = length;
    return value != NULL;
}

/* The charset a Content-Type value [value, value + length) names. */
static int32_t Header_ValueCharset(const char *value, uint32_t length)
{
    const char *param = Text_FindNoCase(value, "charset=", value + length);
    if (!param)
        return CHARSET_NONE;
    param += 8;
    if (*param == '"')
        ++param;
    return Mime_CharsetCode(param);
}

int32_t Header_ContentCharset(const char *headerText)
{
    uint32_t offset, length;
    if (!Header_Find(headerText, "\r\n\r\n", "\nContent-Type:", &offset, &length))
        return CHARSET_NONE;
    return Header_ValueCharset(headerText + offset, length);
}

/* The names Header_Locate looks for, by index, lowercase, and the letters they begin with. */
static const struct {
    const char *name;
    uint32_t length;
} LOCATED_NAMES[HEADER_FIELD_COUNT] = {
    {"to:", 3}, {"from:", 5}, {"subject:", 8}, {"content-type:", 13}};
#define LOCATED_LETTERS "tfsc"

/* Records the field whose name may begin at line (the first byte of a line) unless it was found
 * already, clearing its bit in *missing; returns its index, or -1. */
static int Header_TryName(const char *headerText, const char *line, HeaderFields *fields,
                          uint32_t *missing)
{
    unsigned char first = TEXT_FOLD[(unsigned char)*line];
    for (int i = 0; i < HEADER_FIELD_COUNT; ++i) {
        if ((unsigned char)LOCATED_NAMES[i].name[0] != first)
            continue;
        /* The name's bytes compare one by one, so the text's terminator stops the comparison. */
        if (!(*missing >> i & 1) ||
            !Text_EqualNoCase(line, LOCATED_NAMES[i].name, LOCATED_NAMES[i].length))
            return -1;
        fields->valueOffset[i] = (uint32_t)(line - headerText) + LOCATED_NAMES[i].length;
        fields->found |= 1u << i;
        *missing &= ~(1u << i);
        return i;
    }
    return -1;
}

/* Records the raw length of field i's value, which the line feed at lf ends (as
 * Header_ValueLength: without the CR before it). */
static void Header_EndValue(const char *headerText, HeaderFields *fields, int i, size_t lf)
{
    size_t end = lf > fields->valueOffset[i] && headerText[lf - 1] == '\r' ? lf - 1 : lf;
    fields->valueLength[i] = (uint32_t)(end - fields->valueOffset[i]);
}

void Header_Locate(const char *headerText, HeaderFields *fields)
{
    memset(fields, 0, sizeof *fields);
    uint32_t missing = (1u << HEADER_FIELD_COUNT) - 1;
    /* The field found last, until the line that ends its value. */
    int open = Header_TryName(headerText, headerText, fields, &missing);
    LineScan scan;
    LineScan_Init(&scan, headerText);
    for (size_t p = 0; (p = LineScan_Next(&scan, p, LOCATED_LETTERS, open >= 0)) != LINESCAN_NONE;
         ++p) {
        const char *line = headerText + p + 1;
        if (open >= 0) {
            Header_EndValue(headerText, fields, open, p);
            open = -1;
            if (!missing)
                break;
        }
        if (*line == '\r') { /* "\r\n\r\n" at p - 1 ends the block */
            if (p > 0 && line[-2] == '\r' && line[1] == '\n')
                break;
            continue;
        }
        if (missing)
            open = Header_TryName(headerText, line, fields, &missing);
    }
    /* A value the text's end closes is measured over its lines. */
    if (open >= 0)
        fields->valueLength[open] =
            (uint32_t)Header_ValueLength(headerText + fields->valueOffset[open]);
    fields->textLength = scan.ended ? scan.known : (size_t)-1;
}

/* What Header_RawTraits finds in a raw value. */
#define RAW_HIGH   1u /* a byte of 0x80 or above: the message's charset may convert it */
#define RAW_EQUALS 2u /* an "=", which every encoded word begins with */

/* Non-zero exactly when a byte of x is zero (bit 7 set in it, and maybe in bytes above it). */
static inline uint64_t ZeroBytes(uint64_t x)
{
    return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

/* The RAW_* bits of [s, e), eight bytes at a time. */
static unsigned Header_RawTraits(const char *s, const char *e)
{
    const uint64_t equals = 0x3D3D3D3D3D3D3D3Dull;
    uint64_t high = 0, eq = 0;
    for (; e - s >= 8; s += 8) {
        uint64_t word;
        memcpy(&word, s, 8);
        high |= word;
        eq |= ZeroBytes(word ^ equals);
    }
    unsigned traits = 0;
    for (; s < e; ++s) {
        traits |= (unsigned char)*s >= 0x80 ? RAW_HIGH : 0;
        traits |= *s == '=' ? RAW_EQUALS : 0;
    }
    traits |= (high & 0x8080808080808080ull) ? RAW_HIGH : 0;
    traits |= eq ? RAW_EQUALS : 0;
    return traits;
}

static inline int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

/* Trims, unfolds and trims again the text[0 .. length) (no zero byte inside) in place, exactly
 * as Text_Trim, the unfolding and Text_Trim once more do: each CR LF becomes one space and the
 * blanks that follow it go, which equals replacing the breaks one by one and trimming what
 * follows each; a lone LF or CR stays. Trimmed before and after unfolding, so a value folded
 * right after its colon, or ending in a line of blanks, gets no space at its ends from the
 * break. Returns the new length; the text is terminated. */
static size_t Header_Tidy(char *text, size_t length)
{
    size_t start = 0, end = length;
    while (start < end && IsBlank(text[start]))
        ++start;
    while (end > start && IsBlank(text[end - 1]))
        --end;
    /* A break at the start unfolds into a blank the last trim would drop: skip it now. */
    while (end - start >= 2 && text[start] == '\r' && text[start + 1] == '\n') {
        start += 2;
        while (start < end && IsBlank(text[start]))
            ++start;
    }
    const char *cr = (const char *)memchr(text + start, '\r', end - start);
    size_t read = cr ? (size_t)(cr - text) : end;
    memmove(text, text + start, read - start);
    size_t write = read - start;
    while (read < end) { /* at a CR */
        if (read + 1 < end && text[read + 1] == '\n') {
            text[write++] = ' ';
            read += 2;
            while (read < end && IsBlank(text[read]))
                ++read;
        } else {
            text[write++] = text[read++];
        }
        cr = (const char *)memchr(text + read, '\r', end - read);
        size_t stop = cr ? (size_t)(cr - text) : end;
        memmove(text + write, text + read, stop - read);
        write += stop - read;
        read = stop;
    }
    /* Only a break at an end leaves a blank there now. */
    start = 0;
    while (start < write && IsBlank(text[start]))
        ++start;
    while (write > start && IsBlank(text[write - 1]))
        --write;
    if (start)
        memmove(text, text + start, write - start);
    write -= start;
    text[write] = '\0';
    return write;
}

/* Builds the value of the field whose raw value of rawLength bytes begins at headerText + offset
 * into text (rawLength + 1 bytes at least); returns its length. The charset of 8-bit text is the
 * Content-Type's that fields found, or without fields the one Header_ContentCharset finds. */
static size_t Header_BuildValue(const char *headerText, uint32_t offset, uint32_t rawLength,
                                const HeaderFields *fields, char *text)
{
    const char *raw = headerText + offset;
    unsigned traits = Header_RawTraits(raw, raw + rawLength);
    size_t decoded = rawLength;
    if (!traits) { /* nothing to decode or convert: the text is the raw value */
        memcpy(text, raw, rawLength);
    } else {
        /* Both conversions keep bytes below 0x80: plain ASCII needs no charset lookup. */
        int32_t charset = CHARSET_NONE;
        if ((traits & RAW_HIGH) && !fields)
            charset = Header_ContentCharset(headerText);
        else if ((traits & RAW_HIGH) && (fields->found >> HEADER_CONTENT_TYPE & 1))
            charset = Header_ValueCharset(headerText + fields->valueOffset[HEADER_CONTENT_TYPE],
                                          fields->valueLength[HEADER_CONTENT_TYPE]);
        decoded = Mime_DecodeEncodedWords(raw, rawLength, charset, text, rawLength + 1);
    }
    return Header_Tidy(text, decoded);
}

uint32_t Header_GetField(const char *headerText, const char *pattern, char **value)
{
    if (!headerText || !pattern || !value)
        return FLT_ERR_BADARG;
    uint32_t offset, rawLength;
    if (!Header_Find(headerText, "\r\n\r\n", pattern, &offset, &rawLength))
        return FLT_ERR_NOTFOUND;
    char *text = (char *)Mem_Alloc((size_t)rawLength + 1);
    if (!text)
        return FLT_ERR_NOMEM;
    Header_BuildValue(headerText, offset, rawLength, NULL, text);
    *value = text;
    return FLT_OK;
}

size_t Header_FieldValue(const char *headerText, const HeaderFields *fields, int field, char *out)
{
    return Header_BuildValue(headerText, fields->valueOffset[field], fields->valueLength[field],
                             fields, out);
}
