/* Compiled lists: a rule table turned into one index per field over the patterns of its rules, so
 * that a message costs about the same with ten thousand rules as with ten. The index only picks
 * the rules worth testing (those whose pattern occurs in the value, and every rule it cannot
 * hold); evaluation tests them exactly as the plain walk does, in table order, so the action
 * word is the same. Keys are four bytes of a pattern with the case bit of each set: bytes equal
 * ignoring ASCII case give equal keys, and a key found in a value is then verified in full. The
 * compiled form is one block that the table owns and every change to the rules drops. */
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

/* One pattern of a rule: where it begins and how long it is. */
struct Pattern {
    const char *text;
    size_t length;
};

/* The patterns of a rule the index can hold, each at least `fewest` bytes long, written to out
 * (when given), and their number; 0 for a rule that must be tested as it stands. *mode (when
 * given) gets how evaluation treats it: Contains, Begins and Ends with hold their text (Does not
 * contain too, decided by it); Contains any, none and all hold every token when each is long
 * enough, and Contains all with a short token holds its longest one and is tested (the rule
 * needs every token, so that one too). *shortest (when given) gets the shortest pattern's
 * length. */
static uint32_t Index_Patterns(const FilterRule *rule, size_t fewest, Pattern *out,
                               size_t *shortest, uint8_t *mode)
{
    if (rule->field < FIELD_TO || rule->field > FIELD_HEADER || !rule->text ||
        RuleVars_Uses(rule->text))
        return 0;
    const char *text = rule->text, *p = text, *token;
    size_t length, least = (size_t)-1;
    uint32_t count = 0;
    Pattern one = {NULL, 0}, longest = {NULL, 0};
    uint8_t how = MATCH_MODE_VERIFY;
    switch (rule->condition) {
    case COND_CONTAINS:
        how = MATCH_MODE_FOUND;
        one = {text, strlen(text)};
        break;
    case COND_NOT_CONTAINS:
        how = MATCH_MODE_NONE_SEEN;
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
            if (mode)
                *mode = rule->condition == COND_CONTAINS_ANY    ? MATCH_MODE_FOUND
                        : rule->condition == COND_CONTAINS_NONE ? MATCH_MODE_NONE_SEEN
                                                                : MATCH_MODE_ALL_SEEN;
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
    if (mode)
        *mode = how;
    return 1;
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

/* The field slot (0 .. 3) of a rule's field; rules on other fields have no patterns. */
static inline int FieldSlot(const FilterRule *rule)
{
    return (int)((rule->field - 1) & 3);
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
 * rarest key), or as a new pattern with its keys in the filter and the hash table; with rule
 * among its rules when rule >= 0 (the index picks that rule where the pattern occurs). Returns
 * the pattern's index. */
static uint32_t Index_AddPattern(FieldBuild *b, const uint32_t *counts, const Pattern *pattern,
                                 int32_t rule)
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
    if (rule >= 0) {
        b->links[b->linkCount] = {rule, b->patterns[id].rules};
        b->patterns[id].rules = ++b->linkCount;
    }
    return id;
}

/* 1 for a mode whose rule evaluation visits on every message. */
static inline int Mode_Always(uint8_t mode)
{
    return mode == MATCH_MODE_PLAIN || mode == MATCH_MODE_NONE_SEEN ||
           mode == MATCH_MODE_ALL_SEEN || mode == MATCH_MODE_EMPTY;
}

/* 1 when rule's test is one search of its whole text, which then decides it. */
static int Rule_OneSearch(const FilterRule *rule)
{
    if (rule->field < FIELD_TO || rule->field > FIELD_HEADER || !rule->text ||
        rule->condition < COND_CONTAINS || rule->condition > COND_CONTAINS_ALL ||
        rule->condition == COND_BEGINS_WITH || rule->condition == COND_ENDS_WITH ||
        rule->condition == COND_EMPTY || !rule->text[0] || RuleVars_Uses(rule->text))
        return 0;
    return rule->condition == COND_CONTAINS || rule->condition == COND_NOT_CONTAINS ||
           !rule->text[strcspn(rule->text, TOKEN_DELIMITERS)];
}

/* Gives the plain rules that are one search each a shared search (memo), one per field and
 * text equal ignoring case, up to MATCH_MEMO_SLOTS of them. */
static void Index_ShareSearches(const RuleTable *table, MatchRule *rules)
{
    const FilterRule *shared[MATCH_MEMO_SLOTS];
    uint32_t count = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const FilterRule *rule = table->entries[i];
        if (!rule || rules[i].mode != MATCH_MODE_PLAIN || !Rule_OneSearch(rule))
            continue;
        uint32_t m = 0;
        size_t length = strlen(rule->text);
        while (m < count &&
               !(shared[m]->field == rule->field && strlen(shared[m]->text) == length &&
                 Text_EqualNoCase(shared[m]->text, rule->text, length)))
            ++m;
        if (m == count && count < MATCH_MEMO_SLOTS)
            shared[count++] = rule;
        rules[i].memo = m < count ? (uint8_t)(m + 1) : 0;
    }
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
 * or as a new one, with rule among its rules when rule >= 0. Returns the pattern's index. */
static uint32_t Index_AddFiltered(FieldBuild *b, const Pattern *pattern, int32_t rule)
{
    MatchField *field = b->field;
    uint32_t id = 0;
    while (id < field->patternCount &&
           !(b->patterns[id].length == pattern->length &&
             Text_EqualNoCase(b->patterns[id].text, pattern->text, pattern->length)))
        ++id;
    if (id == field->patternCount)
        b->patterns[field->patternCount++] = {pattern->text, (uint32_t)pattern->length, 0};
    if (rule >= 0) {
        b->links[b->linkCount] = {rule, b->patterns[id].rules};
        b->patterns[id].rules = ++b->linkCount;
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
    for (int f = 0; f < 4; ++f) {
        size_t stride = patterns[f] && !filtered[f] ? Index_Stride(shortest[f]) : 0;
        int hashed = stride && patterns[f] >= Index_Fewest(f, shortest[f]) &&
                     patterns[f] < ((size_t)1 << 28);
        strides[f] = hashed ? (uint32_t)stride : 0;
        entries[f] = patterns[f] * strides[f];
        bitsLog2[f] = Log2Above(entries[f] * 16, 9);
        slotsLog2[f] = Log2Above(entries[f] * 2, 4);
        if (entries[f])
            size += RoundUp(((size_t)1 << bitsLog2[f]) / 8) +
                    RoundUp(sizeof(uint32_t) << slotsLog2[f]) + entries[f] * sizeof(MatchEntry);
        if (entries[f] || filtered[f])
            size += RoundUp(patterns[f] * sizeof(MatchPattern)) + patterns[f] * sizeof(MatchLink);
    }
    size_t allPatterns = patterns[0] + patterns[1] + patterns[2] + patterns[3];
    size_t ruleWords = MatchBits_Words((size_t)table->count);
    size += RoundUp(sizeof(MatchRule) * (size_t)table->count) +
            sizeof(uint64_t) * (ruleWords + MatchBits_Words(ruleWords)) +
            RoundUp(sizeof(uint32_t) * ((size_t)table->count + 1)) +
            RoundUp(sizeof(uint32_t) * allPatterns) + sizeof(Pattern) * mostPatterns;

    char *block = (char *)Mem_AllocZero(size);
    if (!block)
        return NULL;
    MatchIndex *index = (MatchIndex *)block;
    char *at = block + RoundUp(sizeof(MatchIndex));
    index->ruleCount = table->count;
    index->patternCount = (uint32_t)allPatterns;
    FieldBuild builds[4];
    memset(builds, 0, sizeof builds);
    for (int f = 0; f < 4; ++f) {
        index->patternBase[f] = f ? index->patternBase[f - 1] + (uint32_t)patterns[f - 1] : 0;
        if (!entries[f] && !filtered[f])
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
    MatchRule *rules = (MatchRule *)at;
    index->rules = rules;
    at += RoundUp(sizeof(MatchRule) * (size_t)table->count);
    uint64_t *always = (uint64_t *)at;
    index->always = always;
    at += sizeof(uint64_t) * ruleWords;
    uint64_t *alwaysSummary = (uint64_t *)at;
    index->alwaysSummary = alwaysSummary;
    at += sizeof(uint64_t) * MatchBits_Words(ruleWords);
    uint32_t *markFirst = (uint32_t *)at;
    index->markFirst = markFirst;
    at += RoundUp(sizeof(uint32_t) * ((size_t)table->count + 1));
    uint32_t *marks = (uint32_t *)at;
    index->marks = marks;
    at += RoundUp(sizeof(uint32_t) * allPatterns);
    Pattern *found = (Pattern *)at; /* the patterns of one rule at a time */

    /* Each rule's part and mode (plain where its field has no index), and where its marks go. */
    uint32_t markCount = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const FilterRule *rule = table->entries[i];
        uint8_t mode = MATCH_MODE_PLAIN;
        int f = rule ? FieldSlot(rule) : 0;
        uint32_t count = rule ? Index_Patterns(rule, fewest[f], NULL, NULL, &mode) : 0;
        if (!count || (!entries[f] && !filtered[f]))
            mode = MATCH_MODE_PLAIN;
        if (rule && (rule->field < FIELD_TO || rule->field > FIELD_HEADER))
            mode = MATCH_MODE_NEVER;
        else if (rule && rule->condition == COND_EMPTY)
            mode = MATCH_MODE_EMPTY;
        markFirst[i] = markCount;
        if (mode == MATCH_MODE_NONE_SEEN || mode == MATCH_MODE_ALL_SEEN)
            markCount += count;
        index->walked += rule != NULL;
        if (!rule)
            continue;
        size_t length = rule->text ? strlen(rule->text) : 0;
        rules[i] = {rule->text,
                    length > UINT32_MAX ? 0 : (uint32_t)length,
                    rule->actions,
                    mode,
                    (uint8_t)(mode == MATCH_MODE_NEVER ? 0 : rule->field),
                    (uint8_t)(rule->condition <= COND_CONTAINS_ALL ? rule->condition : 0),
                    0};
    }
    markFirst[table->count] = markCount;
    Index_ShareSearches(table, rules);

    /* Then field by field: how often each key occurs among the field's patterns (in a table
     * as large as its hash table, given back at the end), and every rule either goes into the
     * index, its keys chosen by those counts, or is tested always. */
    size_t mostSlots = 0;
    for (int f = 0; f < 4; ++f)
        if (entries[f] && ((size_t)1 << slotsLog2[f]) > mostSlots)
            mostSlots = (size_t)1 << slotsLog2[f];
    uint32_t *counts = mostSlots ? (uint32_t *)Mem_Alloc(sizeof *counts * mostSlots) : NULL;
    if (mostSlots && !counts) {
        Mem_Free(block);
        return NULL;
    }
    for (int f = 0; f < 4; ++f) {
        if (!entries[f] && !filtered[f])
            continue;
        if (entries[f]) {
            memset(counts, 0, sizeof *counts << slotsLog2[f]);
            for (int32_t i = 0; i < table->count; ++i) {
                const FilterRule *rule = table->entries[i];
                uint32_t count = rule && FieldSlot(rule) == f
                                     ? Index_Patterns(rule, fewest[f], found, NULL, NULL)
                                     : 0;
                for (uint32_t k = 0; k < count; ++k)
                    Index_CountKeys(counts, slotsLog2[f], &found[k]);
            }
        }
        for (int32_t i = 0; i < table->count; ++i) {
            const FilterRule *rule = table->entries[i];
            uint32_t count = rule && FieldSlot(rule) == f
                                 ? Index_Patterns(rule, fewest[f], found, NULL, NULL)
                                 : 0;
            int32_t linked = Mode_Always(rules[i].mode) ? -1 : i;
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t id = entries[f] ? Index_AddPattern(&builds[f], counts, &found[k], linked)
                                         : Index_AddFiltered(&builds[f], &found[k], linked);
                if (linked < 0)
                    marks[markFirst[i] + k] = index->patternBase[f] + id;
            }
        }
    }
    Mem_Free(counts);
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
    for (int32_t i = 0; i < table->count; ++i) {
        const FilterRule *rule = table->entries[i];
        if (rule && Mode_Always(rules[i].mode)) {
            always[i >> 6] |= (uint64_t)1 << (i & 63);
            alwaysSummary[i >> 12] |= (uint64_t)1 << ((i >> 6) & 63);
            ++index->alwaysCount;
        }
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
    size_t ruleWords = MatchBits_Words((size_t)index->ruleCount);
    size_t foundWords = MatchBits_Words(index->patternCount);
    size_t ruleSummary = MatchBits_Words(ruleWords), foundSummary = MatchBits_Words(foundWords);
    size_t need = ruleWords + foundWords + ruleSummary + foundSummary;
    uint64_t *room = set->local;
    set->heap = {NULL, 0};
    if (need > MATCH_LOCAL_WORDS) {
        if (Buffer_Reserve(&set->heap, need * sizeof(uint64_t)) != 0)
            return -1;
        room = (uint64_t *)set->heap.bytes;
    }
    set->rules.summary = room;
    set->found.summary = room + ruleSummary;
    memset(room, 0, (ruleSummary + foundSummary) * sizeof(uint64_t));
    set->rules.words = room + ruleSummary + foundSummary;
    set->found.words = set->rules.words + ruleWords;
    return 0;
}

void MatchCandidates_Release(MatchCandidates *set)
{
    Buffer_Release(&set->heap);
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

/* Marks pattern id of field as found in set, and the first time its rules too. */
static inline void Scan_Mark(const MatchIndex *index, int field, uint32_t id, MatchCandidates *set)
{
    const MatchField *f = &index->fields[field];
    if (!MatchBits_Add(&set->found, index->patternBase[field] + id))
        return;
    for (uint32_t l = f->patterns[id].rules; l; l = f->links[l - 1].next)
        MatchBits_Add(&set->rules, (size_t)f->links[l - 1].rule);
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
