/* The matching area's own declarations: the search its files share, finding a field,
 * the encoded-word and charset decoders, and the parts of rule evaluation. Only src/matching and
 * its unit tests and fuzz targets include this header; other areas use matching.h. */
#ifndef RULESIFT_MATCHING_INTERNAL_H
#define RULESIFT_MATCHING_INTERNAL_H

#include "../base/base.h"
#include "matching.h"

/* ---- The search (ASCII case only; bytes >= 0x80 compare exactly) ------------------------- */

/* Bytes a search without an end measures at a time: a header text is one stretch, while a long
 * body after it is never measured past the match. (The fuzz build makes it small.) */
#ifndef TEXT_SCAN_WINDOW
#define TEXT_SCAN_WINDOW 65536
#endif

/* One pass for two patterns: the first position where first or second matches (ignoring case,
 * within end as Text_FindNoCase); where both match at one position, first wins. *which (may be
 * none) gets 0 or 1. None when either pattern is none or empty, or neither matches. */
const char *Text_FindEitherNoCase(const char *text, const char *first, const char *second,
                                  const char *end, int *which);

/* The first position of the pattern pattern[0 .. length) in text[0 .. size), ignoring case as
 * Text_FindNoCase; neither needs a terminator. None when length is 0 or there is no match. */
const char *Text_FindSpanNoCase(const char *text, size_t size, const char *pattern, size_t length);

/* A walk over a text's line starts, which measures the text only as far as it goes. */
struct LineScan {
    const char *text;
    size_t known; /* bytes known to come before the text's terminator */
    int ended;    /* 1 when `known` is the text's length */
};

/* LineScan_Next's result when the text has no more line starts. */
#define LINESCAN_NONE ((size_t)-1)

/* Starts a walk over text (terminated; read up to its terminator at most). */
void LineScan_Init(LineScan *scan, const char *text);

/* The first position p >= from of a line feed that is followed, before the text's terminator, by
 * a carriage return or by one of the four lowercase ASCII letters `letters` (repeat one for fewer)
 * in either case, or with anyLine by any byte but a space or a tab (where a field's value ends);
 * LINESCAN_NONE when there is none. from must not lie past the terminator. The text is measured
 * a window at a time as far as the walk needs (scan->known, scan->ended). */
size_t LineScan_Next(LineScan *scan, size_t from, const char *letters, int anyLine);

/* A pattern prepared for the scan: its bytes, length (>= 1) and folded first and last bytes. */
struct Needle {
    const unsigned char *pat;
    size_t len;
    unsigned char first, final;
};

/* 1 when the needle matches at t, whose bytes t[0 .. len - 1] may all be read. */
static inline int Needle_MatchesAt(const Needle *n, const unsigned char *t)
{
    if (TEXT_FOLD[t[0]] != n->first || TEXT_FOLD[t[n->len - 1]] != n->final)
        return 0;
    for (size_t i = 1; i + 1 < n->len; ++i)
        if (TEXT_FOLD[t[i]] != TEXT_FOLD[n->pat[i]])
            return 0;
    return 1;
}

/* 1 when the byte after a line feed makes it a line start LineScan_Next reports. A byte that
 * equals a lowercase letter with its case bit set is that letter in one case or the other. */
template <bool AnyLine>
static inline int IsLineStartByte(unsigned char next, const unsigned char *letters)
{
    unsigned char folded = (unsigned char)(next | 0x20);
    return next == '\r' || folded == letters[0] || folded == letters[1] || folded == letters[2] ||
           folded == letters[3] || (AnyLine && next != ' ' && next != '\t');
}

/* The word-at-a-time scan that targets without SSE2 use (built on every target, so that its
 * tests run natively too). WordScan_Find: the first position p of t[0 .. size) where one of the
 * count (1 or 2) needles matches with p + len <= size, needle 0 winning a tie; *which (optional)
 * gets its index. WordScan_NextLineStart: the first line start (as LineScan_Next) in
 * t[from .. size) whose next byte also lies before size; size when there is none. Both read
 * nothing outside t[0 .. size). */
const unsigned char *WordScan_Find(const unsigned char *t, size_t size, const Needle *needles,
                                   int count, int *which);
size_t WordScan_NextLineStart(const unsigned char *t, size_t from, size_t size,
                              const unsigned char *letters, int anyLine);

