// Self-timed long-list figures on both targets (Google Benchmark is built natively only): the
// long lists of matching_corpus.h with 10 to 100,000 rules, and its lists of repeated tests that
// the index cannot narrow (1,000 and 10,000 rules), per message and per rule, evaluated
// as Filter_GetMsgAction does (compiled) and by the plain walk of every rule (the same call with
// a trace, which never uses the compiled form). The Windows build runs under Wine with the DLL's
// objects. Checks first that both give the same word for every message of the corpus.
//   matching_timing [seconds per figure, default 0.5]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "matching/matching.h"
#include "matching_corpus.h"
#include "plain_walk.h"

namespace {

// Seconds per message over the corpus, in turn, for at least `least` seconds.
template <typename Eval>
double PerMessage(Eval eval, double least)
{
    const std::vector<std::string> &corpus = bench::Corpus();
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    size_t done = 0;
    double elapsed = 0;
    volatile uint32_t sink = 0;
    while (elapsed < least || done < corpus.size()) {
        for (const std::string &h : corpus)
            sink = sink + eval(h.c_str());
        done += corpus.size();
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return elapsed / (double)done;
}

// Times one list: compiled and plain per message, and the first call's compiling; prints a
// row. Returns the compiled time per message, or a negative value when the words differ.
double Row(const char *kind, const std::vector<bench::BenchRule> &rules, double least, double base)
{
    bench::BenchList list(rules);
    size_t count = rules.size();
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0 = Clock::now();
    const char *first = bench::Corpus()[0].c_str();
    uint32_t word = Filter_GetMsgAction(list.get(), first);  // builds the compiled form
    double compile = std::chrono::duration<double>(Clock::now() - t0).count();
    int differ = word != PlainWord(list.get(), first);
    for (const std::string &h : bench::Corpus())
        differ += Filter_GetMsgAction(list.get(), h.c_str()) != PlainWord(list.get(), h.c_str());
    if (differ) {
        std::printf("%s %zu rules: compiled and plain differ on %d messages\n", kind, count,
                    differ);
        return -1;
    }
    double compiled =
        PerMessage([&](const char *h) { return Filter_GetMsgAction(list.get(), h); }, least);
    double plain = PerMessage([&](const char *h) { return PlainWord(list.get(), h); },
                              count >= 10000 ? least / 4 : least);
    std::printf("%8s %8zu %10.2f us %9.1f ns %10.2f us %9.1f ns %9.2fx %9.2f ms\n", kind, count,
                compiled * 1e6, compiled * 1e9 / (double)count, plain * 1e6,
                plain * 1e9 / (double)count, base > 0 ? compiled / base : 1.0, compile * 1e3);
    std::fflush(stdout);
    return compiled;
}

}  // namespace

int main(int argc, char **argv)
{
    double least = argc > 1 ? std::atof(argv[1]) : 0.5;
    bench::Corpus();  // generated before anything is timed
    std::printf("%8s %8s %12s %12s %12s %12s %10s %12s\n", "list", "rules", "compiled/msg",
                "per rule", "plain/msg", "per rule", "vs 10", "compile");
    double base = 0;
    for (size_t count : {10, 100, 1000, 10000, 100000}) {
        double compiled = Row("long", bench::LongListRules(count, 11), least, base);
        if (compiled < 0)
            return 1;
        if (count == 10)
            base = compiled;
    }
    // Lists the index cannot narrow: Empty, whole values and whole-header tests, many rules each.
    for (size_t count : {1000, 10000})
        if (Row("repeated", bench::RepeatedRules(count, 5), least, base) < 0)
            return 1;
    return 0;
}
