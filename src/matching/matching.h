/* Message matching as the other areas call it: the case-blind search, a header field's value and
 * rule evaluation. Filter_GetMsgAction is Match_Evaluate without a trace; the command-line tool
 * asks for a trace to explain a decision, so both come from the same code. The area's own
 * helpers and the decoders are declared in internal.h, which only the area and its tests use. */
#ifndef RULESIFT_MATCHING_H
#define RULESIFT_MATCHING_H

#include "../lists/lists.h"

#include <stddef.h>
#include <stdint.h>

/* First position of pattern in text ignoring ASCII case (bytes >= 0x80 compare exactly), with
 * a match ending at or before end (none: the text's terminator; a given end must not lie past
 * it, and the bytes before it are all searched). None when text or pattern is none, the pattern
 * is empty, or no match. */
const char *Text_FindNoCase(const char *text, const char *pattern, const char *end);

/* The decoded, trimmed and unfolded value of the first field named by pattern (such as
 * "\nSUBJECT:"; a field on the text's first line counts) in the header block, in a new heap
 * string (one allocation of raw length + 1) that the caller frees with Mem_Free. FLT_OK,
 * FLT_ERR_BADARG, FLT_ERR_NOTFOUND or FLT_ERR_NOMEM; *value stays as it was unless FLT_OK. */
uint32_t Header_GetField(const char *headerText, const char *pattern, char **value);

/* ---- Evaluation -------------------------------------------------------------------------- */

/* How one rule fared in an evaluation (filled only when a trace is asked for). */
enum MatchOutcome {
    MATCH_SKIPPED_FIELD = 0,     /* the field code is not one that can match */
    MATCH_SKIPPED_ABSENT = 1,    /* the field is absent and the condition needs a value */
    MATCH_ABSENT_MATCHED = 2,    /* the field is absent: Does not contain / Empty match */
    MATCH_TESTED = 3,            /* the condition was tested on the value; see `matched` */
    MATCH_SKIPPED_CONDITION = 4, /* the condition code is outside the table */
    MATCH_TOKENS_NOMEM = 5       /* a token condition could not copy its text: no match */
};

/* How the final word came about. */
enum MatchDecision {
    MATCH_BY_RULES = 0,           /* at least one rule's actions made the word */
    MATCH_BY_LIST_DEFAULTS = 1,   /* no word from the rules: the list's default actions */
    MATCH_BY_GLOBAL_DEFAULTS = 2, /* ... the global list's default actions */
    MATCH_BY_NOTHING = 3,         /* no rule matched and no defaults: 0 */
    MATCH_BY_NO_HEADER = 4        /* no header text: the list's defaults, unchanged */
};

/* One evaluated rule. */
struct MatchStep {
    const FilterList *list; /* the list the rule belongs to (the account's or the global) */
    int32_t index;          /* its position in that list */
    const FilterRule *rule; /* the rule itself */
    int32_t outcome;        /* MatchOutcome */
    int32_t matched;        /* 1 when the rule matched and was combined into the word */
    int32_t substituted;    /* 1 when "${LOGIN}"/"${ADDRESS}" were replaced in the pattern */
    uint32_t before;        /* running word before the rule */
    uint32_t after;         /* running word after it */
};

/* What an evaluation did, for explaining it. The caller provides `steps` with `capacity`
 * entries (may be none with capacity 0); Match_Evaluate sets every other field. `count` counts
 * every rule walked (both lists, skipped rules too), also those that did not fit. The values are
 * the To, From and Subject values the call extracted, handed over to the trace (none when no
 * rule needed the field or it was absent), all in one block; MatchTrace_Release frees it.
 * Without a trace the evaluation records nothing and allocates nothing more. */
struct MatchTrace {
    MatchStep *steps;
    int32_t capacity;
    int32_t count;
    char *values[3];   /* index FIELD_TO-1, FIELD_FROM-1, FIELD_SUBJECT-1; in valueBlock */
    char *valueBlock;  /* the block the values live in */
    uint32_t ruleWord; /* the running word after every rule */
    int32_t decision;  /* MatchDecision */
    int32_t spamAdded; /* 1 when the SPAM-directory rule added ACT_SPAM_FOLDER */
    uint32_t result;   /* the word returned */
};

/* Evaluates the list, then the registered global list, for one message header, exactly as
 * Filter_GetMsgAction does, filling trace when one is given. Only reads the lists and the text. */
uint32_t Match_Evaluate(FilterList *list, const char *headerText, MatchTrace *trace);

/* Match_Evaluate with the global list given (none: no global list) instead of the registered
 * one, so that threads pairing different account lists with different global lists never touch
 * the process-wide registration. Only reads the lists and the text. */
uint32_t Match_EvaluateWith(FilterList *list, FilterList *global, const char *headerText,
                            MatchTrace *trace);

/* Frees the values a trace holds (not its steps array); they are none afterwards. */
void MatchTrace_Release(MatchTrace *trace);

#endif /* RULESIFT_MATCHING_H */
