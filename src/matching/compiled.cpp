/* Compiled lists: a rule table turned into its distinct tests (field, condition and text, case
 * ignored), each with the rules that carry it, and one index per field over the tests' patterns,
 * so that a message costs about the same with ten thousand rules as with ten, and a test carried
 * by a thousand rules is decided once. The index only picks the tests worth deciding (those whose
 * pattern occurs in the value, and every test it cannot hold); evaluation decides them as the
 * plain walk decides each rule and combines the rules of those that match in table order, so the
 * action word is the same. Keys are four bytes of a pattern with the case bit of each set: bytes
 * equal ignoring ASCII case give equal keys, and a key found in a value is then verified in full.
 * The compiled form is one block that the table owns and every change to the rules drops. */
#include "internal.h"

#include <string.h>

/* Natively on x86-64, where the processor has AVX2 (asked when a list is compiled), a field with
 * few patterns gets a vector filter instead of a hash table; elsewhere (the 32-bit DLL, built
 * without SSE2) and on other processors every field with an index has a hash table. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define RULESIFT_INDEX_AVX2 1
#include <immintrin.h>
#endif

/* Fewest patterns a field needs before it gets an index: below that, testing each rule is
 * cheaper than scanning the value once. The fields are short; the whole header is long, and the
 * vector search runs through it about 64 times as fast as the scan of the index reads a key at
 * every byte (measured over 1 to 16 KB headers), so it takes 64 patterns over the stride. */
#define MATCH_MIN_ENTRIES_FIELD      4
#define MATCH_MIN_ENTRIES_HEADER_BY1 64

#define MATCH_CASE_BITS 0x20202020u
#define MATCH_HASH      0x9E3779B1u

/* The key of the four bytes at text. */
static inline uint32_t Match_Key(const char *text)
{
    uint32_t key;
    memcpy(&key, text, sizeof key);
    return key | MATCH_CASE_BITS;
}

/* The next token of a token condition's text from *p: gives its start and length and moves *p
 * past it; 0 when no token is left. */
static int Token_Next(const char **p, const char **token, size_t *length)
{
    const char *s = *p;
    while (Token_IsDelimiter(*s))
        ++s;
    if (!*s)
        return 0;
    const char *e = s;
    while (*e && !Token_IsDelimiter(*e))
        ++e;
    *token = s;
    *length = (size_t)(e - s);
    *p = e;
    return 1;
}

/* The field slot (0 .. 3) of a rule's field; rules on other fields have no patterns. */
static inline int FieldSlot(const FilterRule *rule)
{
    return (int)((rule->field - 1) & 3);
}

/* One pattern of a rule: where it begins and how long it is. */
struct Pattern {
    const char *text;
    size_t length;
};

/* How the index holds a rule's patterns (Index_Patterns). */
#define HOLD_FOUND  1 /* picked where one occurs, and then it matches (Contains, any) */
#define HOLD_VERIFY 2 /* picked where one occurs, then decided (Begins, Ends with, all) */
#define HOLD_SEEN   3 /* decided on every message by which of them the scan found */

/* The patterns of a rule the index can hold, each at least `fewest` bytes long, written to out
 * (when given), and their number; 0 for a rule whose test the index cannot hold. *how (when
 * given) gets how (HOLD_*): Contains, Begins and Ends with hold their text (Does not contain
 * too, decided by it); Contains any, none and all hold every token when each is long enough,
 * and Contains all with a short token holds its longest one and is decided when it occurs (the
 * rule needs every token, so that one too). *shortest (when given) gets the shortest pattern's
 * length. */
static uint32_t Index_Patterns(const FilterRule *rule, size_t fewest, Pattern *out,
                               size_t *shortest, uint8_t *how)
{
    if (rule->field < FIELD_TO || rule->field > FIELD_HEADER || !rule->text ||
        RuleVars_Uses(rule->text))
        return 0;
    const char *text = rule->text, *p = text, *token;
    size_t length, least = (size_t)-1;
    uint32_t count = 0;
    Pattern one = {NULL, 0}, longest = {NULL, 0};
    uint8_t hold = HOLD_VERIFY;
    switch (rule->condition) {
    case COND_CONTAINS:
        hold = HOLD_FOUND;
        one = {text, strlen(text)};
        break;
    case COND_NOT_CONTAINS:
        hold = HOLD_SEEN;
        one = {text, strlen(text)};
        break;
    case COND_BEGINS_WITH:
    case COND_ENDS_WITH:
        one = {text, strlen(text)};
        break;
    case COND_CONTAINS_ANY:
    case COND_CONTAINS_NONE:
    case COND_CONTAINS_ALL:
        while (Token_Next(&p, &token, &length)) {
            least = length < least ? length : least;
            if (length > longest.length)
                longest = {token, length};
            ++count;
        }
        if (count && least >= fewest && longest.length <= UINT32_MAX) {
            for (uint32_t k = 0; out && Token_Next(&text, &token, &length); ++k)
                out[k] = {token, length};
            if (shortest)
                *shortest = least;
            if (how)
                *how = rule->condition == COND_CONTAINS_ANY ? HOLD_FOUND : HOLD_SEEN;
            return count;
        }
        if (rule->condition != COND_CONTAINS_ALL)
            return 0;
        one = longest;
        break;
    default:
        return 0;
    }
    if (one.length < fewest || one.length > UINT32_MAX)
        return 0;
    if (out)
        out[0] = one;
    if (shortest)
        *shortest = one.length;
    if (how)
        *how = hold;
    return 1;
}

/* The patterns by which a PATTERNS test of rule is decided, written to out (when given), and
 * their number: the whole text for Contains and Does not contain (none when it is empty), each
 * token for the token conditions. */
static uint32_t Test_Patterns(const FilterRule *rule, Pattern *out)
{
    const char *p = rule->text, *token;
    size_t length;
    uint32_t count = 0;
    if (!p)
        return 0;
    if (rule->condition == COND_CONTAINS || rule->condition == COND_NOT_CONTAINS) {
        if (!*p)
            return 0;
        if (out)
            out[0] = {p, strlen(p)};
        return 1;
    }
    for (; Token_Next(&p, &token, &length); ++count)
        if (out)
            out[count] = {token, length};
    return count;
}