/* ---- Header fields ----------------------------------------------------------------------- */

/* Finds the first field named by its pattern (such as "\nSUBJECT:") in the header block that
 * blockEnd (may be none) closes; a pattern that begins with a line feed also matches at the very
 * start of the text, the first line's start. Gives the raw value's offset and length; returns 1
 * when found, else 0 (both 0). */
int Header_Find(const char *headerText, const char *blockEnd, const char *pattern,
                uint32_t *valueOffset, uint32_t *valueLength);

/* The charset the message's Content-Type field names ("charset=", optionally quoted), or
 * CHARSET_NONE when there is no such field or parameter. */
int32_t Header_ContentCharset(const char *headerText);

/* The fields Header_Locate finds, by index. */
#define HEADER_TO           0
#define HEADER_FROM         1
#define HEADER_SUBJECT      2
#define HEADER_CONTENT_TYPE 3
#define HEADER_FIELD_COUNT  4

/* Where the first To, From, Subject and Content-Type fields of a header block begin. */
struct HeaderFields {
    uint32_t valueOffset[HEADER_FIELD_COUNT]; /* each raw value's offset; 0 when not found */
    uint32_t valueLength[HEADER_FIELD_COUNT]; /* each raw value's length, as Header_Find's */
    uint32_t found;                           /* bit i: field i is in the block */
    size_t textLength; /* the text's length when the pass measured it to its end; else
                          (size_t)-1 */
};

/* Finds the four fields in one pass over the text, each exactly where Header_Find with the block
 * end "\r\n\r\n" and the field's pattern ("\nTO:" ...) finds it. Reads the text only up to the
 * block end, or until all four are found. */
void Header_Locate(const char *headerText, HeaderFields *fields);

/* Builds the value of field (HEADER_TO, HEADER_FROM or HEADER_SUBJECT), which Header_Locate
 * found, into out (its raw length + 1 bytes at least), exactly as Header_GetField gives it, the
 * charset of 8-bit text from the Content-Type field it found; returns the value's length. */
size_t Header_FieldValue(const char *headerText, const HeaderFields *fields, int field, char *out);

/* ---- Encoded words and character sets -------------------------------------------------- */

/* Charset codes (internal, never stored). */
#define CHARSET_NONE         0 /* no charset named */
#define CHARSET_WINDOWS_1251 4
#define CHARSET_KOI8_R       5 /* converted with Charset_Koi8rToWin1251 */
#define CHARSET_ISO_8859_2   6 /* converted with Charset_Iso88592ToWin1250 */
#define CHARSET_ISO_8859_5   7
#define CHARSET_UTF_8        8
#define CHARSET_OTHER        0x60 /* any other name */

/* Encoding codes of an encoded word; 0: any other letter (then it is no encoded word). */
#define ENCODING_BASE64 2 /* B or b */
#define ENCODING_QUOTED 4 /* Q or q */

/* The Windows-1251 byte of each KOI8-R byte 0x80-0xFF (index byte - 0x80). */
extern const unsigned char KOI8R_TO_WIN1251[128];
/* The Windows-1250 byte of each ISO-8859-2 byte 0xA0-0xBF (index byte - 0xA0). */
extern const unsigned char ISO88592_TO_WIN1250[32];

/* Where Mime_FindEncodedWord found an encoded word ("=?charset?X?text?="). */
struct EncodedWord {
    const char *wordStart; /* its "=?", or none when the stretch holds no "=?" at all */
    int32_t encoding;      /* ENCODING_* of its letter, 0 for another letter */
    int32_t charset;       /* CHARSET_* of its charset name */
    const char *textStart; /* the encoded text, or none when no complete word follows the "=?" */
    const char *textEnd;   /* its closing "?=", or none when it runs to the stretch's end */
};

/* Looks for the first encoded word in the stretch [start, start + length) and fills *word (every
 * field none/0 when there is none). Reads nothing outside the stretch except the charset name,
 * which is compared up to the text's terminator. */
void Mime_FindEncodedWord(const char *start, uint32_t length, EncodedWord *word);

/* The charset code of the name at `name` (a known name's bytes compared as a prefix, case
 * ignored); CHARSET_OTHER for an unknown name, CHARSET_NONE for none. */
int32_t Mime_CharsetCode(const char *name);

