/* The search that ignores ASCII case, Text_FindNoCase and Text_FindEitherNoCase: the inner loop
 * of every rule. It skips to candidate positions with a vector scan and verifies each; every
 * path gives exactly the result of trying every position in order. Which path a target builds:
 *   - native x86-64 (librulesift.so): SSE2 blocks of 16 candidates, and AVX2 blocks of 32 (64 for
 *     one pattern) where the processor has AVX2, chosen at run time;
 *   - the 32-bit Windows DLL (MinGW i686, built without SSE2): the same filter a machine word of
 *     candidates at a time (scan_words.cpp); any other target without SSE2 does the same. */
#include "internal.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
/* Natively on x86-64 the scan also has an AVX2 form, chosen at run time. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define RULESIFT_SCAN_AVX2 1
#include <immintrin.h>
#endif

static inline int IsAsciiLetter(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

/* The needle of pattern[0 .. length), length >= 1. */
static Needle Needle_Make(const char *pattern, size_t length)
{
    Needle n;
    n.pat = (const unsigned char *)pattern;
    n.len = length;
    n.first = TEXT_FOLD[n.pat[0]];
    n.final = TEXT_FOLD[n.pat[n.len - 1]];
    return n;
}

#if defined(RULESIFT_SCAN_AVX2)
/* The AVX2 form of the block scan below, 32 candidates a step (64 for one needle), from *pos
 * while whole steps fit; *pos receives where it stopped. Used only when the processor has AVX2. */
template <int Count>
__attribute__((target("avx2"))) static const unsigned char *
ScanAvx2(const unsigned char *t, size_t size, const Needle *needles, size_t longest, int *which,
         size_t *pos)
{
    __m256i firstValue[Count], firstFold[Count], finalValue[Count], finalFold[Count];
    for (int k = 0; k < Count; ++k) {
        firstValue[k] = _mm256_set1_epi8((char)needles[k].first);
        firstFold[k] = _mm256_set1_epi8(IsAsciiLetter(needles[k].first) ? 0x20 : 0);
        finalValue[k] = _mm256_set1_epi8((char)needles[k].final);
        finalFold[k] = _mm256_set1_epi8(IsAsciiLetter(needles[k].final) ? 0x20 : 0);
    }
    size_t p = *pos;
    if constexpr (Count == 1) {
        /* One needle: two blocks a step, tested together, while they fit. */
        for (; p + 63 + longest <= size; p += 64) {
            const unsigned char *tail = t + p + longest - 1;
            __m256i hit0 = _mm256_and_si256(
                _mm256_cmpeq_epi8(
                    _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(t + p)), firstFold[0]),
                    firstValue[0]),
                _mm256_cmpeq_epi8(
                    _mm256_or_si256(_mm256_loadu_si256((const __m256i *)tail), finalFold[0]),
                    finalValue[0]));
            __m256i hit1 = _mm256_and_si256(
                _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256((const __m256i *)(t + p + 32)),
                                                  firstFold[0]),
                                  firstValue[0]),
                _mm256_cmpeq_epi8(
                    _mm256_or_si256(_mm256_loadu_si256((const __m256i *)(tail + 32)), finalFold[0]),
                    finalValue[0]));
            __m256i any = _mm256_or_si256(hit0, hit1);
            if (_mm256_testz_si256(any, any))
                continue;
            uint64_t mask = (uint64_t)(uint32_t)_mm256_movemask_epi8(hit0) |
                            (uint64_t)(uint32_t)_mm256_movemask_epi8(hit1) << 32;
            for (; mask; mask &= mask - 1) {
                const unsigned char *c = t + p + __builtin_ctzll(mask);
                if (Needle_MatchesAt(&needles[0], c)) {
                    *which = 0;
                    *pos = p;
                    return c;
                }
            }
        }
    }
    for (; p + 31 + longest <= size; p += 32) {
        __m256i heads = _mm256_loadu_si256((const __m256i *)(t + p));
        unsigned masks[2] = {0, 0};
        for (int k = 0; k < Count; ++k) {
            __m256i tails = _mm256_loadu_si256((const __m256i *)(t + p + needles[k].len - 1));
            __m256i hit = _mm256_and_si256(
                _mm256_cmpeq_epi8(_mm256_or_si256(heads, firstFold[k]), firstValue[k]),
                _mm256_cmpeq_epi8(_mm256_or_si256(tails, finalFold[k]), finalValue[k]));
            masks[k] = (unsigned)_mm256_movemask_epi8(hit);
        }
        for (unsigned any = masks[0] | masks[1]; any; any &= any - 1) {
            unsigned i = (unsigned)__builtin_ctz(any);
            for (int k = 0; k < Count; ++k) {
                if ((masks[k] >> i & 1) && Needle_MatchesAt(&needles[k], t + p + i)) {
                    *which = k;
                    *pos = p;
                    return t + p + i;
                }
            }
        }
    }
    *pos = p;
    return NULL;
}
#endif