/* The patterns by which a test of `kind` that rule carries is decided (Test_Patterns), written to
 * out when given, and their number; a test with variables other than Begins and Ends with has
 * its whole text, searched once substituted (its variables make it differ from every pattern
 * without them). */
static uint32_t Test_Searches(const FilterRule *rule, uint8_t kind, Pattern *out)
{
    if (kind == MATCH_TEST_PATTERNS)
        return Test_Patterns(rule, out);
    if (kind != MATCH_TEST_VARS || rule->condition == COND_BEGINS_WITH ||
        rule->condition == COND_ENDS_WITH)
        return 0;
    if (out)
        out[0] = {rule->text, strlen(rule->text)};
    return 1;
}

/* How evaluation through the index decides rule's test (*kind, MATCH_TEST_*), and whether the
 * index picks it (*picked), where indexed[f] tells whether field f has an index and fewest[f]
 * is the shortest pattern it holds. Returns 0 for a rule that can never match, which carries no
 * test: its field is never evaluated, its condition is outside the table, or it is Contains or
 * a token condition without a text. */
static int Test_Kind(const FilterRule *rule, const int *indexed, const size_t *fewest,
                     uint8_t *kind, int *picked)
{
    uint32_t condition = rule->condition;
    if (rule->field < FIELD_TO || rule->field > FIELD_HEADER || condition < COND_CONTAINS ||
        condition > COND_CONTAINS_ALL)
        return 0;
    *picked = 0;
    if (condition == COND_EMPTY) {
        *kind = MATCH_TEST_EMPTY;
        return 1;
    }
    if (!rule->text && condition != COND_NOT_CONTAINS && condition != COND_BEGINS_WITH &&
        condition != COND_ENDS_WITH)
        return 0;
    if (RuleVars_Uses(rule->text)) {
        *kind = MATCH_TEST_VARS;
        return 1;
    }
    int f = FieldSlot(rule);
    uint8_t how = HOLD_SEEN;
    if (indexed[f] && Index_Patterns(rule, fewest[f], NULL, NULL, &how))
        *picked = how != HOLD_SEEN;
    *kind = *picked && how == HOLD_FOUND    ? MATCH_TEST_FOUND
            : condition == COND_BEGINS_WITH ? MATCH_TEST_BEGINS
            : condition == COND_ENDS_WITH   ? MATCH_TEST_ENDS
                                            : MATCH_TEST_PATTERNS;
    return 1;
}

/* A hash of rule's test that equal tests share (case ignored; Empty's text does not count). */
static uint32_t Test_Hash(const FilterRule *rule)
{
    uint32_t h = (rule->field * 31u + rule->condition) * 2654435761u;
    if (rule->condition == COND_EMPTY)
        return h;
    if (!rule->text)
        return h ^ 0x5bd1e995u;
    for (const unsigned char *p = (const unsigned char *)rule->text; *p; ++p)
        h = (h ^ TEXT_FOLD[*p]) * 16777619u;
    return h;
}

/* 1 when rule carries test (the same field and condition, and a text equal ignoring case). */
static int Test_Same(const MatchTest *test, const FilterRule *rule, size_t length)
{
    if (test->field != rule->field || test->condition != rule->condition)
        return 0;
    if (rule->condition == COND_EMPTY || (!test->text && !rule->text))
        return 1;
    return test->text && rule->text && test->length == length &&
           Text_EqualNoCase(test->text, rule->text, length);
}

/* A hash of the pattern text[0 .. length) on field (case ignored). */
static uint32_t Span_Hash(uint32_t field, const char *text, size_t length)
{
    uint32_t h = field * 2654435761u;
    for (size_t i = 0; i < length; ++i)
        h = (h ^ TEXT_FOLD[(unsigned char)text[i]]) * 16777619u;
    return h;
}

/* While an index is built, the group of a rule whose test is not numbered yet (ruleTest). */
#define RULE_GROUP 0x80000000u

/* While an index is built: every pattern a test is decided by, by field and text (case ignored),
 * so that tests with one pattern share its number: the index's where it holds the pattern, else
 * a search's. */
struct SpanEntry {
    const char *text;
    size_t length;
    uint32_t key;    /* the field code, plus 0x100 for a text with variables */
    uint32_t number; /* the pattern's number in the index; SPAN_NONE until known */
    uint32_t next;   /* the next entry of the same slot, plus 1 */
};

#define SPAN_NONE ((uint32_t)-1)

struct SpanMap {
    uint32_t *slots;
    uint32_t slotsLog2;
    SpanEntry *entries;
    uint32_t count;
};

/* The entry of the pattern under key; none when there is none and `add` is 0, else a new one. */
static SpanEntry *SpanMap_Enter(SpanMap *map, uint32_t key, const Pattern *pattern, int add)
{
    uint32_t slot = Span_Hash(key, pattern->text, pattern->length) >> (32 - map->slotsLog2);
    for (uint32_t e = map->slots[slot]; e; e = map->entries[e - 1].next) {
        SpanEntry *entry = &map->entries[e - 1];
        if (entry->key == key && entry->length == pattern->length &&
            Text_EqualNoCase(entry->text, pattern->text, pattern->length))
            return entry;
    }
    if (!add)
        return NULL;
    SpanEntry *entry = &map->entries[map->count];
    *entry = {pattern->text, pattern->length, key, SPAN_NONE, map->slots[slot]};
    map->slots[slot] = ++map->count;
    return entry;
}

/* The smallest n with 1 << n >= value, at least low. */
static uint32_t Log2Above(size_t value, uint32_t low)
{
    uint32_t n = low;
    while (((size_t)1 << n) < value)
        ++n;
    return n;
}

static size_t RoundUp(size_t size)
{
    return (size + 7) & ~(size_t)7;
}

/* The slot of a key in a table of 1 << slotsLog2 slots. */
static inline uint32_t Slot(uint32_t key, uint32_t slotsLog2)
{
    return (key * MATCH_HASH) >> (32 - slotsLog2);
}

/* Counts every key of a pattern (at each of its offsets) in counts, a table of slots. */
static void Index_CountKeys(uint32_t *counts, uint32_t slotsLog2, const Pattern *pattern)
{
    for (size_t offset = 0; offset + MATCH_KEY_BYTES <= pattern->length; ++offset)
        ++counts[Slot(Match_Key(pattern->text + offset), slotsLog2)];
}

