/* Ordinals 8 and 15: the filter file with the exports Filter_Export and Filter_Reload. The rule
 * line (shared with the registry store), its parser, the line reader that reads lines of any
 * length whole, the verdict on each line (what the loader did with it, and why), the loader,
 * the atomic writer and the writability test. Files are binary with CR LF line ends on
 * every target. */
#include "lists.h"

#include "base/base.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

static const char hexDigits[] = "0123456789abcdef";

/* Writes value in lower-case hex without prefix or leading zeros into out (room for 8);
 * returns the number of digits. */
static size_t FormatHex(uint32_t value, char *out)
{
    char digits[8];
    size_t count = 0;
    do {
        digits[count++] = hexDigits[value & 0xF];
        value >>= 4;
    } while (value);
    for (size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

/* The fixed part of rule's line, "<field condition actions>:", into out (room for
 * RULE_LINE_FIXED_MAX + 1), terminated; returns its length. */
static size_t FilterRule_FormatPrefix(const FilterRule *rule, char *out)
{
    size_t n = 0;
    out[n++] = '<';
    n += FormatHex(rule->field, out + n);
    out[n++] = ' ';
    n += FormatHex(rule->condition, out + n);
    out[n++] = ' ';
    n += FormatHex(rule->actions, out + n);
    out[n++] = '>';
    out[n++] = ':';
    out[n] = '\0';
    return n;
}

/* A rule text as it goes into a line: a CR or LF, which the format cannot carry and which
 * would end the line early and make its rest a line of its own, is written as a blank. */
static char LineByte(char c)
{
    return c == '\r' || c == '\n' ? ' ' : c;
}

size_t FilterRule_FormatLine(const FilterRule *rule, char *buf, size_t size)
{
    char prefix[RULE_LINE_FIXED_MAX + 1];
    size_t length = FilterRule_FormatPrefix(rule, prefix);
    const char *text = rule->text ? rule->text : "";
    size_t textLength = strlen(text);
    if (size == 0)
        return length + textLength;
    size_t room = size - 1;
    size_t fixed = length < room ? length : room;
    memcpy(buf, prefix, fixed);
    size_t n = fixed;
    for (size_t i = 0; i < textLength && n < room; ++i)
        buf[n++] = LineByte(text[i]);
    buf[n] = '\0';
    return length + textLength;
}

/* 1 for the blanks that a scan format's blank and %x skip: space, tab, LF, VT, FF, CR. */
static int IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Scans a hexadecimal number as the scan format "%x" does: leading blanks, an optional sign and
 * an optional 0x or 0X before a hex digit, then the digits (a longer number keeps its lowest 32
 * bits; "-" negates). Returns the position after the number, or none when there is none (then
 * *value is untouched). The same on every target, unlike the C libraries' scanners. */
static const char *ScanHex(const char *p, uint32_t *value)
{
    while (IsBlank(*p))
        ++p;
    int negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexValue(p[2]) >= 0)
        p += 2;
    if (HexValue(*p) < 0)
        return nullptr;
    uint32_t number = 0;
    for (; HexValue(*p) >= 0; ++p)
        number = number << 4 | (uint32_t)HexValue(*p);
    *value = negative ? 0u - number : number;
    return p;
}

/* Scans "%x %x %x%c%c" from p into the rule's field, condition and actions; gives the two
 * characters after the third number in c1 and c2 (NUL where the scan stopped early). Returns
 * LINE_RULE, or the LINE_NO_* reason of the number that is missing. */
static uint32_t ScanRuleNumbers(const char *p, FilterRule *rule, char *c1, char *c2)
{
    *c1 = *c2 = '\0';
    uint32_t *numbers[3] = {&rule->field, &rule->condition, &rule->actions};
    const uint32_t missing[3] = {LINE_NO_FIELD, LINE_NO_CONDITION, LINE_NO_ACTIONS};
    for (int i = 0; i < 3; ++i) {
        p = ScanHex(p, numbers[i]);
        if (!p)
            return missing[i];
    }
    if ((*c1 = *p) != '\0')
        *c2 = p[1];
    return LINE_RULE;
}

/* FilterList_ParseRuleLine with its verdict in *verdict (never none). */
static uint32_t ParseRuleLine(FilterList *list, const char *line, FileLineVerdict *verdict)
{
    verdict->reason = line[0] ? LINE_NOT_A_RULE : LINE_EMPTY;
    FilterRule *rule = RuleTable_Append(list->rules, nullptr);
    if (!rule)
        return FLT_ERR_NOMEM;
    if (line[0] == '<') {
        char c1, c2;
        verdict->reason = ScanRuleNumbers(line + 1, rule, &c1, &c2);
        if (verdict->reason == LINE_RULE && c2 != ':') {
            verdict->reason = c1 ? LINE_NO_COLON : LINE_ENDS_AFTER_NUMBERS;
            verdict->after = c1;
        }
        if (verdict->reason != LINE_RULE) {
            RuleTable_DropLast(list->rules);
            return FLT_OK;
        }
        const char *text = strchr(line, ':') + 1;
        if (text[0]) {
            rule->text = Mem_StrDup(text);
            if (rule->text)
                return FLT_OK;
        }
        verdict->reason = text[0] ? LINE_TEXT_NOMEM : LINE_NO_TEXT;
    }
    /* No text (none given, or its copy failed): only an Empty rule can do without one. */
    if (rule->condition != COND_EMPTY)
        RuleTable_DropLast(list->rules);
    else if (verdict->reason == LINE_NO_TEXT)
        verdict->reason = LINE_RULE;
    return FLT_OK;
}

uint32_t FilterList_ParseRuleLine(FilterList *list, const char *line)
{
    if (!line)
        return FLT_OK;
    FileLineVerdict verdict;
    return ParseRuleLine(list, line, &verdict);
}

uint32_t FilterList_ApplyFileLine(FilterList *list, const char *line, FileLineVerdict *verdict)
{
    FileLineVerdict own;
    if (!verdict)
        verdict = &own;
    verdict->number = 0;
    verdict->after = '\0';
    if (line[0] == 'A' && (line[1] | 0x20) == 'l' && (line[2] | 0x20) == 'l' && line[3] == '=') {
        verdict->reason = LINE_DEFAULTS_NO_NUMBER;
        if (ScanHex(line + 4, &verdict->number)) {
            verdict->reason = LINE_DEFAULTS;
            list->defaultActions = verdict->number;
        }
        list->defaultActions &= DEFAULT_ACTIONS_MASK;
        return FLT_OK;
    }
    return ParseRuleLine(list, line, verdict);
}

/* Refills the block. 1 when bytes came, 0 at the end or on a read error (then `failed`). */
static int LineReader_Fill(LineReader *reader)
{
    reader->blockPos = 0;
    reader->blockLength =
        reader->stream ? fread(reader->block, 1, LINE_READER_BLOCK, reader->stream) : 0;
    if (reader->blockLength == 0 && reader->stream && ferror(reader->stream))
        reader->failed = 1;
    return reader->blockLength > 0;
}

int LineReader_Start(LineReader *reader, FILE *stream)
{
    reader->stream = stream;
    reader->blockLength = reader->blockPos = 0;
    reader->line = {nullptr, 0};
    reader->lineLength = 0;
    reader->failed = 0;
    return LineReader_Fill(reader) || !reader->failed;
}

void LineReader_Release(LineReader *reader)
{
    Buffer_Release(&reader->line);
}

/* Appends length bytes to the current line, growing its buffer. 0 when memory runs out. */
static int LineReader_Append(LineReader *reader, const char *bytes, size_t length)
{
    if (Buffer_Reserve(&reader->line, reader->lineLength + length + 1) != 0)
        return 0;
    memcpy(reader->line.bytes + reader->lineLength, bytes, length);
    reader->lineLength += length;
    reader->line.bytes[reader->lineLength] = '\0';
    return 1;
}

int LineReader_Next(LineReader *reader)
{
    reader->lineLength = 0;
    int any = 0;
    for (;;) {
        if (reader->blockPos == reader->blockLength && !LineReader_Fill(reader)) {
            if (reader->failed)
                return LINE_FAILED;
            return any ? LINE_READ : LINE_END;
        }
        const char *start = reader->block + reader->blockPos;
        size_t available = reader->blockLength - reader->blockPos;
        const char *lf = (const char *)memchr(start, '\n', available);
        size_t take = lf ? (size_t)(lf - start) : available;
        if (!LineReader_Append(reader, start, take))
            return LINE_NOMEM;
        any = 1;
        reader->blockPos += take + (lf ? 1 : 0);
        if (lf) {
            if (reader->lineLength && reader->line.bytes[reader->lineLength - 1] == '\r')
                reader->line.bytes[--reader->lineLength] = '\0';
            return LINE_READ;
        }
    }
}

uint32_t FilterList_LoadFile(FilterList *list, const char *path)
{
    FILE *stream = path ? fopen(path, "rb") : nullptr;
    LineReader reader;
    if (!stream) {
        /* A missing file is created empty; a stream opened that way yields no lines. A file
         * that exists but cannot be read is no empty list. */
        FILE *created = path && errno == ENOENT ? fopen(path, "ab") : nullptr;
        if (!created)
            return FLT_ERR_FILE;
        fclose(created);
    }
    if (!LineReader_Start(&reader, stream)) {
        /* Unreadable from the first byte (a folder, a device that fails): list unchanged. */
        LineReader_Release(&reader);
        fclose(stream);
        return FLT_ERR_FILE;
    }
    RuleTable_Clear(list);
    list->defaultActions = 0;
    uint32_t result = FLT_OK;
    for (;;) {
        int status = LineReader_Next(&reader);
        if (status != LINE_READ) {
            result = status == LINE_NOMEM    ? FLT_ERR_NOMEM
                     : status == LINE_FAILED ? FLT_ERR_FILE
                                             : FLT_OK;
            break;
        }
        if (FilterList_ApplyFileLine(list, reader.line.bytes, nullptr) != FLT_OK) {
            result = FLT_ERR_NOMEM;
            break;
        }
    }
    LineReader_Release(&reader);
    if (stream)
        fclose(stream);
    return result;
}

/* Writes one rule's line with its line end. FILE_OK or FILE_ERR_IO. */
static int WriteRuleLine(FileReplace *out, const FilterRule *rule)
{
    char prefix[RULE_LINE_FIXED_MAX + 1];
    size_t length = FilterRule_FormatPrefix(rule, prefix);
    int result = FileReplace_Write(out, prefix, length);
    const char *text = rule->text ? rule->text : "";
    /* The text in runs between the line-end bytes that it may not carry. */
    while (result == FILE_OK && *text) {
        size_t run = strcspn(text, "\r\n");
        if (run)
            result = FileReplace_Write(out, text, run);
        else
            result = FileReplace_Write(out, " ", 1);
        text += run ? run : 1;
    }
    return result == FILE_OK ? FileReplace_Write(out, "\r\n", 2) : result;
}

uint32_t FilterList_WriteFile(FilterList *list, const char *path)
{
    if (!path || !list)
        return FLT_ERR_BADARG;
    FileReplace out;
    if (FileReplace_Begin(&out, path) != FILE_OK)
        return FLT_ERR_FILE;
    char defaults[4 + 2 + 8 + 2] = "All=0x";
    size_t length = 6 + FormatHex(list->defaultActions, defaults + 6);
    defaults[length++] = '\r';
    defaults[length++] = '\n';
    int result = FileReplace_Write(&out, defaults, length);
    for (int32_t i = 0; result == FILE_OK && i < list->rules->count; ++i)
        result = WriteRuleLine(&out, list->rules->entries[i]);
    if (result != FILE_OK) {
        FileReplace_Abort(&out);
        return FLT_ERR_FILE;
    }
    return FileReplace_Finish(&out) == FILE_OK ? FLT_OK : FLT_ERR_FILE;
}

int FilterList_CheckFileWritable(FilterList *list)
{
    if (!list)
        return 1;
    if (!list->filePath || !list->filePath[0])
        return 0;
    int status = File_TestReadWrite(list->filePath);
    if (status != FILE_RW_MISSING)
        return status == FILE_RW_OK ? 0 : 1;
    /* Created empty, never truncated: a file that appeared meanwhile keeps its contents. */
    FILE *created = fopen(list->filePath, "ab");
    if (!created)
        return 1;
    fclose(created);
    return 0;
}

uint32_t RULESIFT_CALL Filter_Export(FilterList *list, const char *path)
{
    if (!list)
        return FLT_ERR_BADARG;
    return FilterList_WriteFile(list, path);
}

uint32_t RULESIFT_CALL Filter_Reload(FilterList *list, uint32_t onlyIfChanged)
{
    if (!list)
        return FLT_ERR_BADARG;
    if (!list->filePath || !list->filePath[0])
        return FLT_OK;
    if (onlyIfChanged == 1) {
        int32_t time, size;
        if (!File_GetStatus(list->filePath, &time, &size))
            return FLT_ERR_NOTFOUND;
        int changed =
            (time != 0 && time != list->fileTime) || (size != 0 && size != list->fileSize);
        if (!changed)
            return FLT_OK;
        list->fileTime = time;
        list->fileSize = size;
    }
    return FilterList_LoadFile(list, list->filePath);
}