/* Builds the text of the raw value [value, value + length) into out (outSize bytes, at least
 * length + 1 for nothing to be cut): plain text copied, encoded words decoded and converted by
 * their charset, linear white space (folds included) that stands alone between two words
 * dropped, raw text after the last word converted by charset, the message's (CHARSET_NONE: none).
 * Reads nothing outside the value. Always terminated when outSize > 0; never writes outside out;
 * allocates nothing. Returns the text's length (0 when outSize is 0). */
size_t Mime_DecodeEncodedWords(const char *value, uint32_t length, int32_t charset, char *out,
                               uint32_t outSize);

/* Decodes base64 text of length bytes into out: the first outSize - 1 bytes of the decoded text
 * at most, then a terminator (nothing when outSize is 0). Returns the bytes written before the
 * terminator; the decoded text may hold zero bytes. Lenient: bytes outside the alphabet count as
 * 0, CR and LF between quartets are skipped, an incomplete last quartet is ignored. Text none
 * decodes as empty. The decoded text is never longer than 3 / 4 of length. */
uint32_t Base64_Decode(const char *text, uint32_t length, char *out, uint32_t outSize);

/* As Base64_Decode for quoted-printable text ("=XX" escapes, "=" CR LF soft breaks; "_" stays
 * "_"); a bad escape is copied as it stands. The decoded text is never longer than length. */
uint32_t QuotedPrintable_Decode(const char *text, uint32_t length, char *out, uint32_t outSize);

/* Copy source into dest with the bounds of Text_CopyBounded, converting every byte: KOI8-R into
 * Windows-1251, or ISO-8859-2 into Windows-1250. Return dest (none when dest is none). */
char *Charset_Koi8rToWin1251(char *dest, int32_t size, const char *source);
char *Charset_Iso88592ToWin1250(char *dest, int32_t size, const char *source);

/* ---- Rule texts -------------------------------------------------------------------------- */

/* Both bits of a removing decision, and the bits that survive a conflict with one. */
#define ACT_REMOVAL_BITS  0x00000021u /* ACT_DELETE | ACT_RETURN_ERROR */
#define ACT_CONFLICT_MASK 0x80000058u /* ACT_NO_ACTION | ACT_NO_NOTIFY | ACT_SAVE | ACT_SHOW */

/* The bytes that separate the words of a token condition's text (a tab is none of them). */
#define TOKEN_DELIMITERS " ,;"

/* 1 for a byte of TOKEN_DELIMITERS. */
static inline int Token_IsDelimiter(char c)
{
    return c == ' ' || c == ',' || c == ';';
}

/* The variables of one evaluation: "${LOGIN}" and "${ADDRESS}" and the buffer their
 * substitution is written into, reused from rule to rule. */
struct RuleVars {
    const char *login; /* borrowed from the list; "" when it has none */
    uint32_t loginLength;
    const char *address; /* borrowed from the list; "" when it has none */
    uint32_t addressLength;
    Buffer buffer; /* the substitution; empty until the first one */
};

/* Sets up vars for a list's login and address (either may be none). Allocates nothing. */
void RuleVars_Init(RuleVars *vars, const char *login, const char *address);

/* The rule text with its first "${LOGIN}" and first "${ADDRESS}" (case ignored) replaced, in
 * vars->buffer.bytes (valid until the next call or RuleVars_Release); none when the text holds
 * neither, is none, or the buffer cannot be allocated: the caller then uses the text itself. */
const char *RuleVars_Substitute(RuleVars *vars, const char *ruleText);

/* Frees the buffer; vars may be set up again. */
void RuleVars_Release(RuleVars *vars);

/* Combines the actions of a matching rule into the running word: a removing word survives
 * only while every matching rule removes. */
uint32_t Match_CombineActions(uint32_t running, uint32_t actions);

/* ---- Compiled lists ---------------------------------------------------------------------- */

/* Fewest rules a table needs before evaluation compiles it; shorter ones take the plain path. */
#define MATCH_INDEX_MIN_RULES 24

/* Bytes every indexed pattern has at least: the keys of the index are four bytes long. */
#define MATCH_KEY_BYTES 4

/* The longest step of the scan over a value (see MatchField). */
#define MATCH_MAX_STRIDE 8

/* One distinct pattern of a field (patterns equal ignoring ASCII case are one) and the tests
 * that the index picks where it occurs. */