/* The offsets of the `stride` keys of a pattern that go into the index, one for each remainder
 * of the offset divided by the stride (the scan reads a key every `stride` bytes, so it reads
 * one of an occurrence's keys in each such class): in each class the key rarest among the
 * field's patterns (counts), so that a key found in a value has few patterns to verify.
 * Patterns equal ignoring case get the same offsets. Gives the offset of the rarest of all. */
static uint32_t Index_ChooseKeys(const uint32_t *counts, uint32_t slotsLog2, uint32_t stride,
                                 const Pattern *pattern, uint32_t *offsets)
{
    uint32_t keys = (uint32_t)(pattern->length - (MATCH_KEY_BYTES - 1)), rarest = 0;
    uint32_t best[MATCH_MAX_STRIDE];
    for (uint32_t r = 0; r < stride; ++r)
        best[r] = (uint32_t)-1;
    for (uint32_t k = 0; k < keys; ++k) {
        uint32_t count = counts[Slot(Match_Key(pattern->text + k), slotsLog2)];
        uint32_t r = k % stride;
        if (count < best[r]) {
            best[r] = count;
            offsets[r] = k;
        }
    }
    for (uint32_t r = 1; r < stride; ++r)
        if (best[r] < best[rarest])
            rarest = r;
    return offsets[rarest];
}

/* The mutable view of a field while it is built. */
struct FieldBuild {
    MatchField *field;
    uint32_t *bits, *slots;
    MatchEntry *entries;
    MatchPattern *patterns;
    MatchLink *links;
    uint32_t linkCount;
};

/* Enters one pattern into the field: as an equal pattern already there (found through its
 * rarest key), or as a new pattern with its keys in the filter and the hash table; with test
 * among its tests when test >= 0 (the index picks that test where the pattern occurs). Returns
 * the pattern's index. */
static uint32_t Index_AddPattern(FieldBuild *b, const uint32_t *counts, const Pattern *pattern,
                                 int32_t test)
{
    MatchField *field = b->field;
    uint32_t offsets[MATCH_MAX_STRIDE];
    uint32_t rarest = Index_ChooseKeys(counts, field->slotsLog2, field->stride, pattern, offsets);
    uint32_t key = Match_Key(pattern->text + rarest);
    uint32_t id = field->patternCount;
    for (uint32_t e = b->slots[Slot(key, field->slotsLog2)]; e; e = b->entries[e - 1].next) {
        const MatchEntry *entry = &b->entries[e - 1];
        const MatchPattern *other = &b->patterns[entry->pattern];
        if (entry->key == key && entry->offset == rarest && other->length == pattern->length &&
            Text_EqualNoCase(other->text, pattern->text, pattern->length)) {
            id = entry->pattern;
            break;
        }
    }
    if (id == field->patternCount) {
        b->patterns[id] = {pattern->text, (uint32_t)pattern->length, 0};
        ++field->patternCount;
        for (uint32_t r = 0; r < field->stride; ++r) {
            MatchEntry *entry = &b->entries[field->entryCount];
            *entry = {Match_Key(pattern->text + offsets[r]), offsets[r], 0, id};
            uint32_t hash = entry->key * MATCH_HASH;
            uint32_t bit = hash >> (32 - field->bitsLog2);
            b->bits[bit >> 5] |= 1u << (bit & 31);
            uint32_t slot = hash >> (32 - field->slotsLog2);
            entry->next = b->slots[slot];
            b->slots[slot] = ++field->entryCount;
        }
    }
    if (test >= 0) {
        b->links[b->linkCount] = {(uint32_t)test, b->patterns[id].tests};
        b->patterns[id].tests = ++b->linkCount;
    }
    return id;
}

/* Typical header text: field names and words that most real headers hold. A pattern's
 * fingerprint is the one of its windows that occurs least often here, so that the vector filter
 * stops seldom where the pattern is not. */
static const char TYPICAL_HEADER[] =
    "Return-Path: <> Received: from by with ESMTP ESMTPS SMTP LMTP id for <>; (version=TLS1_3 "
    "cipher=) Mon, Tue, Wed, Thu, Fri, Sat, Sun, Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec "
    "+0000 -0500 GMT UTC DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d= s= "
    "h=from:to:subject:date:message-id:mime-version:content-type; bh= b= "
    "Authentication-Results: dkim=pass spf=pass dmarc=pass smtp.mailfrom= header.d= header.from= "
    "ARC-Seal: i=1; ARC-Message-Signature: ARC-Authentication-Results: Received-SPF: pass "
    "From: To: Cc: Reply-To: Sender: Subject: Re: Fwd: Date: Message-ID: In-Reply-To: References: "
    "MIME-Version: 1.0 Content-Type: text/plain; text/html; multipart/alternative; boundary= "
    "charset=\"utf-8\" Content-Transfer-Encoding: 7bit 8bit quoted-printable base64 =?UTF-8?B? "
    "=?UTF-8?Q? List-Unsubscribe: <mailto: <https:// List-Id: List-Post: Precedence: bulk "
    "X-Mailer: X-Spam-Score: X-Spam-Status: X-Spam-Flag: X-Originating-IP: X-Priority: "
    "mail.com www. .net .org localhost";

/* Slots of the table of how often each window of MATCH_PROBE_BYTES bytes occurs in it. */
#define MATCH_TYPICAL_LOG2 12

/* The bytes of the window at text folded (TEXT_FOLD), byte j in bits 8j .. 8j + 7. */
static inline uint32_t Window_Print(const char *text)
{
    uint32_t w = 0;
    for (int j = MATCH_PROBE_BYTES - 1; j >= 0; --j)
        w = w << 8 | TEXT_FOLD[(unsigned char)text[j]];
    return w;
}

/* The slot of the window at text (ASCII case ignored). */
static inline uint32_t Window_Slot(const char *text)
{
    return (Window_Print(text) * MATCH_HASH) >> (32 - MATCH_TYPICAL_LOG2);
}

/* Counts the windows of TYPICAL_HEADER into counts (1 << MATCH_TYPICAL_LOG2 slots), at most
 * 255 each. */