#if defined(__SSE2__)
/* Bit i set when candidate i of the block has the needle's first byte (in heads) and last byte
 * (in the 16 bytes at tails); letters compare by OR-ing in the case bit. */
static inline unsigned BlockHits(__m128i heads, const unsigned char *tails, __m128i firstValue,
                                 __m128i firstFold, __m128i finalValue, __m128i finalFold)
{
    __m128i last = _mm_loadu_si128((const __m128i *)tails);
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, firstFold), firstValue),
                                _mm_cmpeq_epi8(_mm_or_si128(last, finalFold), finalValue));
    return (unsigned)_mm_movemask_epi8(hit);
}
#endif

/* The first position p of t[0 .. size) where one of the Count (1 or 2) needles matches within
 * the size (p + len <= size); at a position where both match, needle 0 wins. *which (optional)
 * receives the needle's index. Reads nothing outside t[0 .. size). */
template <int Count>
static const unsigned char *Scan(const unsigned char *t, size_t size, const Needle *needles,
                                 int *which)
{
#if defined(__SSE2__)
    const int count = Count;
    size_t longest = needles[0].len;
    if (count > 1 && needles[1].len > longest)
        longest = needles[1].len;
    size_t p = 0;
#if defined(RULESIFT_SCAN_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        int k = 0;
        const unsigned char *found = ScanAvx2<Count>(t, size, needles, longest, &k, &p);
        if (found) {
            if (which)
                *which = k;
            return found;
        }
    }
#endif
    /* Blocks of 16 candidates whose every needle fits inside the size: compare the first and
     * last bytes of all 16 at once (letters by OR-ing in the case bit), verify the hits. */
    __m128i firstValue[2], firstFold[2], finalValue[2], finalFold[2];
    for (int k = 0; k < count; ++k) {
        firstValue[k] = _mm_set1_epi8((char)needles[k].first);
        firstFold[k] = _mm_set1_epi8(IsAsciiLetter(needles[k].first) ? 0x20 : 0);
        finalValue[k] = _mm_set1_epi8((char)needles[k].final);
        finalFold[k] = _mm_set1_epi8(IsAsciiLetter(needles[k].final) ? 0x20 : 0);
    }
    for (; p + 15 + longest <= size; p += 16) {
        __m128i heads = _mm_loadu_si128((const __m128i *)(t + p));
        unsigned masks[2] = {0, 0};
        for (int k = 0; k < count; ++k)
            masks[k] = BlockHits(heads, t + p + needles[k].len - 1, firstValue[k], firstFold[k],
                                 finalValue[k], finalFold[k]);
        for (unsigned any = masks[0] | masks[1]; any; any &= any - 1) {
            unsigned i = (unsigned)__builtin_ctz(any);
            for (int k = 0; k < count; ++k) {
                if ((masks[k] >> i & 1) && Needle_MatchesAt(&needles[k], t + p + i)) {
                    if (which)
                        *which = k;
                    return t + p + i;
                }
            }
        }
    }
    /* One needle: the candidates left (fewer than 16) are those of the block that ends at the
     * size, whose first ones were already tried and fail again, so one more block ends it. */
    if (count == 1 && p > 0 && p + needles[0].len <= size) {
        size_t q = size - 15 - needles[0].len;
        unsigned mask =
            BlockHits(_mm_loadu_si128((const __m128i *)(t + q)), t + q + needles[0].len - 1,
                      firstValue[0], firstFold[0], finalValue[0], finalFold[0]);
        mask &= ~0u << (p - q);
        for (; mask; mask &= mask - 1) {
            const unsigned char *c = t + q + __builtin_ctz(mask);
            if (Needle_MatchesAt(&needles[0], c)) {
                if (which)
                    *which = 0;
                return c;
            }
        }
        return NULL;
    }
    /* Two needles: the candidates that are left, one by one. */
    for (; p < size; ++p) {
        for (int k = 0; k < count; ++k) {
            if (p + needles[k].len <= size && Needle_MatchesAt(&needles[k], t + p)) {
                if (which)
                    *which = k;
                return t + p;
            }
        }
    }
    return NULL;