struct MatchPattern {
    const char *text; /* borrowed from a rule: valid while the table is unchanged */
    uint32_t length;  /* bytes: at least MATCH_KEY_BYTES, MATCH_PROBE_BYTES in a filtered field */
    uint32_t tests;   /* the first link of its tests, plus 1 */
};

/* One test of a pattern's tests. */
struct MatchLink {
    uint32_t test; /* the test's number */
    uint32_t next; /* the next link, plus 1; 0 ends the list */
};

/* One key of a pattern: the four bytes at `offset` in it, with the case bit (0x20) set in each. */
struct MatchEntry {
    uint32_t key;
    uint32_t offset;  /* where in the pattern: 0 .. pattern length - MATCH_KEY_BYTES */
    uint32_t next;    /* the next entry of the same slot, plus 1; 0 ends the chain */
    uint32_t pattern; /* its pattern's index */
};

/* Bytes of a pattern that the vector filter compares (its fingerprint, and the shortest pattern
 * it holds), groups of patterns it tells apart, and the most patterns a field's filter holds. */
#define MATCH_PROBE_BYTES    3
#define MATCH_PROBE_BUCKETS  8
#define MATCH_PROBE_PATTERNS 32

/* A pattern of the vector filter: where its fingerprint lies in it. */
struct MatchProbe {
    uint32_t pattern; /* its pattern's index */
    uint32_t offset;  /* of the fingerprint in the pattern */
    uint32_t print;   /* its bytes folded (TEXT_FOLD), byte j in bits 8j .. 8j + 7 */
};

/* The patterns of one field's indexed rules, in one of two forms. A hash table: a bit filter
 * and a chained hash table by key; the scan reads a key every `stride` bytes of the value: each
 * pattern, at least stride + 3 bytes long, has an entry for one key in each class of offsets
 * with the same remainder divided by the stride, so the scan reads one of an occurrence's keys.
 * Or, for a field of few patterns where the processor runs it, a vector filter alone: each
 * pattern's fingerprint (MATCH_PROBE_BYTES bytes of it, the rarest in typical header text) in one
 * of the buckets, and for each byte of a fingerprint the buckets that admit each low and each
 * high nibble, in both cases of a letter; where all of a bucket's admit the bytes at a position,
 * its patterns are verified there. A field with neither has no index: its rules are all in
 * `always`. */
struct MatchField {
    uint32_t entryCount; /* entries of the hash table; 0: none */
    uint32_t stride;     /* 1 .. MATCH_MAX_STRIDE */
    uint32_t bitsLog2;   /* the filter has 1 << bitsLog2 bits */
    uint32_t slotsLog2;  /* the hash table has 1 << slotsLog2 slots */
    uint32_t patternCount;
    const uint32_t *bits;
    const uint32_t *slots; /* the first entry of each slot, plus 1; 0: empty */
    const MatchEntry *entries;
    const MatchPattern *patterns;
    const MatchLink *links;
    uint32_t probeCount; /* patterns in the vector filter, all of the field's; 0: none */
    uint8_t bucketFirst[MATCH_PROBE_BUCKETS + 1]; /* bucket b: probes[first[b] .. first[b+1]) */
    uint8_t nibbles[2 * MATCH_PROBE_BYTES][16];   /* byte j: low nibbles [2j], high [2j + 1] */
    MatchProbe probes[MATCH_PROBE_PATTERNS];
};

/* How a test is decided (MatchTest.kind). Every kind but FOUND is decided as the plain walk
 * decides each rule that carries the test, ignoring ASCII case. */
#define MATCH_TEST_FOUND    0 /* picked by the index, and then it matches (Contains, any) */
#define MATCH_TEST_PATTERNS 1 /* by which of its patterns occur in the value (Contains .. all) */
#define MATCH_TEST_BEGINS   2 /* Begins with, compared in place */
#define MATCH_TEST_ENDS     3 /* Ends with, compared in place */
#define MATCH_TEST_EMPTY    4 /* Empty: the value absent or blank */
#define MATCH_TEST_VARS     5 /* a text with variables: substituted, then tested */

/* One test: a field, a condition and a text (equal ignoring ASCII case; Empty has none), decided
 * once per message for every rule that carries it. Tests and their parts are in arrays of one
 * more entry than there are tests, so that test t's parts end where test t + 1's begin. */