static void Typical_Count(uint8_t *counts)
{
    memset(counts, 0, (size_t)1 << MATCH_TYPICAL_LOG2);
    for (size_t i = 0; i + MATCH_PROBE_BYTES <= sizeof TYPICAL_HEADER - 1; ++i) {
        uint8_t *c = &counts[Window_Slot(TYPICAL_HEADER + i)];
        *c = (uint8_t)(*c + (*c < 255));
    }
}

/* Gives a field of at most MATCH_PROBE_PATTERNS patterns its vector filter: each pattern's
 * fingerprint at the offset whose window is rarest in typical text, then among the field's
 * patterns (the first of equals), the fingerprints in order of their bytes spread over the
 * buckets, so that alike ones share a bucket, and every byte of them (both cases of a letter) in
 * the nibbles of its bucket. `windows` is room for a table of MATCH_TYPICAL_LOG2 slots. */
static void Index_BuildProbes(MatchField *field, const uint8_t *typical, uint8_t *windows)
{
    uint32_t n = field->patternCount;
    MatchProbe probes[MATCH_PROBE_PATTERNS];
    uint32_t prints[MATCH_PROBE_PATTERNS];
    memset(windows, 0, (size_t)1 << MATCH_TYPICAL_LOG2);
    for (uint32_t p = 0; p < n; ++p)
        for (uint32_t o = 0; o + MATCH_PROBE_BYTES <= field->patterns[p].length; ++o) {
            uint8_t *c = &windows[Window_Slot(field->patterns[p].text + o)];
            *c = (uint8_t)(*c + (*c < 255));
        }
    for (uint32_t p = 0; p < n; ++p) {
        const MatchPattern *pattern = &field->patterns[p];
        uint32_t best = 0, least = (uint32_t)-1;
        for (uint32_t o = 0; o + MATCH_PROBE_BYTES <= pattern->length; ++o) {
            uint32_t slot = Window_Slot(pattern->text + o);
            uint32_t count = (uint32_t)typical[slot] << 8 | windows[slot];
            if (count < least) {
                least = count;
                best = o;
            }
        }
        uint32_t print = Window_Print(pattern->text + best);
        /* In order of fingerprint (insertion: n is small). */
        uint32_t k = p;
        for (; k > 0 && prints[k - 1] > print; --k) {
            prints[k] = prints[k - 1];
            probes[k] = probes[k - 1];
        }
        prints[k] = print;
        probes[k] = {p, best, print};
    }
    memcpy(field->probes, probes, n * sizeof *probes);
    for (uint32_t b = 0; b <= MATCH_PROBE_BUCKETS; ++b)
        field->bucketFirst[b] = (uint8_t)(b * n / MATCH_PROBE_BUCKETS);
    for (uint32_t b = 0; b < MATCH_PROBE_BUCKETS; ++b)
        for (uint32_t k = field->bucketFirst[b]; k < field->bucketFirst[b + 1]; ++k) {
            const char *print = field->patterns[probes[k].pattern].text + probes[k].offset;
            for (int j = 0; j < MATCH_PROBE_BYTES; ++j) {
                unsigned char c = TEXT_FOLD[(unsigned char)print[j]];
                unsigned char cases[2] = {c, (unsigned char)(c >= 'a' && c <= 'z' ? c ^ 0x20 : c)};
                for (unsigned char v : cases) {
                    field->nibbles[2 * j][v & 15] |= (uint8_t)(1u << b);
                    field->nibbles[2 * j + 1][v >> 4] |= (uint8_t)(1u << b);
                }
            }
        }
    field->probeCount = n;
}

/* Enters one pattern into a field with a vector filter only: as an equal pattern already there
 * or as a new one, with test among its tests when test >= 0. Returns the pattern's index. */
static uint32_t Index_AddFiltered(FieldBuild *b, const Pattern *pattern, int32_t test)
{
    MatchField *field = b->field;
    uint32_t id = 0;
    while (id < field->patternCount &&
           !(b->patterns[id].length == pattern->length &&
             Text_EqualNoCase(b->patterns[id].text, pattern->text, pattern->length)))
        ++id;
    if (id == field->patternCount)
        b->patterns[field->patternCount++] = {pattern->text, (uint32_t)pattern->length, 0};
    if (test >= 0) {
        b->links[b->linkCount] = {(uint32_t)test, b->patterns[id].tests};
        b->patterns[id].tests = ++b->linkCount;
    }
    return id;
}

/* The stride of a hash table whose shortest pattern has `shortest` bytes. */
static size_t Index_Stride(size_t shortest)
{
    size_t stride = shortest - (MATCH_KEY_BYTES - 1);
    return stride > MATCH_MAX_STRIDE ? MATCH_MAX_STRIDE : stride;
}

/* Fewest patterns (of MATCH_KEY_BYTES bytes or more) field f needs for an index, where the
 * shortest has `shortest` bytes. */
static size_t Index_Fewest(int f, size_t shortest)
{
    size_t stride = Index_Stride(shortest);
    return f == FIELD_HEADER - 1 ? (MATCH_MIN_ENTRIES_HEADER_BY1 + stride - 1) / stride
                                 : MATCH_MIN_ENTRIES_FIELD;
}

/* Which fields get a vector filter alone (filtered[f]): where `vector` allows one, those that
 * would have an index by their patterns of MATCH_KEY_BYTES bytes or more, and whose patterns of
 * MATCH_PROBE_BYTES bytes or more are at most MATCH_PROBE_PATTERNS distinct ones. */