#else
    return WordScan_Find(t, size, needles, Count, which);
#endif
}

/* Scan up to end, or, without an end, up to the text's terminator without measuring the whole
 * text first: it is taken a window at a time, each scanned once its length is known, so a match
 * near the start (or a header block before a long body) costs only what comes before it. */
template <int Count>
static const unsigned char *ScanText(const char *text, const char *end, const Needle *needles,
                                     int *which)
{
    const unsigned char *t = (const unsigned char *)text;
    size_t shortest = needles[0].len, longest = needles[0].len;
    if (Count > 1) {
        shortest = needles[1].len < shortest ? needles[1].len : shortest;
        longest = needles[1].len > longest ? needles[1].len : longest;
    }
    if (end) {
        size_t size = end < text ? 0 : (size_t)(end - text);
        return size < shortest ? NULL : Scan<Count>(t, size, needles, which);
    }
    size_t from = 0, known = 0;
    for (;;) {
        size_t more = strnlen(text + known, TEXT_SCAN_WINDOW);
        known += more;
        if (known - from >= shortest) {
            const unsigned char *found = Scan<Count>(t + from, known - from, needles, which);
            /* Candidates from here on may need bytes beyond the window. A hit there is final
             * only at the text's end: before it, a longer pattern that begins earlier and runs
             * past the window was not tried yet. */
            size_t next = known + 1 > longest ? known + 1 - longest : 0;
            if (found && (more < TEXT_SCAN_WINDOW || (size_t)(found - t) < next))
                return found;
            if (next > from)
                from = next;
        }
        if (more < TEXT_SCAN_WINDOW)
            return NULL;
    }
}

const char *Text_FindNoCase(const char *text, const char *pattern, const char *end)
{
    if (!text || !pattern || !pattern[0])
        return NULL;
    Needle needle = Needle_Make(pattern, strlen(pattern));
    return (const char *)ScanText<1>(text, end, &needle, NULL);
}

const char *Text_FindSpanNoCase(const char *text, size_t size, const char *pattern, size_t length)
{
    if (!length || size < length)
        return NULL;
    Needle needle = Needle_Make(pattern, length);
    return (const char *)Scan<1>((const unsigned char *)text, size, &needle, NULL);
}

const char *Text_FindEitherNoCase(const char *text, const char *first, const char *second,
                                  const char *end, int *which)
{
    if (!text || !first || !first[0] || !second || !second[0])
        return NULL;
    Needle needles[2] = {Needle_Make(first, strlen(first)), Needle_Make(second, strlen(second))};
    return (const char *)ScanText<2>(text, end, needles, which);
}

/* ---- Line starts ------------------------------------------------------------------------- */

#if defined(RULESIFT_SCAN_AVX2)
/* Bits of the line feeds in the 32 bytes at t whose next byte makes a line start. */
template <bool AnyLine>
__attribute__((target("avx2"))) static inline uint32_t LineStartBits(const unsigned char *t,
                                                                     const __m256i *want)
{
    __m256i feeds = _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)t), want[0]);
    __m256i next = _mm256_loadu_si256((const __m256i *)(t + 1));
    if (AnyLine) { /* every byte but a blank: the letters and CR are among them */
        __m256i blank =
            _mm256_or_si256(_mm256_cmpeq_epi8(next, want[7]), _mm256_cmpeq_epi8(next, want[8]));
        return (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(blank, feeds));
    }
    __m256i folded = _mm256_or_si256(next, want[2]);
    __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(folded, want[3]), _mm256_cmpeq_epi8(folded, want[4])),
        _mm256_or_si256(_mm256_cmpeq_epi8(folded, want[5]), _mm256_cmpeq_epi8(folded, want[6])));
    hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(next, want[1]));
    return (uint32_t)_mm256_movemask_epi8(_mm256_and_si256(feeds, hit));
}

/* The AVX2 form of the block test below, 64 bytes a step while whole steps fit; returns where it
 * stopped, or the first line start found. Used only when the processor has AVX2. */