struct MatchTest {
    const char *text; /* borrowed from its first rule: valid while the table is unchanged */
    size_t length;    /* of text; 0 for none */
    uint8_t kind;     /* MATCH_TEST_* */
    uint8_t field;    /* FIELD_TO .. FIELD_HEADER */
    uint8_t condition;
    uint32_t patternFirst; /* its patterns: testPatterns[first .. next test's) */
    uint32_t ruleFirst;    /* the rules that carry it: testRules[first .. next test's) */
    int32_t lastKept;      /* the last of them whose actions hold no removing bit; -1: none */
    int32_t firstRule;     /* the first of them */
    uint32_t actions;      /* the OR of their actions */
};

/* A pattern of a test that the index does not hold, searched for in its field's value at most
 * once per message. Its text is part of a rule's text (a token need not end it), or with `vars`
 * a whole rule text whose variables are substituted before the search: the one search of
 * Contains, Does not contain and a token condition whose substituted text is one token, which
 * the tests with that field and text share. */
struct MatchSearch {
    const char *text;
    size_t length;  /* at least 1 */
    uint32_t field; /* FIELD_TO .. FIELD_HEADER */
    uint32_t vars;  /* 1: the text holds variables */
};

/* A set of numbers below a bound kept as bits, in two levels so that an evaluation clears only
 * the summary: word w of `words` holds anything only while bit w of `summary` is set. */
struct MatchBits {
    uint64_t *words;
    uint64_t *summary;
};

/* Words of `words` and of `summary` for numbers below count. */
static inline size_t MatchBits_Words(size_t count)
{
    return (count + 63) / 64;
}

/* 1 when n is in the set. */
static inline int MatchBits_Has(const uint64_t *words, const uint64_t *summary, size_t n)
{
    size_t w = n >> 6;
    return (int)((summary[w >> 6] >> (w & 63)) & (words[w] >> (n & 63)) & 1);
}

/* A rule table compiled for evaluation, in one block. Rules that carry the same test share it:
 * each message decides each test once, and the rules whose test matched are combined in table
 * order. A test that can only match where one of its patterns occurs (Contains, Begins and Ends
 * with, Contains any and all, on To, From, Subject or the whole header, without variables,
 * every pattern at least MATCH_KEY_BYTES long, MATCH_PROBE_BYTES in a field with a vector
 * filter) is picked: the index's scan of the value names it where it finds such a pattern, and
 * only then is it decided. The others are decided on every message (`alwaysTests`, numbered
 * first): from the patterns the scan found where the index holds them (Does not contain,
 * Contains none, Contains all), else from searches shared by every test with the same pattern,
 * or from the value alone (Empty, Begins and Ends with). Rules on a field that is never
 * evaluated, with a condition outside the table, or that can never match carry no test. Pattern
 * numbers: a field's pattern p is pattern patternBase[f] + p of the index, search s is pattern
 * patternCount + s. */
struct MatchIndex {
    int32_t ruleCount;       /* the table's count when it was built */
    int32_t walked;          /* its rules that are not none: the steps of a plain walk */
    uint32_t patternCount;   /* numbers of the patterns of all fields */
    uint32_t searchCount;    /* searches */
    uint32_t testCount;      /* tests */
    uint32_t alwaysTests;    /* tests decided on every message: 0 .. alwaysTests - 1 */
    uint32_t foundTests;     /* then picked tests that match: alwaysTests .. foundTests - 1 */
    uint32_t fieldsUsed;     /* bit f: rules look at field f + 1, so its value is taken */
    const uint32_t *actions; /* each rule's actions, in table order */
    const MatchTest *tests;  /* testCount + 1 entries */
    const uint32_t *testPatterns;
    const int32_t *testRules; /* rule numbers, in table order within each test */
    const uint32_t *testRest; /* for each of testRules: the OR of its and its test's later rules'
                                 actions */
    const MatchSearch *searches;
    uint32_t patternBase[4];
    MatchField fields[4]; /* To, From, Subject, the whole header */
};

/* Words of local room in a set of candidates (under two pages of stack): enough for lists of
 * about ten thousand rules, so that only longer ones take the heap for each message. */
#define MATCH_LOCAL_WORDS 640