static void Index_ChooseFiltered(const RuleTable *table, int vector, int *filtered)
{
    Pattern distinct[4][MATCH_PROBE_PATTERNS], found[MATCH_PROBE_PATTERNS];
    uint32_t distinctCount[4] = {0, 0, 0, 0};
    size_t total[4] = {0, 0, 0, 0}, shortest[4];
    int many[4] = {0, 0, 0, 0};
    for (int f = 0; f < 4; ++f) {
        filtered[f] = 0;
        shortest[f] = (size_t)-1;
    }
    if (!vector)
        return;
    for (int32_t i = 0; i < table->count; ++i) {
        const FilterRule *rule = table->entries[i];
        if (!rule || many[FieldSlot(rule)])
            continue; /* a field of many patterns gets a hash table */
        int f = FieldSlot(rule);
        size_t least = 0;
        uint32_t keyed = Index_Patterns(rule, MATCH_KEY_BYTES, NULL, &least, NULL);
        uint32_t count = Index_Patterns(rule, MATCH_PROBE_BYTES, NULL, NULL, NULL);
        if (keyed) {
            total[f] += keyed;
            shortest[f] = least < shortest[f] ? least : shortest[f];
        }
        if (!count)
            continue;
        if (count > MATCH_PROBE_PATTERNS) {
            many[f] = 1;
            continue;
        }
        Index_Patterns(rule, MATCH_PROBE_BYTES, found, NULL, NULL);
        for (uint32_t k = 0; k < count && !many[f]; ++k) {
            uint32_t d = 0;
            while (d < distinctCount[f] &&
                   !(distinct[f][d].length == found[k].length &&
                     Text_EqualNoCase(distinct[f][d].text, found[k].text, found[k].length)))
                ++d;
            if (d < distinctCount[f])
                continue;
            if (distinctCount[f] == MATCH_PROBE_PATTERNS)
                many[f] = 1;
            else
                distinct[f][distinctCount[f]++] = found[k];
        }
    }
    for (int f = 0; f < 4; ++f)
        filtered[f] = !many[f] && total[f] && total[f] >= Index_Fewest(f, shortest[f]);
}