template <bool AnyLine>
__attribute__((target("avx2"))) static size_t
NextLineStartAvx2(const unsigned char *t, size_t p, size_t size, const unsigned char *letters)
{
    const __m256i want[9] = {
        _mm256_set1_epi8('\n'),
        _mm256_set1_epi8('\r'),
        _mm256_set1_epi8(0x20),
        _mm256_set1_epi8((char)letters[0]),
        _mm256_set1_epi8((char)letters[1]),
        _mm256_set1_epi8((char)letters[2]),
        _mm256_set1_epi8((char)letters[3]),
        _mm256_set1_epi8(' '),
        _mm256_set1_epi8('\t'),
    };
    for (; p + 65 <= size; p += 64) {
        uint64_t bits = LineStartBits<AnyLine>(t + p, want) |
                        (uint64_t)LineStartBits<AnyLine>(t + p + 32, want) << 32;
        if (bits)
            return p + (size_t)__builtin_ctzll(bits);
    }
    return p;
}
#endif

/* The first line start in t[from .. size) whose next byte also lies before size; size when there
 * is none. */
#if defined(__SSE2__)
template <bool AnyLine>
static size_t NextLineStart(const unsigned char *t, size_t from, size_t size,
                            const unsigned char *want)
{
    size_t p = from;
#if defined(RULESIFT_SCAN_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        p = NextLineStartAvx2<AnyLine>(t, p, size, want);
        if (p + 65 <= size)
            return p;
    }
#endif
    /* Blocks of 16 line feeds whose next bytes lie inside the size, the next bytes compared with
     * their case bit OR-ed in. */
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), caseBit = _mm_set1_epi8(0x20);
    const __m128i l0 = _mm_set1_epi8((char)want[0]), l1 = _mm_set1_epi8((char)want[1]),
                  l2 = _mm_set1_epi8((char)want[2]), l3 = _mm_set1_epi8((char)want[3]);
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    for (; p + 17 <= size; p += 16) {
        __m128i feeds = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(t + p)), lf);
        if (!_mm_movemask_epi8(feeds))
            continue;
        __m128i next = _mm_loadu_si128((const __m128i *)(t + p + 1));
        __m128i hit;
        if (AnyLine) {
            hit = _mm_andnot_si128(
                _mm_or_si128(_mm_cmpeq_epi8(next, space), _mm_cmpeq_epi8(next, tab)), feeds);
        } else {
            __m128i folded = _mm_or_si128(next, caseBit);
            hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, l0), _mm_cmpeq_epi8(folded, l1)),
                             _mm_or_si128(_mm_cmpeq_epi8(folded, l2), _mm_cmpeq_epi8(folded, l3)));
            hit = _mm_and_si128(feeds, _mm_or_si128(hit, _mm_cmpeq_epi8(next, cr)));
        }
        unsigned bits = (unsigned)_mm_movemask_epi8(hit);
        if (bits)
            return p + (size_t)__builtin_ctz(bits);
    }
    for (; p + 1 < size; ++p)
        if (t[p] == '\n' && IsLineStartByte<AnyLine>(t[p + 1], want))
            return p;
    return size;
}
#else
template <bool AnyLine>
static size_t NextLineStart(const unsigned char *t, size_t from, size_t size,
                            const unsigned char *want)
{
    return WordScan_NextLineStart(t, from, size, want, AnyLine);
}
#endif

void LineScan_Init(LineScan *scan, const char *text)
{
    scan->text = text;
    scan->known = 0;
    scan->ended = 0;
}

/* LineScan_Next for one kind of line start. */
template <bool AnyLine>
static size_t LineScan_Find(LineScan *scan, size_t from, const unsigned char *want)
{
    const unsigned char *t = (const unsigned char *)scan->text;
    /* The text is measured a window at a time, each scanned once its length is known; a line
     * feed that ends one window is tried with the next. */
    for (;;) {
        if (from + 1 >= scan->known && !scan->ended) {
            size_t more = strnlen(scan->text + scan->known, TEXT_SCAN_WINDOW);
            scan->known += more;
            scan->ended = more < TEXT_SCAN_WINDOW;
        }
        size_t p = from + 1 < scan->known ? NextLineStart<AnyLine>(t, from, scan->known, want)
                                          : scan->known;
        if (p < scan->known)
            return p;
        if (scan->ended)
            return LINESCAN_NONE;
        from = scan->known - 1;
    }
}

size_t LineScan_Next(LineScan *scan, size_t from, const char *letters, int anyLine)
{
    const unsigned char *want = (const unsigned char *)letters;
    return anyLine ? LineScan_Find<true>(scan, from, want) : LineScan_Find<false>(scan, from, want);
}
