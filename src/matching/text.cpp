/* The text helpers of message matching: a bounded search that ignores ASCII case, trimming in
 * place, a bounded copy and a blank test. The search is the inner loop of every rule, so it
 * skips to candidate positions with a vector scan (SSE2 where the target has it, memchr
 * otherwise); both paths give exactly the result of trying every position in order. */
#include "matching.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Maps every byte to its ASCII lower case; bytes outside A-Z map to themselves. */
struct FoldTable {
    unsigned char map[256];
    constexpr FoldTable() : map()
    {
        for (int i = 0; i < 256; ++i)
            map[i] = (unsigned char)((i >= 'A' && i <= 'Z') ? i + ('a' - 'A') : i);
    }
};
static constexpr FoldTable FOLD;

static inline int IsAsciiLetter(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

/* 1 when the count bytes at a and b are equal ignoring ASCII case. */
static inline int EqualFolded(const unsigned char *a, const unsigned char *b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (FOLD.map[a[i]] != FOLD.map[b[i]])
            return 0;
    return 1;
}

/* 1 when the candidate at t matches pat of length len (len >= 2), given that its first and last
 * bytes already do. */
static inline int MiddleMatches(const unsigned char *t, const unsigned char *pat, size_t len)
{
    return EqualFolded(t + 1, pat + 1, len - 2);
}

#if defined(__SSE2__)

/* First match of pat (len >= 1) among the candidates t[0 .. last]; reads t[0 .. last + len - 1]
 * only. Compares 16 candidates' first and last bytes at a time. */
static const unsigned char *FindCandidates(const unsigned char *t, size_t last,
                                           const unsigned char *pat, size_t len)
{
    unsigned char first = FOLD.map[pat[0]], final = FOLD.map[pat[len - 1]];
    const __m128i firstValue = _mm_set1_epi8((char)first);
    const __m128i firstFold = _mm_set1_epi8(IsAsciiLetter(first) ? 0x20 : 0);
    const __m128i finalValue = _mm_set1_epi8((char)final);
    const __m128i finalFold = _mm_set1_epi8(IsAsciiLetter(final) ? 0x20 : 0);
    size_t p = 0;
    for (; p + 16 <= last + 1; p += 16) {
        __m128i heads = _mm_loadu_si128((const __m128i *)(t + p));
        __m128i tails = _mm_loadu_si128((const __m128i *)(t + p + len - 1));
        __m128i hit = _mm_and_si128(
            _mm_cmpeq_epi8(_mm_or_si128(heads, firstFold), firstValue),
            _mm_cmpeq_epi8(_mm_or_si128(tails, finalFold), finalValue));
        unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        while (mask) {
            unsigned i = (unsigned)__builtin_ctz(mask);
            if (len < 2 || MiddleMatches(t + p + i, pat, len))
                return t + p + i;
            mask &= mask - 1;
        }
    }
    for (; p <= last; ++p)
        if (FOLD.map[t[p]] == first && FOLD.map[t[p + len - 1]] == final &&
            (len < 2 || MiddleMatches(t + p, pat, len)))
            return t + p;
    return NULL;
}

#else

/* The next position in t[from .. last] holding byte c, or none. */
static inline const unsigned char *NextByte(const unsigned char *t, size_t from, size_t last,
                                            unsigned char c)
{
    return from > last ? NULL : (const unsigned char *)memchr(t + from, c, last - from + 1);
}

/* First match of pat (len >= 1) among the candidates t[0 .. last]; reads t[0 .. last + len - 1]
 * only. Skips between candidate first bytes (both cases of a letter) with memchr. */
static const unsigned char *FindCandidates(const unsigned char *t, size_t last,
                                           const unsigned char *pat, size_t len)
{
    unsigned char first = FOLD.map[pat[0]], final = FOLD.map[pat[len - 1]];
    unsigned char other = IsAsciiLetter(first) ? (unsigned char)(first ^ 0x20) : first;
    const unsigned char *a = NextByte(t, 0, last, first);
    const unsigned char *b = other != first ? NextByte(t, 0, last, other) : NULL;
    while (a || b) {
        const unsigned char *c = (!b || (a && a < b)) ? a : b;
        if (FOLD.map[c[len - 1]] == final && (len < 2 || MiddleMatches(c, pat, len)))
            return c;
        size_t next = (size_t)(c - t) + 1;
        if (c == a)
            a = NextByte(t, next, last, first);
        else
            b = NextByte(t, next, last, other);
    }
    return NULL;
}

#endif

const char *Text_FindNoCase(const char *text, const char *pattern, const char *end)
{
    if (!text || !pattern || !pattern[0])
        return NULL;
    size_t len = strlen(pattern);
    size_t room;
    if (end) {
        if (end < text)
            return NULL;
        room = (size_t)(end - text);
    } else {
        room = strlen(text);
    }
    if (room < len)
        return NULL;
    return (const char *)FindCandidates((const unsigned char *)text, room - len,
                                        (const unsigned char *)pattern, len);
}

static inline int IsBlankByte(char c)
{
    return c == ' ' || c == '\t';
}

char *Text_Trim(char *text)
{
    if (!text)
        return NULL;
    char *start = text;
    while (IsBlankByte(*start))
        ++start;
    size_t len = strlen(start);
    size_t kept = len;
    while (kept && IsBlankByte(start[kept - 1]))
        --kept;
    /* Write only when something goes, so that a text with nothing to trim is left untouched. */
    if (start != text)
        memmove(text, start, kept);
    if (start != text || kept != len)
        text[kept] = '\0';
    return text;
}

int Text_IsBlank(const char *text)
{
    if (!text)
        return 1;
    while (IsBlankByte(*text))
        ++text;
    return *text == '\0';
}

char *Text_CopyBounded(char *dest, const char *source, int32_t size)
{
    if (!dest)
        return NULL;
    if (!source) {
        dest[0] = '\0';
        return dest;
    }
    if (size <= 0) {
        strcpy(dest, source);
        return dest;
    }
    size_t i = 0, max = (size_t)size - 1;
    for (; i < max && source[i]; ++i)
        dest[i] = source[i];
    dest[i] = '\0';
    return dest;
}