MatchIndex *MatchIndex_Build(const RuleTable *table, int vector)
{
    /* First the fields with a vector filter alone, which hold patterns from MATCH_PROBE_BYTES
     * bytes; the others hold them from MATCH_KEY_BYTES bytes. Then the patterns of each field,
     * their shortest length, and so which fields get a hash table, with what stride. */
    int filtered[4];
    Index_ChooseFiltered(table, vector && MatchIndex_CanFilter(), filtered);
    size_t fewest[4];
    for (int f = 0; f < 4; ++f)
        fewest[f] = filtered[f] ? MATCH_PROBE_BYTES : MATCH_KEY_BYTES;
    size_t patterns[4] = {0, 0, 0, 0}, shortest[4];
    for (int f = 0; f < 4; ++f)
        shortest[f] = (size_t)-1;
    size_t mostPatterns = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const FilterRule *rule = table->entries[i];
        size_t least = 0;
        uint32_t count =
            rule ? Index_Patterns(rule, fewest[FieldSlot(rule)], NULL, &least, NULL) : 0;
        if (!count)
            continue;
        int f = FieldSlot(rule);
        patterns[f] += count;
        shortest[f] = least < shortest[f] ? least : shortest[f];
        mostPatterns = count > mostPatterns ? count : mostPatterns;
    }
    size_t entries[4], size = RoundUp(sizeof(MatchIndex));
    uint32_t strides[4], bitsLog2[4], slotsLog2[4];
    int indexed[4];
    for (int f = 0; f < 4; ++f) {
        size_t stride = patterns[f] && !filtered[f] ? Index_Stride(shortest[f]) : 0;
        int hashed = stride && patterns[f] >= Index_Fewest(f, shortest[f]) &&
                     patterns[f] < ((size_t)1 << 28);
        strides[f] = hashed ? (uint32_t)stride : 0;
        entries[f] = patterns[f] * strides[f];
        bitsLog2[f] = Log2Above(entries[f] * 16, 9);
        slotsLog2[f] = Log2Above(entries[f] * 2, 4);
        indexed[f] = entries[f] || filtered[f];
        if (entries[f])
            size += RoundUp(((size_t)1 << bitsLog2[f]) / 8) +
                    RoundUp(sizeof(uint32_t) << slotsLog2[f]) + entries[f] * sizeof(MatchEntry);
        if (indexed[f])
            size += RoundUp(patterns[f] * sizeof(MatchPattern)) + patterns[f] * sizeof(MatchLink);
    }
    /* Then the rules that carry a test, and the patterns their tests are decided by. */
    size_t allPatterns = patterns[0] + patterns[1] + patterns[2] + patterns[3];
    size_t testable = 0, decidedBy = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const FilterRule *rule = table->entries[i];
        uint8_t kind;
        int picked;
        if (!rule || !Test_Kind(rule, indexed, fewest, &kind, &picked))
            continue;
        ++testable;
        uint32_t count = Test_Searches(rule, kind, NULL);
        decidedBy += count;
        mostPatterns = count > mostPatterns ? count : mostPatterns;
    }
    size += RoundUp(sizeof(uint32_t) * (size_t)table->count) + sizeof(MatchTest) * (testable + 1) +
            2 * RoundUp(sizeof(int32_t) * testable) + RoundUp(sizeof(uint32_t) * decidedBy) +
            sizeof(MatchSearch) * decidedBy + sizeof(Pattern) * mostPatterns;

    char *block = (char *)Mem_AllocZero(size);
    if (!block)
        return NULL;
    /* Room while building (given back at the end): how often each key occurs among a field's
     * patterns (as large as its largest hash table), each rule's test, a hash table of the tests
     * and one of the patterns they are decided by. */
    size_t mostSlots = 0;
    for (int f = 0; f < 4; ++f)
        if (entries[f] && ((size_t)1 << slotsLog2[f]) > mostSlots)
            mostSlots = (size_t)1 << slotsLog2[f];
    uint32_t testsLog2 = Log2Above(testable * 2, 4);
    uint32_t spansLog2 = Log2Above(decidedBy * 2, 4);
    size_t roomSize =
        RoundUp(sizeof(uint32_t) * mostSlots) + RoundUp(sizeof(uint32_t) * (size_t)table->count) +
        RoundUp(sizeof(uint32_t) << testsLog2) + RoundUp(sizeof(uint32_t) * testable) +
        RoundUp(sizeof(uint32_t) << spansLog2) + sizeof(SpanEntry) * decidedBy;
    char *room = (char *)Mem_Alloc(roomSize);
    if (!room) {
        Mem_Free(block);
        return NULL;
    }
    uint32_t *counts = (uint32_t *)room;
    uint32_t *ruleTest = (uint32_t *)(room + RoundUp(sizeof(uint32_t) * mostSlots));
    uint32_t *testSlots = ruleTest + RoundUp(sizeof(uint32_t) * (size_t)table->count) / 4;
    uint32_t *testNext = testSlots + RoundUp(sizeof(uint32_t) << testsLog2) / 4;
    SpanMap spans;
    spans.slots = testNext + RoundUp(sizeof(uint32_t) * testable) / 4;
    spans.slotsLog2 = spansLog2;
    spans.entries = (SpanEntry *)(spans.slots + RoundUp(sizeof(uint32_t) << spansLog2) / 4);
    spans.count = 0;
    memset(testSlots, 0, sizeof(uint32_t) << testsLog2);
    memset(spans.slots, 0, sizeof(uint32_t) << spansLog2);

    MatchIndex *index = (MatchIndex *)block;
    char *at = block + RoundUp(sizeof(MatchIndex));
    index->ruleCount = table->count;
    index->patternCount = (uint32_t)allPatterns;
    FieldBuild builds[4];
    memset(builds, 0, sizeof builds);
    for (int f = 0; f < 4; ++f) {
        index->patternBase[f] = f ? index->patternBase[f - 1] + (uint32_t)patterns[f - 1] : 0;
        if (!indexed[f])
            continue;
        MatchField *field = &index->fields[f];
        FieldBuild *b = &builds[f];
        b->field = field;
        if (entries[f]) {
            field->stride = strides[f];
            field->bitsLog2 = bitsLog2[f];
            field->slotsLog2 = slotsLog2[f];
            field->bits = b->bits = (uint32_t *)at;
            at += RoundUp(((size_t)1 << bitsLog2[f]) / 8);
            field->slots = b->slots = (uint32_t *)at;
            at += RoundUp(sizeof(uint32_t) << slotsLog2[f]);
            field->entries = b->entries = (MatchEntry *)at;
            at += entries[f] * sizeof(MatchEntry);
        }
        field->patterns = b->patterns = (MatchPattern *)at;
        at += RoundUp(patterns[f] * sizeof(MatchPattern));
        field->links = b->links = (MatchLink *)at;
        at += patterns[f] * sizeof(MatchLink);
    }
    uint32_t *actions = (uint32_t *)at;
    index->actions = actions;
    at += RoundUp(sizeof(uint32_t) * (size_t)table->count);
    MatchTest *tests = (MatchTest *)at;
    index->tests = tests;
    at += sizeof(MatchTest) * (testable + 1);
    int32_t *testRules = (int32_t *)at;
    index->testRules = testRules;
    at += RoundUp(sizeof(int32_t) * testable);
    uint32_t *testRest = (uint32_t *)at;
    index->testRest = testRest;
    at += RoundUp(sizeof(uint32_t) * testable);
    uint32_t *testPatterns = (uint32_t *)at;
    index->testPatterns = testPatterns;
    at += RoundUp(sizeof(uint32_t) * decidedBy);
    MatchSearch *searches = (MatchSearch *)at;
    index->searches = searches;
    at += sizeof(MatchSearch) * decidedBy;
    Pattern *found = (Pattern *)at; /* the patterns of one rule or test at a time */

    /* Each rule's actions, and its test: equal tests are one, numbered in three groups (decided
     * on every message, picked that then match, picked to be decided); each test's rules in table
     * order. Until its test is numbered, ruleTest[i] holds the group and kind of rule i's test
     * (RULE_GROUP), or none for a rule without a test. */
    uint32_t testCount = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const FilterRule *rule = table->entries[i];
        uint8_t kind;
        int picked;
        ruleTest[i] = (uint32_t)-1;
        actions[i] = rule ? rule->actions : 0;
        index->walked += rule != NULL;
        if (rule && rule->field >= FIELD_TO && rule->field <= FIELD_HEADER)
            index->fieldsUsed |= 1u << FieldSlot(rule);
        if (rule && Test_Kind(rule, indexed, fewest, &kind, &picked))
            ruleTest[i] =
                RULE_GROUP | (uint32_t)(picked ? 1 + (kind != MATCH_TEST_FOUND) : 0) << 8 | kind;
    }
    for (uint32_t group = 0; group < 3; ++group) {
        for (int32_t i = 0; i < table->count; ++i) {
            const FilterRule *rule = table->entries[i];
            if (ruleTest[i] == (uint32_t)-1 || !(ruleTest[i] & RULE_GROUP) ||
                (ruleTest[i] & ~RULE_GROUP) >> 8 != group)
                continue;
            size_t length = rule->text ? strlen(rule->text) : 0;
            uint32_t slot = Test_Hash(rule) >> (32 - testsLog2), t = testSlots[slot];
            while (t && !Test_Same(&tests[t - 1], rule, length))
                t = testNext[t - 1];
            if (!t) { /* the block is zeroed: the rest are filled in below */
                MatchTest *test = &tests[testCount];
                test->text = rule->text;
                test->length = length;
                test->kind = (uint8_t)ruleTest[i];
                test->field = (uint8_t)rule->field;
                test->condition = (uint8_t)rule->condition;
                test->firstRule = i;
                testNext[testCount] = testSlots[slot];
                t = testSlots[slot] = ++testCount;
            }
            ruleTest[i] = t - 1;
            ++tests[t - 1].ruleFirst; /* counted here, made a start below */
        }
        if (group == 0)
            index->alwaysTests = testCount;
        if (group == 1)
            index->foundTests = testCount;
    }
    index->testCount = testCount;
    uint32_t start = 0;
    for (uint32_t t = 0; t < testCount; ++t) {
        uint32_t n = tests[t].ruleFirst;
        tests[t].ruleFirst = testNext[t] = start; /* testNext now: where its next rule goes */
        start += n;
    }
    tests[testCount].ruleFirst = start;
    for (int32_t i = 0; i < table->count; ++i)
        if (ruleTest[i] != (uint32_t)-1)
            testRules[testNext[ruleTest[i]]++] = i;
    for (uint32_t t = 0; t < testCount; ++t) {
        uint32_t rest = 0;
        tests[t].lastKept = -1;
        for (uint32_t r = tests[t + 1].ruleFirst; r-- > tests[t].ruleFirst;) {
            rest |= actions[testRules[r]];
            testRest[r] = tests[t].actions = rest;
            if (tests[t].lastKept < 0 && !(actions[testRules[r]] & ACT_REMOVAL_BITS))
                tests[t].lastKept = testRules[r];
        }
    }

    /* The patterns each test is decided by, each one entry for all tests with that pattern (in
     * testPatterns until their numbers are known). */
    uint32_t decided = 0;
    for (uint32_t t = 0; t < testCount; ++t) {
        tests[t].patternFirst = decided;
        const FilterRule *rule = table->entries[tests[t].firstRule];
        uint32_t count = Test_Searches(rule, tests[t].kind, found);
        uint32_t key = rule->field | (tests[t].kind == MATCH_TEST_VARS ? 0x100u : 0);
        for (uint32_t k = 0; k < count; ++k)
            testPatterns[decided++] =
                (uint32_t)(SpanMap_Enter(&spans, key, &found[k], 1) - spans.entries);
    }
    tests[testCount].patternFirst = decided;

    /* Then field by field: how often each key occurs among the field's patterns, and the
     * patterns of every test the index holds, their keys chosen by those counts; a picked
     * test's patterns name it, and a pattern that tests are decided by takes its number. */
    for (int f = 0; f < 4; ++f) {
        if (!indexed[f])
            continue;
        if (entries[f]) {
            memset(counts, 0, sizeof *counts << slotsLog2[f]);
            for (uint32_t t = 0; t < testCount; ++t) {
                const FilterRule *rule = table->entries[testRules[tests[t].ruleFirst]];
                uint32_t count =
                    FieldSlot(rule) == f ? Index_Patterns(rule, fewest[f], found, NULL, NULL) : 0;
                for (uint32_t k = 0; k < count; ++k)
                    Index_CountKeys(counts, slotsLog2[f], &found[k]);
            }
        }
        for (uint32_t t = 0; t < testCount; ++t) {
            const FilterRule *rule = table->entries[testRules[tests[t].ruleFirst]];
            uint32_t count =
                FieldSlot(rule) == f ? Index_Patterns(rule, fewest[f], found, NULL, NULL) : 0;
            int32_t linked = t < index->alwaysTests ? -1 : (int32_t)t;
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t id = entries[f] ? Index_AddPattern(&builds[f], counts, &found[k], linked)
                                         : Index_AddFiltered(&builds[f], &found[k], linked);
                SpanEntry *entry =
                    spans.count ? SpanMap_Enter(&spans, (uint32_t)f + 1, &found[k], 0) : NULL;
                if (entry)
                    entry->number = index->patternBase[f] + id;
            }
        }
    }
    /* A pattern the index does not hold is a search; then each test's patterns by number. */
    for (uint32_t e = 0; e < spans.count; ++e) {
        SpanEntry *entry = &spans.entries[e];
        if (entry->number != SPAN_NONE)
            continue;
        entry->number = index->patternCount + index->searchCount;
        searches[index->searchCount++] = {entry->text, entry->length, entry->key & 0xFF,
                                          entry->key >> 8};
    }
    for (uint32_t p = 0; p < decided; ++p)
        testPatterns[p] = spans.entries[testPatterns[p]].number;
    Mem_Free(room);

    uint8_t typical[(size_t)1 << MATCH_TYPICAL_LOG2], windows[(size_t)1 << MATCH_TYPICAL_LOG2];
    int counted = 0;
    for (int f = 0; f < 4; ++f) {
        if (!filtered[f])
            continue;
        if (!counted)
            Typical_Count(typical);
        counted = 1;
        Index_BuildProbes(&index->fields[f], typical, windows);
    }
    return index;
}