/* What one evaluation collects, as sets of bits (in local room, or on the heap for a long list):
 * the picked tests still to be decided (bit t - foundTests for test t), the patterns found (for a
 * search: once it was searched, which `searched` records by search number), the tests that
 * matched, and the rules that carry them. */
struct MatchCandidates {
    int32_t lastKept; /* the last rule in `rules` whose actions hold no removing bit; -1: none */
    MatchBits tests;
    MatchBits found;
    MatchBits searched;
    MatchBits matched;
    MatchBits rules;
    Buffer heap;
    uint64_t local[MATCH_LOCAL_WORDS];
};

/* The table's compiled form, built on first use and published atomically (of several threads
 * that build at once, one wins and the others free theirs); none when the table has fewer than
 * MATCH_INDEX_MIN_RULES rules or memory runs out, and evaluation then takes the plain path. */
const MatchIndex *MatchIndex_Get(RuleTable *table);

/* A compiled form of the table in one new block that Mem_Free releases; none when memory runs
 * out. Reads the rules and keeps pointers into their texts. Fields of few patterns get vector
 * filters when `vector` is 1 and MatchIndex_CanFilter, else every field a hash table. */
MatchIndex *MatchIndex_Build(const RuleTable *table, int vector);

/* 1 where the index's vector filters can be scanned: natively on x86-64 with AVX2. */
int MatchIndex_CanFilter(void);

/* 1 when field has an index (a hash table or a vector filter). */
static inline int MatchField_Indexed(const MatchField *field)
{
    return field->entryCount || field->probeCount;
}

/* Sets up an empty set of candidates for an evaluation through index: 0, or -1 when memory runs
 * out (nothing is then held). MatchCandidates_Release frees what it took. */
int MatchCandidates_Init(MatchCandidates *set, const MatchIndex *index);
void MatchCandidates_Release(MatchCandidates *set);

/* Adds to set every picked test of field (0: To ... 3: the whole header) one of whose patterns
 * occurs in text[0 .. length), ignoring ASCII case (to its tests matched those that then match,
 * the others to its tests to decide), and those patterns to its patterns found. */
void MatchIndex_Scan(const MatchIndex *index, int field, const char *text, size_t length,
                     MatchCandidates *set);

/* 1 when the pattern numbered `pattern` was found: by a scan into set, or by its search. */
static inline int MatchCandidates_Found(const MatchCandidates *set, uint32_t pattern)
{
    return MatchBits_Has(set->found.words, set->found.summary, pattern);
}

/* Puts n into a set of bits. */
static inline void MatchBits_Put(MatchBits *bits, size_t n)
{
    size_t w = n >> 6;
    uint64_t *summary = &bits->summary[w >> 6], mark = (uint64_t)1 << (w & 63);
    if (!(*summary & mark)) {
        *summary |= mark;
        bits->words[w] = 0;
    }
    bits->words[w] |= (uint64_t)1 << (n & 63);
}

/* Adds n to a set of bits: 1 when it was not in it yet, else 0. */
static inline int MatchBits_Add(MatchBits *bits, size_t n)
{
    size_t w = n >> 6;
    uint64_t *summary = &bits->summary[w >> 6], mark = (uint64_t)1 << (w & 63);
    uint64_t bit = (uint64_t)1 << (n & 63);
    if (!(*summary & mark)) {
        *summary |= mark;
        bits->words[w] = bit;
        return 1;
    }
    if (bits->words[w] & bit)
        return 0;
    bits->words[w] |= bit;
    return 1;
}

/* Records in set that test t of index matched: its rule, when it has one, goes into the rules to
 * combine; a test of more rules into the tests matched, its rules put a stretch at a time. */
static inline void MatchCandidates_Match(const MatchIndex *index, MatchCandidates *set, uint32_t t)
{
    const MatchTest *test = &index->tests[t];
    if (test[1].ruleFirst - test->ruleFirst != 1) {
        MatchBits_Put(&set->matched, t);
        return;
    }
    MatchBits_Put(&set->rules, (size_t)test->firstRule);
    if (test->lastKept > set->lastKept)
        set->lastKept = test->lastKept;
}

/* 1 when text holds a "${LOGIN}" or "${ADDRESS}" (case ignored) that evaluation substitutes. */
int RuleVars_Uses(const char *text);

#endif /* RULESIFT_MATCHING_INTERNAL_H */
