/* The rule and list model that every area of the library works on: FilterRule, RuleTable and
 * FilterList, the rule operations with their effect on `modified`, the registered global list,
 * and the filter file (rule line, the line reader and what it makes of each line, loader,
 * writer). */
#ifndef RULESIFT_LISTS_H
#define RULESIFT_LISTS_H

#include "../base/base.h"
#include "../registry/registry.h"
#include "rulesift.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Capacity of a new table, and the step by which a full table grows (never doubling). */
#define RULE_TABLE_GROWTH 5

/* The bits of a stored default word that loading retains (delete, retrieve, save, SPAM). */
#define DEFAULT_ACTIONS_MASK 0x93u

/* One rule. A new rule has field 0, condition COND_CONTAINS, actions 0 and no text. Values are
 * not validated: a field or condition outside the tables never matches. */
struct FilterRule {
    uint32_t field;     /* FIELD_* code; 0: none chosen yet */
    uint32_t condition; /* COND_* code */
    uint32_t actions;   /* ACT_* bits, or ACT_NO_ACTION as the whole word */
    char *text;         /* owned heap text, or none */
};

/* The compiled form of a table's rules that evaluation builds on first use; defined by the
 * matching area, one block of the allocator. */
struct MatchIndex;

/* The ordered table of a list's rules. Each rule is allocated on its own and keeps its address
 * while it belongs to the table: appending and removing move entries, never rules. Every change
 * to the rules drops `compiled`: the rule operations here do, and a rule changed in place is
 * followed by FilterList_SetModified. */
struct RuleTable {
    FilterRule **entries; /* rules in list order; entries 0 .. count-1 are in use and owned */
    int32_t count;        /* number of rules */
    int32_t capacity;     /* entries allocated; starts at 5, grows by 5, never shrinks */
    MatchIndex *compiled; /* owned; none until an evaluation builds it (evaluations may run on
                             several threads and publish it atomically; changes never overlap
                             evaluations) */
};

/* The object behind a handle. The list owns every string, its key record and its table. */
struct FilterList {
    char *accountName;       /* display name of the owning account, or none */
    char *filePath;          /* path of the filter file; none or empty: the list has no file */
    int32_t fileTime;        /* file modification time (s) when last loaded or committed; 0: none */
    int32_t fileSize;        /* file size (bytes) at the same moments; 0: none */
    RegKey *regKey;          /* the list's open registry key, or none */
    char *regPath;           /* registry path below HKEY_CURRENT_USER: base + "\Filters", or none */
    RuleTable *rules;        /* the rules; present while the list lives */
    uint32_t defaultActions; /* default action word ("All" in the stores) */
    int32_t modified;        /* 1: the stores do not hold the list's changes yet */
    char *login;             /* substituted for "${LOGIN}", or none */
    char *address;           /* substituted for "${ADDRESS}", or none */
};

/* ---- Rules and tables -------------------------------------------------------------------- */

/* Appends a new rule (defaults above) to the table. Returns the rule and sets *result to FLT_OK;
 * when memory runs out returns none, sets FLT_ERR_NOMEM and leaves the table as it was. result
 * may be none. Does not touch `modified`. */
FilterRule *RuleTable_Append(RuleTable *table, uint32_t *result);

/* Removes the first entry whose rule is `rule` (by identity), releasing it; later entries move
 * up. Sets `modified` whenever a rule is given, also when it is not found. No rule: nothing. */
void RuleTable_Remove(FilterList *list, FilterRule *rule);

/* Removes every rule, the last first. Sets `modified` when at least one was removed. */
void RuleTable_Clear(FilterList *list);

/* For 0 <= index < count gives the rule at index in *rule, else none; returns 0. Returns 1 (and
 * gives nothing) for an absent list. */
int RuleTable_Get(FilterList *list, int32_t index, FilterRule **rule);

/* Takes the last entry out again, releasing its rule, without touching `modified`: for loaders
 * that append a rule before they know whether the line holds one. Empty table: nothing. */
void RuleTable_DropLast(RuleTable *table);

/* Frees the table's compiled form; the next evaluation builds it again. None is ignored. */
void RuleTable_DropCompiled(RuleTable *table);

/* Releases a rule and its text; none is ignored. */
void FilterRule_Free(FilterRule *rule);

/* Appends a rule that takes over source's four fields, text included; source is reset to a new
 * rule's values. *added (optional) receives the new rule. FLT_ERR_BADARG for an absent list or
 * source; FLT_ERR_NOMEM with source untouched; else FLT_OK. Does not touch `modified`. */
uint32_t FilterList_AddRuleCopy(FilterList *list, FilterRule *source, FilterRule **added);

/* Keeps the first of equal rules (Text_Equal texts, same actions, condition, field), removing
 * later ones in order; sets `modified` when it removed any. Always FLT_OK. */
uint32_t FilterList_RemoveDuplicates(FilterList *list);

/* ---- The list ---------------------------------------------------------------------------- */

/* A new list with every field empty and an empty table of capacity RULE_TABLE_GROWTH; none when
 * memory runs out (nothing stays allocated). FilterList_Release frees it. */
FilterList *FilterList_Create(void);

/* The registered global list, or none. */
FilterList *FilterList_GetGlobal(void);

/* The list's accountName, or none (also for an absent list). */
const char *FilterList_GetAccountName(FilterList *list);

/* Gives a reference to the list's defaultActions in *ref; returns 0, or 1 for an absent list. */
int FilterList_GetDefaultActions(FilterList *list, uint32_t **ref);

/* Sets `modified` and drops the table's compiled form (the rules may have changed in place);
 * nothing for an absent list. Returns the list. */
FilterList *FilterList_SetModified(FilterList *list);

