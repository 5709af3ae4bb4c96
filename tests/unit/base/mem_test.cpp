// The allocator's methods, the test programs' failure injection and live-block count installed
// in their place (on which every allocation-failure walk relies), and the reusable buffer.
#include <gtest/gtest.h>

#include "base/base.h"
#include "support.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

TEST(Mem, FailsExactlyTheNthAllocation)
{
    Mem_FailNth(3);
    void *a = Mem_Alloc(8), *b = Mem_Alloc(8), *c = Mem_Alloc(8), *d = Mem_Alloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(Mem_FailureHappened(), 1);
    Mem_FailNth(0);
    EXPECT_EQ(Mem_FailureHappened(), 0);
    Mem_Free(a);
    Mem_Free(b);
    Mem_Free(d);
}

TEST(Mem, CountsLiveBlocksAndCopies)
{
    long live = Mem_LiveBlocks();
    char *s = Mem_StrDup("abc");
    char *t = Mem_StrDupLen("abcdef", 2);
    EXPECT_STREQ(s, "abc");
    EXPECT_STREQ(t, "ab");
    EXPECT_EQ(Mem_StrDup(nullptr), nullptr);
    EXPECT_EQ(Mem_LiveBlocks(), live + 2);
    Mem_Free(s);
    Mem_Free(t);
    Mem_Free(nullptr);
    EXPECT_EQ(Mem_LiveBlocks(), live);
}

namespace {
std::vector<size_t> recordedSizes;
int recordedReleases;
void *RecordAlloc(size_t size)
{
    recordedSizes.push_back(size);
    return malloc(size);
}
void RecordRelease(void *block)
{
    recordedReleases++;
    free(block);
}
}  // namespace

TEST(Mem, AllocationsGoThroughTheInstalledMethodsUntilTheyAreReplaced)
{
    static const MemMethods recording = {RecordAlloc, RecordRelease};
    const MemMethods *harness = Mem_SetMethods(&recording);
    ASSERT_NE(harness, nullptr);
    void *empty = Mem_AllocZero(0);  // size 0 asks for one byte
    char *copy = Mem_StrDup("abc");
    Mem_Free(nullptr);  // no block: no release
    Mem_Free(empty);
    Mem_Free(copy);
    // None puts the library's own (malloc and free) back.
    EXPECT_EQ(Mem_SetMethods(nullptr), &recording);
    void *own = Mem_Alloc(8);
    EXPECT_NE(own, nullptr);
    Mem_Free(own);
    const MemMethods *library = Mem_SetMethods(harness);
    EXPECT_NE(library, harness);
    EXPECT_EQ(recordedSizes, (std::vector<size_t>{1, 4}));
    EXPECT_EQ(recordedReleases, 2);
}

TEST(Mem, WalkStopsAtTheFirstCleanAttemptAndSeesLeaks)
{
    // An operation of three allocations needs four attempts: three failing, one clean.
    long attempts = AllocFailureWalk([](AllocAttempt &step) {
        step.Arm();
        void *p[3];
        for (auto &q : p)
            q = Mem_Alloc(4);
        step.Disarm();
        for (auto &q : p)
            Mem_Free(q);
    });
    EXPECT_EQ(attempts, 4);
}

TEST(Buffer, GrowsKeepingItsBytesAndStaysAsItWasWhenMemoryRunsOut)
{
    long live = Mem_LiveBlocks();
    Buffer buffer = {nullptr, 0};
    ASSERT_EQ(Buffer_Reserve(&buffer, 4), 0);
    EXPECT_EQ(buffer.size, 4u);
    memcpy(buffer.bytes, "abcd", 4);
    char *before = buffer.bytes;
    EXPECT_EQ(Buffer_Reserve(&buffer, 3), 0);  // large enough: the same bytes
    EXPECT_EQ(buffer.bytes, before);
    EXPECT_EQ(Buffer_Reserve(&buffer, 5), 0);  // twice the size beats a need just above it
    EXPECT_EQ(buffer.size, 8u);
    EXPECT_EQ(memcmp(buffer.bytes, "abcd", 4), 0);
    EXPECT_EQ(Buffer_Reserve(&buffer, 100), 0);  // a need beyond twice the size is met exactly
    EXPECT_EQ(buffer.size, 100u);
    EXPECT_EQ(memcmp(buffer.bytes, "abcd", 4), 0);
    before = buffer.bytes;
    Mem_FailNth(1);
    EXPECT_EQ(Buffer_Reserve(&buffer, 1000), -1);
    Mem_FailNth(0);
    EXPECT_EQ(buffer.bytes, before);
    EXPECT_EQ(buffer.size, 100u);
    EXPECT_EQ(Mem_LiveBlocks(), live + 1);
    Buffer_Release(&buffer);
    EXPECT_EQ(buffer.bytes, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(Mem_LiveBlocks(), live);
}