const MatchIndex *MatchIndex_Get(RuleTable *table)
{
    MatchIndex *index = __atomic_load_n(&table->compiled, __ATOMIC_ACQUIRE);
    if (index || table->count < MATCH_INDEX_MIN_RULES)
        return index;
    MatchIndex *built = MatchIndex_Build(table, 1);
    if (!built)
        return NULL;
    MatchIndex *expected = NULL;
    if (__atomic_compare_exchange_n(&table->compiled, &expected, built, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return built;
    Mem_Free(built); /* another thread published its own first */
    return expected;
}

/* ---- Candidates -------------------------------------------------------------------------- */

int MatchCandidates_Init(MatchCandidates *set, const MatchIndex *index)
{
    MatchBits *sets[5] = {&set->tests, &set->found, &set->searched, &set->matched, &set->rules};
    size_t bounds[5] = {index->testCount - index->foundTests,
                        (size_t)index->patternCount + index->searchCount, index->searchCount,
                        index->testCount, (size_t)index->ruleCount};
    size_t words[5], summaries = 0, need = 0;
    for (int k = 0; k < 5; ++k) {
        words[k] = MatchBits_Words(bounds[k]);
        summaries += MatchBits_Words(words[k]);
        need += words[k] + MatchBits_Words(words[k]);
    }
    uint64_t *room = set->local;
    set->heap = {NULL, 0};
    set->lastKept = -1;
    if (need > MATCH_LOCAL_WORDS) {
        if (Buffer_Reserve(&set->heap, need * sizeof(uint64_t)) != 0)
            return -1;
        room = (uint64_t *)set->heap.bytes;
    }
    memset(room, 0, summaries * sizeof(uint64_t)); /* the summaries first, then the words */
    uint64_t *word = room + summaries;
    for (int k = 0; k < 5; ++k) {
        sets[k]->summary = room;
        room += MatchBits_Words(words[k]);
        sets[k]->words = word;
        word += words[k];
    }
    return 0;
}

void MatchCandidates_Release(MatchCandidates *set)
{
    Buffer_Release(&set->heap);
}

/* Marks pattern id of field as found in set, and the first time its tests too: as matched, or
 * as picked to be decided. */
static inline void Scan_Mark(const MatchIndex *index, int field, uint32_t id, MatchCandidates *set)
{
    const MatchField *f = &index->fields[field];
    if (!MatchBits_Add(&set->found, index->patternBase[field] + id))
        return;
    for (uint32_t l = f->patterns[id].tests; l; l = f->links[l - 1].next) {
        uint32_t t = f->links[l - 1].test;
        if (t < index->foundTests)
            MatchCandidates_Match(index, set, t);
        else
            MatchBits_Put(&set->tests, t - index->foundTests);
    }
}

/* 1 when pattern id of field occurs in text[0 .. length) where its part at `offset` lies at q. */
static inline int Scan_Occurs(const MatchField *f, uint32_t id, uint32_t offset, const char *text,
                              size_t length, size_t q)
{
    const MatchPattern *pattern = &f->patterns[id];
    return q >= offset && pattern->length <= length - (q - offset) &&
           Text_EqualNoCase(text + q - offset, pattern->text, pattern->length);
}

/* Verifies the entry whose key was read at q in text[0 .. length), and marks its pattern and
 * the pattern's rules in set where it occurs. Kept out of the scan's loop, which seldom comes
 * here. */
static __attribute__((noinline)) void Scan_Verify(const MatchIndex *index, int field,
                                                  const char *text, size_t length, size_t q,
                                                  const MatchEntry *entry, MatchCandidates *set)
{
    if (Scan_Occurs(&index->fields[field], entry->pattern, entry->offset, text, length, q))
        Scan_Mark(index, field, entry->pattern, set);
}

#if defined(RULESIFT_INDEX_AVX2)
/* The buckets of the vector filter that admit the fingerprint bytes at each of the 32 positions
 * from s (s[0 .. 32 + MATCH_PROBE_BYTES - 1) are read). */
__attribute__((target("avx2"))) static inline __m256i Probe_Block(const __m256i *tables,
                                                                  const unsigned char *s)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i in = _mm256_set1_epi8(-1);
    for (int j = 0; j < MATCH_PROBE_BYTES; ++j) {
        __m256i x = _mm256_loadu_si256((const __m256i *)(s + j));
        __m256i low = _mm256_and_si256(x, nibble);
        __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        in = _mm256_and_si256(in, _mm256_and_si256(_mm256_shuffle_epi8(tables[2 * j], low),
                                                   _mm256_shuffle_epi8(tables[2 * j + 1], high)));
    }
    return in;
}

/* Verifies the patterns of the buckets in `in` (one byte a position, `mask` the positions with
 * any) at positions from p, and marks those that occur. */
static __attribute__((noinline)) void Probe_Verify(const MatchIndex *index, int field,
                                                   const char *text, size_t length, size_t p,
                                                   const uint8_t *in, uint32_t mask,
                                                   MatchCandidates *set)
{
    const MatchField *f = &index->fields[field];
    for (; mask; mask &= mask - 1) {
        unsigned i = (unsigned)__builtin_ctz(mask);
        uint32_t print = Window_Print(text + p + i);
        for (unsigned buckets = in[i]; buckets; buckets &= buckets - 1) {
            unsigned b = (unsigned)__builtin_ctz(buckets);
            for (uint32_t k = f->bucketFirst[b]; k < f->bucketFirst[b + 1]; ++k) {
                const MatchProbe *probe = &f->probes[k];
                if (probe->print == print &&
                    Scan_Occurs(f, probe->pattern, probe->offset, text, length, p + i))
                    Scan_Mark(index, field, probe->pattern, set);
            }
        }
    }
}

/* The scan of a field through its vector filter, 32 positions a step: the last positions from a
 * copy padded with zero bytes, so that nothing past the value is read. */
__attribute__((target("avx2"))) static void Scan_Probes(const MatchIndex *index, int field,
                                                        const char *text, size_t length,
                                                        MatchCandidates *set)
{
    const MatchField *f = &index->fields[field];
    __m256i tables[2 * MATCH_PROBE_BYTES];
    for (int j = 0; j < 2 * MATCH_PROBE_BYTES; ++j)
        tables[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)f->nibbles[j]));
    const unsigned char *t = (const unsigned char *)text;
    alignas(32) uint8_t in[32];
    size_t p = 0;
    for (; p + 32 + MATCH_PROBE_BYTES - 1 <= length; p += 32) {
        __m256i hits = Probe_Block(tables, t + p);
        if (_mm256_testz_si256(hits, hits))
            continue;
        uint32_t mask =
            ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256()));
        _mm256_store_si256((__m256i *)in, hits);
        Probe_Verify(index, field, text, length, p, in, mask, set);
    }
    if (p + MATCH_PROBE_BYTES > length)
        return;
    unsigned char pad[32 + MATCH_PROBE_BYTES - 1];
    memset(pad, 0, sizeof pad);
    memcpy(pad, t + p, length - p);
    __m256i hits = Probe_Block(tables, pad);
    uint32_t mask =
        ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256()));
    uint32_t positions = (uint32_t)(length - MATCH_PROBE_BYTES - p + 1); /* 1 .. 32 */
    mask &= positions >= 32 ? ~(uint32_t)0 : ((uint32_t)1 << positions) - 1;
    if (mask) {
        _mm256_store_si256((__m256i *)in, hits);
        Probe_Verify(index, field, text, length, p, in, mask, set);
    }
}
#endif

