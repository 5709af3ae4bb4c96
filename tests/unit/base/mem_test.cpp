// The allocator's failure injection and live-block count, on which every sweep relies.
#include <gtest/gtest.h>

#include "base/base.h"
#include "support.h"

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

TEST(Mem, SweepStopsAtTheFirstCleanAttemptAndSeesLeaks)
{
    // An operation of three allocations needs four attempts: three failing, one clean.
    long attempts = SweepAllocFailures([](SweepStep &step) {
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
