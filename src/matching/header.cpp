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
        length = (uint32_t)Header_ValueLength(value);
    }
    if (valueOffset)
        *valueOffset = offset;
    if (valueLength)
        *valueLength = length;
    return value != NULL;
}

int32_t Header_ContentCharset(const char *headerText)
{
    uint32_t offset, length;
    if (!Header_Find(headerText, "\r\n\r\n", "\nContent-Type:", &offset, &length))
        return CHARSET_NONE;
    const char *value = headerText + offset;
    const char *param = Text_FindNoCase(value, "charset=", value + length);
    if (!param)
        return CHARSET_NONE;
    param += 8;
    if (*param == '"')
        ++param;
    return Mime_CharsetCode(param);
}

/* 1 when a byte of [s, e) is 0x80 or above. */
static int HasHighBytes(const char *s, const char *e)
{
    for (; s < e; ++s)
        if ((unsigned char)*s >= 0x80)
            return 1;
    return 0;
}

/* Unfolds text in place: each CR LF becomes one space and the blanks that follow it go, which
 * equals replacing the breaks one by one and trimming what follows each. A lone LF or CR
 * stays. */
static void Header_Unfold(char *text)
{
    char *read = strstr(text, "\r\n");
    if (!read)
        return;
    char *write = read;
    while (*read) {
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
}

uint32_t Header_GetField(const char *headerText, const char *pattern, char **value)
{
    if (!headerText || !pattern || !value)
        return FLT_ERR_BADARG;
    uint32_t offset, length;
    if (!Header_Find(headerText, "\r\n\r\n", pattern, &offset, &length))
        return FLT_ERR_NOTFOUND;
    char *text = (char *)Mem_Alloc((size_t)length + 1);
    if (!text)
        return FLT_ERR_NOMEM;
    /* Both conversions keep bytes below 0x80: plain ASCII needs no charset lookup. */
    const char *raw = headerText + offset;
    int32_t charset =
        HasHighBytes(raw, raw + length) ? Header_ContentCharset(headerText) : CHARSET_NONE;
    Mime_DecodeEncodedWords(raw, length, charset, text, length + 1);
    /* Trimmed before and after unfolding: a value folded right after its colon, or ending in a
     * line of blanks, gets no space at its ends from the break. */
    Text_Trim(text);
    Header_Unfold(text);
    Text_Trim(text);
    *value = text;
    return FLT_OK;
}
