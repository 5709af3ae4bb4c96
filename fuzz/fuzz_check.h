// The invariant check of the fuzz targets: a broken invariant stops the run with a report and
// the input that caused it, like a sanitizer finding.
#ifndef RULESIFT_FUZZ_CHECK_H
#define RULESIFT_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