int MatchIndex_CanFilter(void)
{
#if defined(RULESIFT_INDEX_AVX2)
    return __builtin_cpu_supports("avx2");
#else
    return 0;
#endif
}

void MatchIndex_Scan(const MatchIndex *index, int field, const char *text, size_t length,
                     MatchCandidates *set)
{
    const MatchField *f = &index->fields[field];
#if defined(RULESIFT_INDEX_AVX2)
    if (f->probeCount) {
        if (length >= MATCH_PROBE_BYTES)
            Scan_Probes(index, field, text, length, set);
        return;
    }
#endif
    if (!f->entryCount || length < MATCH_KEY_BYTES)
        return;
    const uint32_t *bits = f->bits, *slots = f->slots;
    const MatchEntry *entries = f->entries;
    const size_t stride = f->stride;
    const uint32_t bitShift = 32 - f->bitsLog2, slotShift = 32 - f->slotsLog2;
    for (size_t q = 0, last = length - MATCH_KEY_BYTES; q <= last; q += stride) {
        uint32_t key = Match_Key(text + q);
        uint32_t hash = key * MATCH_HASH;
        uint32_t bit = hash >> bitShift;
        if (!(bits[bit >> 5] & (1u << (bit & 31))))
            continue;
        for (uint32_t e = slots[hash >> slotShift]; e; e = entries[e - 1].next)
            if (entries[e - 1].key == key)
                Scan_Verify(index, field, text, length, q, &entries[e - 1], set);
    }
}