/* Releases the list with everything it holds (key closed, rules, table, strings); none is
 * ignored. Does not touch the global registration: callers unregister first. */
void FilterList_Release(FilterList *list);

/* ---- The filter file ---------------------------------------------------------------------- */

/* Longest fixed part of a rule line, "<%x %x %x>:" with three 32-bit numbers. */
#define RULE_LINE_FIXED_MAX 29

/* Writes rule's line "<field condition actions>:text" (lower-case hex, no line end) into buf of
 * size bytes, always terminated when size > 0; a CR or LF of the text, which no line can carry,
 * is written as a blank. Returns the full line length in bytes (as snprintf: a result >= size
 * means the line was cut). The filter file and the registry store share this line. */
size_t FilterRule_FormatLine(const FilterRule *rule, char *buf, size_t size);

/* Parses one rule line (without its line end) and appends the rule, or drops a line that is not
 * a rule. Absent line: FLT_OK, nothing changes. FLT_ERR_NOMEM when no rule could be appended. */
uint32_t FilterList_ParseRuleLine(FilterList *list, const char *line);

/* What the loader made of one line of a filter file: the line was used (a rule or the defaults)
 * or skipped, and why. */
enum FileLineReason {
    LINE_RULE,               /* a rule line: its rule is now the table's last */
    LINE_DEFAULTS,           /* an "All=" line with a number (in `number`, before the mask) */
    LINE_EMPTY,              /* an empty line: nothing to use */
    LINE_DEFAULTS_NO_NUMBER, /* an "All=" line without a number: the defaults stay */
    LINE_NOT_A_RULE,         /* begins neither with "<" nor with "All=" */
    LINE_NO_FIELD,           /* the field number is missing or not hexadecimal */
    LINE_NO_CONDITION,       /* the condition number is missing or not hexadecimal */
    LINE_NO_ACTIONS,         /* the actions number is missing or not hexadecimal */
    LINE_ENDS_AFTER_NUMBERS, /* nothing after the three numbers */
    LINE_NO_COLON,           /* the byte after `after` (the one after the numbers) is no ":" */
    LINE_NO_TEXT,            /* nothing after ">:" and the condition is not Empty */
    LINE_TEXT_NOMEM          /* the text could not be copied: an Empty rule stays without it */
};

/* The verdict on one line; `number` and `after` only where the reason says. */
struct FileLineVerdict {
    uint32_t reason; /* FileLineReason */
    uint32_t number; /* LINE_DEFAULTS: the number the line gives */
    char after;      /* LINE_NO_COLON: the byte right after the third number */
};

/* Applies one line of a filter file (without its line end) to the list as the loader does: an
 * "All=" line (the A in upper case, the rest in any case) sets defaultActions to its number
 * masked with DEFAULT_ACTIONS_MASK, any other line goes to the rule line parser. Gives the
 * verdict in *verdict (may be none). FLT_OK, or FLT_ERR_NOMEM when no rule could be appended
 * (the list is unchanged). */
uint32_t FilterList_ApplyFileLine(FilterList *list, const char *line, FileLineVerdict *verdict);

/* Reads a stream line by line: a line of any length comes whole, without its LF and a CR right
 * before it; a last line without a line end counts as a line. A plain struct on the caller's
 * stack; the stream stays the caller's, the line buffer is the reader's (Mem_*). */
#define LINE_READER_BLOCK 4096
struct LineReader {
    FILE *stream;                  /* none: a stream that yields no lines */
    char block[LINE_READER_BLOCK]; /* bytes read and not yet handed out */
    size_t blockLength;
    size_t blockPos;
    Buffer line;       /* the current line, terminated */
    size_t lineLength; /* its length without the terminator */
    int failed;        /* reading the stream failed */
};

/* Results of LineReader_Next. */
enum { LINE_READ = 0, LINE_END = 1, LINE_NOMEM = 2, LINE_FAILED = 3 };

/* Starts reading stream (none: no lines) and reads its first block. 0 when that read fails (a
 * folder, a device that fails), else 1. LineReader_Release follows either way. */
int LineReader_Start(LineReader *reader, FILE *stream);

/* Gives the next line in reader->line.bytes: LINE_READ, LINE_END (no more lines), LINE_NOMEM or
 * LINE_FAILED (a read error). */
int LineReader_Next(LineReader *reader);

/* Frees the line buffer; the stream is not closed. */
void LineReader_Release(LineReader *reader);

/* Replaces the list's rules and defaults with the file's; lines of any length are read whole,
 * CR LF and bare LF both end a line. A missing file is created empty. FLT_OK; FLT_ERR_FILE when
 * a missing file cannot be created or an existing one cannot be opened for reading or read
 * from its start (list unchanged), or a read fails later (rules read so far stay);
 * FLT_ERR_NOMEM (rules read so far stay). Touches `modified` only through RuleTable_Clear,
 * and never fileTime or fileSize. */
uint32_t FilterList_LoadFile(FilterList *list, const char *path);

/* Writes the list to path ("All=0x%x" and the rule lines, each ending in CR LF), replacing the
 * file atomically (temporary file, flushed, renamed; a symbolic link replaces the file it
 * points to; permission bits are kept; a pipe or a device is written to as it is); a file that
 * may not be written is left exactly as it was. FLT_OK; FLT_ERR_BADARG (absent list or path);
 * FLT_ERR_FILE when the file cannot be created or a write fails part-way (the old file stays
 * whole), also when memory runs out. The list is not touched. */
uint32_t FilterList_WriteFile(FilterList *list, const char *path);

/* 0 when the list's file may be written (or the list has no file; a missing file is created
 * empty), 1 when it is read-only or the list is absent. */
int FilterList_CheckFileWritable(FilterList *list);

#endif /* RULESIFT_LISTS_H */
