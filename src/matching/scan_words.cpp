/* The word-at-a-time form of the scan, for targets without SSE2 (the 32-bit Windows DLL): the
 * same block filter as the vector form, a machine word (size_t) of candidates a step, with no
 * call into the C runtime. Every load lies inside the given size; the results are exactly those
 * of trying every position in order. Natively it is built too, so that its tests run there. */
#include "internal.h"

#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word scan reads the first byte low");

typedef size_t Word;
#define WORD_BYTES sizeof(Word)

static const Word WORD_ONES = (Word)-1 / 0xFF; /* 0x01 in every byte */
static const Word WORD_LOW7 = WORD_ONES * 0x7F;

/* The word whose every byte is b. */
static inline Word Word_Broadcast(unsigned char b)
{
    return WORD_ONES * b;
}

/* The word at p, which may be unaligned; p[0 .. WORD_BYTES) must lie inside the text. */
static inline Word Word_Load(const unsigned char *p)
{
    Word w;
    memcpy(&w, p, sizeof w);
    return w;
}

/* Bit 7 of each byte set exactly where that byte of x is zero (no carry between bytes, so no
 * false hit after a true one). */
static inline Word Word_ZeroBytes(Word x)
{
    return ~(((x & WORD_LOW7) + WORD_LOW7) | x | WORD_LOW7);
}

/* Bit 7 set in each byte of x that is zero and possibly in bytes above a zero one (a borrow),
 * none when no byte is zero: cheaper than Word_ZeroBytes, for a filter whose hits are verified. */
static inline Word Word_MaybeZeroBytes(Word x)
{
    return (x - WORD_ONES) & ~x & ~WORD_LOW7;
}

/* Bit 7 of each byte of w set where the byte, with fold OR-ed in, equals value's, and possibly
 * in bytes above such a one (Word_MaybeZeroBytes). */
static inline Word Word_MaybeEqual(Word w, Word value, Word fold)
{
    return Word_MaybeZeroBytes((w | fold) ^ value);
}

/* The index of the first byte flagged in a non-zero Word_ZeroBytes result. */
static inline size_t Word_FirstFlag(Word flags)
{
    return (size_t)(sizeof(Word) == 8 ? __builtin_ctzll((unsigned long long)flags)
                                      : __builtin_ctz((unsigned)flags)) >>
           3;
}

static inline Word CaseFold(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? Word_Broadcast(0x20) : 0;
}

template <int Count>
static const unsigned char *WordScan(const unsigned char *t, size_t size, const Needle *needles,
                                     int *which)
{
    size_t longest = needles[0].len;
    if (Count > 1 && needles[1].len > longest)
        longest = needles[1].len;
    Word firstValue[2], firstFold[2], finalValue[2], finalFold[2];
    for (int k = 0; k < Count; ++k) {
        firstValue[k] = Word_Broadcast(needles[k].first);
        firstFold[k] = CaseFold(needles[k].first);
        finalValue[k] = Word_Broadcast(needles[k].final);
        finalFold[k] = CaseFold(needles[k].final);
    }
    /* Words of candidates whose every needle fits inside the size: the first and last bytes of
     * all of them compared at once, the hits verified in order. One needle takes two words a
     * step, tested together. */
    size_t p = 0;
    if (Count == 1) {
        const Needle *n = &needles[0];
        for (; p + 2 * WORD_BYTES - 1 + n->len <= size; p += 2 * WORD_BYTES) {
            const unsigned char *tail = t + p + n->len - 1;
            Word hit0 = Word_MaybeEqual(Word_Load(t + p), firstValue[0], firstFold[0]) &
                        Word_MaybeEqual(Word_Load(tail), finalValue[0], finalFold[0]);
            Word hit1 =
                Word_MaybeEqual(Word_Load(t + p + WORD_BYTES), firstValue[0], firstFold[0]) &
                Word_MaybeEqual(Word_Load(tail + WORD_BYTES), finalValue[0], finalFold[0]);
            if (!(hit0 | hit1))
                continue;
            for (size_t half = 0; half < 2; ++half)
                for (Word any = half ? hit1 : hit0; any; any &= any - 1) {
                    const unsigned char *c = t + p + half * WORD_BYTES + Word_FirstFlag(any);
                    if (Needle_MatchesAt(n, c)) {
                        if (which)
                            *which = 0;
                        return c;
                    }
                }
        }
    }
    for (; p + WORD_BYTES - 1 + longest <= size; p += WORD_BYTES) {
        Word heads = Word_Load(t + p);
        Word hits[2] = {0, 0};
        for (int k = 0; k < Count; ++k)
            hits[k] =
                Word_MaybeEqual(heads, firstValue[k], firstFold[k]) &
                Word_MaybeEqual(Word_Load(t + p + needles[k].len - 1), finalValue[k], finalFold[k]);
        for (Word any = hits[0] | hits[1]; any; any &= any - 1) {
            size_t i = Word_FirstFlag(any);
            for (int k = 0; k < Count; ++k) {
                if ((hits[k] >> (i * 8 + 7) & 1) && Needle_MatchesAt(&needles[k], t + p + i)) {
                    if (which)
                        *which = k;
                    return t + p + i;
                }
            }
        }
    }
    /* The candidates that are left (fewer than a word and the longest needle), one by one. */
    for (; p < size; ++p) {
        for (int k = 0; k < Count; ++k) {
            if (p + needles[k].len <= size && Needle_MatchesAt(&needles[k], t + p)) {
                if (which)
                    *which = k;
                return t + p;
            }
        }
    }
    return NULL;
}

