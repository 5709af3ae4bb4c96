// Speed of message matching over a deterministic generated corpus (matching_corpus.h): realistic
// headers of 1 to 16 KB (Received chains, folded fields, DKIM signatures, some encoded words and
// 8-bit subjects). Mixed lists of 10, 100 and 1000 rules of every field and condition, and the
// long lists users build (blocked senders and subjects) of 10 to 100,000 rules, evaluated as
// Filter_GetMsgAction does (compiled when long enough) and by the plain walk of every rule.
// Reports messages per second and the time per rule per message.
//   build-x/bench/matching_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "lists/lists.h"
#include "matching/matching.h"
#include "matching_corpus.h"
#include "plain_walk.h"

namespace {

using bench::BenchList;
using bench::Corpus;
using bench::Header;
using bench::Rng;

void Report(benchmark::State &state, size_t rules)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["msgs/s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["s/rule/msg"] =
        benchmark::Counter((double)state.iterations() * (double)rules,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Messages of the corpus, in turn, against 10, 100 or 1000 rules of the mixed list.
void BM_Evaluate(benchmark::State &state)
{
    size_t rules = (size_t)state.range(0);
    BenchList list(bench::MixedRules(rules, 7));
    const std::vector<std::string> &corpus = Corpus();
    size_t bytes = 0, i = 0;
    for (auto _ : state) {
        const std::string &h = corpus[i++ % corpus.size()];
        benchmark::DoNotOptimize(Filter_GetMsgAction(list.get(), h.c_str()));
        bytes += h.size();
    }
    Report(state, rules);
    state.SetBytesProcessed((int64_t)bytes);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Evaluate)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

// Messages of the corpus, in turn, against the list made of rules (its first call, which
// compiles, outside the timing): compiled (as Filter_GetMsgAction evaluates) or plain, the two
// agreeing on every message.
template <bool Plain>
void RunList(benchmark::State &state, const std::vector<bench::BenchRule> &made, size_t rules)
{
    BenchList list(made);
    const std::vector<std::string> &corpus = Corpus();
    for (const std::string &h : corpus)
        if (Filter_GetMsgAction(list.get(), h.c_str()) != PlainWord(list.get(), h.c_str())) {
            state.SkipWithError("compiled and plain words differ");
            return;
        }
    size_t i = 0;
    for (auto _ : state) {
        const std::string &h = corpus[i++ % corpus.size()];
        benchmark::DoNotOptimize(Plain ? PlainWord(list.get(), h.c_str())
                                       : Filter_GetMsgAction(list.get(), h.c_str()));
    }
    Report(state, rules);
}

// A long list of 10 to 100,000 rules.
template <bool Plain>
void BM_LongList(benchmark::State &state)
{
    size_t rules = (size_t)state.range(0);
    RunList<Plain>(state, bench::LongListRules(rules, 11), rules);
}
BENCHMARK(BM_LongList<false>)
    ->Name("BM_LongList")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000);
BENCHMARK(BM_LongList<true>)
    ->Name("BM_LongList_plain")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000);

// A generated list of 1,000 or 10,000 rules that the index cannot narrow (RepeatedRules: Empty,
// whole values and whole-header tests, each carried by many rules).
template <bool Plain>
void BM_Repeated(benchmark::State &state)
{
    size_t rules = (size_t)state.range(0);
    RunList<Plain>(state, bench::RepeatedRules(rules, 5), rules);
}
BENCHMARK(BM_Repeated<false>)->Name("BM_Repeated")->Arg(1000)->Arg(10000);
BENCHMARK(BM_Repeated<true>)->Name("BM_Repeated_plain")->Arg(1000)->Arg(10000);

// Compiling a long list (the first evaluation after a change).
void BM_Compile(benchmark::State &state)
{
    BenchList list(bench::LongListRules((size_t)state.range(0), 11));
    const char *header = Corpus()[0].c_str();
    for (auto _ : state) {
        RuleTable_DropCompiled(list.get()->rules);
        benchmark::DoNotOptimize(Filter_GetMsgAction(list.get(), header));
    }
}
BENCHMARK(BM_Compile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 100 rules against headers of one size, 1 to 16 KB: the cost against the header size.
void BM_EvaluateBySize(benchmark::State &state)
{
    size_t size = (size_t)state.range(0);
    BenchList list(bench::MixedRules(100, 7));
    std::vector<std::string> headers;
    Rng rng{size};
    for (int i = 0; i < 64; ++i)
        headers.push_back(Header(rng, size));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Filter_GetMsgAction(list.get(), headers[i++ % 64].c_str()));
    Report(state, 100);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EvaluateBySize)->RangeMultiplier(2)->Range(1024, 16 * 1024)->Complexity(benchmark::oN);

// Field extraction alone (the three fields a call needs), over the corpus.
void BM_GetFields(benchmark::State &state)
{
    const std::vector<std::string> &corpus = Corpus();
    static const char *const PATTERNS[] = {"\nTO:", "\nFROM:", "\nSUBJECT:"};
    size_t i = 0;
    for (auto _ : state) {
        const std::string &h = corpus[i++ % corpus.size()];
        for (const char *p : PATTERNS) {
            char *value = nullptr;
            Header_GetField(h.c_str(), p, &value);
            Mem_Free(value);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFields);

// The three fields as an evaluation extracts them: one rule on each, Empty, which costs next to
// nothing to test once the value is there.
void BM_EvaluateFields(benchmark::State &state)
{
    BenchList list({{FIELD_TO, COND_EMPTY, ACT_DELETE, ""},
                    {FIELD_FROM, COND_EMPTY, ACT_DELETE, ""},
                    {FIELD_SUBJECT, COND_EMPTY, ACT_DELETE, ""}});
    const std::vector<std::string> &corpus = Corpus();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Filter_GetMsgAction(list.get(), corpus[i++ % corpus.size()].c_str()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateFields);

// Trying every position in order: the plain search, for comparison with Text_FindNoCase.
const char *PlainFindNoCase(const char *text, const char *pattern)
{
    size_t len = strlen(pattern), n = strlen(text);
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    for (size_t p = 0; p + len <= n; ++p) {
        size_t k = 0;
        while (k < len && fold((unsigned char)text[p + k]) == fold((unsigned char)pattern[k]))
            ++k;
        if (k == len)
            return text + p;
    }
    return nullptr;
}

// A miss over a whole 16 KB header: the search's scan rate (bytes per second).
template <bool Plain>
void BM_FindNoCase(benchmark::State &state)
{
    Rng rng{3};
    std::string h = Header(rng, 16 * 1024);
    for (auto _ : state) {
        const char *r = Plain ? PlainFindNoCase(h.c_str(), "Received: from nowhere")
                              : Text_FindNoCase(h.c_str(), "Received: from nowhere", nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * h.size()));
}
BENCHMARK(BM_FindNoCase<false>)->Name("BM_FindNoCase");
BENCHMARK(BM_FindNoCase<true>)->Name("BM_FindNoCase_plain");

}  // namespace

BENCHMARK_MAIN();
