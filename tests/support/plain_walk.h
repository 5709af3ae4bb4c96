// The reference word for compiled lists: the plain walk of every rule, as Match_Evaluate gives it
// with a trace that has steps (such a trace never takes the compiled form). Header-only, for the
// suites, the fuzz targets and the benchmarks alike.
#ifndef RULESIFT_TEST_PLAIN_WALK_H
#define RULESIFT_TEST_PLAIN_WALK_H

#include <stdint.h>

#include "matching/matching.h"

// The word the plain walk gives list for header.
inline uint32_t PlainWord(FilterList *list, const char *header)
{
    MatchStep step;
    MatchTrace trace{};
    trace.steps = &step;
    trace.capacity = 1;
    uint32_t word = Match_Evaluate(list, header, &trace);
    MatchTrace_Release(&trace);
    return word;
}

#endif