const unsigned char *WordScan_Find(const unsigned char *t, size_t size, const Needle *needles,
                                   int count, int *which)
{
    return count == 1 ? WordScan<1>(t, size, needles, which) : WordScan<2>(t, size, needles, which);
}

/* The bytes a line walk compares with, broadcast. */
struct LineWords {
    Word lf, cr, caseBit, space, tab, letter[4];
};

/* Bit 7 set in each byte of the word at t that is a line feed whose next byte (t[WORD_BYTES]
 * too is read) makes it a line start. */
template <bool AnyLine>
static inline Word LineHits(const unsigned char *t, const LineWords *w)
{
    Word feeds = Word_ZeroBytes(Word_Load(t) ^ w->lf);
    Word next = Word_Load(t + 1);
    if (AnyLine)
        return feeds & ~(Word_ZeroBytes(next ^ w->space) | Word_ZeroBytes(next ^ w->tab));
    Word folded = next | w->caseBit;
    return feeds & (Word_ZeroBytes(folded ^ w->letter[0]) | Word_ZeroBytes(folded ^ w->letter[1]) |
                    Word_ZeroBytes(folded ^ w->letter[2]) | Word_ZeroBytes(folded ^ w->letter[3]) |
                    Word_ZeroBytes(next ^ w->cr));
}

template <bool AnyLine>
static size_t WordLineStart(const unsigned char *t, size_t from, size_t size,
                            const unsigned char *letters)
{
    const LineWords w = {Word_Broadcast('\n'),
                         Word_Broadcast('\r'),
                         Word_Broadcast(0x20),
                         Word_Broadcast(' '),
                         Word_Broadcast('\t'),
                         {Word_Broadcast(letters[0]), Word_Broadcast(letters[1]),
                          Word_Broadcast(letters[2]), Word_Broadcast(letters[3])}};
    size_t p = from;
    /* Two words a step whose next bytes lie inside the size, skipped when neither holds a line
     * feed; then the line feeds' next bytes compared with their case bit OR-ed in. */
    for (; p + 2 * WORD_BYTES + 1 <= size; p += 2 * WORD_BYTES) {
        if (!(Word_MaybeZeroBytes(Word_Load(t + p) ^ w.lf) |
              Word_MaybeZeroBytes(Word_Load(t + p + WORD_BYTES) ^ w.lf)))
            continue;
        for (size_t q = p; q < p + 2 * WORD_BYTES; q += WORD_BYTES) {
            Word hit = LineHits<AnyLine>(t + q, &w);
            if (hit)
                return q + Word_FirstFlag(hit);
        }
    }
    for (; p + 1 < size; ++p)
        if (t[p] == '\n' && IsLineStartByte<AnyLine>(t[p + 1], letters))
            return p;
    return size;
}

size_t WordScan_NextLineStart(const unsigned char *t, size_t from, size_t size,
                              const unsigned char *letters, int anyLine)
{
    return anyLine ? WordLineStart<true>(t, from, size, letters)
                   : WordLineStart<false>(t, from, size, letters);
}
