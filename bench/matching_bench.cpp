// Speed of message matching over a deterministic generated corpus: realistic headers of 1 to 16
// KB (Received chains, folded fields, DKIM signatures, some encoded words and 8-bit subjects) and
// rule lists of 10, 100 and 1000 rules mixing every field and condition. Reports messages per
// second and the time per rule per message, and fits the cost against the number of rules and
// against the header size (both should come out linear, O(N)).
//   build-x/bench/matching_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/base.h"
#include "lists/lists.h"
#include "matching/matching.h"

namespace {

// A small deterministic generator (64-bit LCG), the same sequence on every machine.
struct Rng {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

const char *const WORDS[] = {"invoice", "meeting",  "report", "offer",   "pills",  "cheap",
                             "winner",  "account",  "urgent", "project", "update", "review",
                             "free",    "discount", "lunch",  "travel",  "budget", "release",
                             "notice",  "security", "order",  "status",  "weekly", "digest"};
const char *const DOMAINS[] = {"example.org",  "mail.example.com", "lists.example.net",
                               "corp.example", "shop.example.biz", "news.example.info"};
const char *const NAMES[] = {"ann", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};

template <size_t N>
const char *Pick(Rng &rng, const char *const (&list)[N])
{
    return list[rng.Below(N)];
}

std::string Address(Rng &rng)
{
    return std::string(Pick(rng, NAMES)) + "." + Pick(rng, NAMES) + "@" + Pick(rng, DOMAINS);
}

std::string Subject(Rng &rng)
{
    std::string s;
    switch (rng.Below(6)) {
    case 0:  // an encoded UTF-8 word in the middle
        return std::string("Re: ") + Pick(rng, WORDS) + " =?utf-8?Q?caf=C3=A9_" + Pick(rng, WORDS) +
               "?= " + Pick(rng, WORDS);
    case 1:  // KOI8-R in base64, two words
        return "=?koi8-r?B?8NLJ18XU?= =?koi8-r?B?8NLJ18XU?= " + std::string(Pick(rng, WORDS));
    case 2:  // raw 8-bit text (converted by the message charset)
        return std::string("\xF0\xD2\xC9\xD7\xC5\xD4 ") + Pick(rng, WORDS);
    default:
        for (int i = 0, n = 3 + rng.Below(6); i < n; ++i)
            s += std::string(i ? " " : "") + Pick(rng, WORDS);
        return s;
    }
}

// One message header of about `size` bytes, CR LF line ends, ending with an empty line.
std::string Header(Rng &rng, size_t size)
{
    std::string h;
    int hop = 0;
    while (h.size() + 1200 < size) {  // the Received chain fills most of the size
        h += "Received: from relay" + std::to_string(hop) + "." + Pick(rng, DOMAINS) + " (relay" +
             std::to_string(hop) + " [10.0." + std::to_string(rng.Below(255)) + "." +
             std::to_string(rng.Below(255)) + "])\r\n\tby mx" + std::to_string(hop + 1) + "." +
             Pick(rng, DOMAINS) + " with ESMTPS id " + std::to_string(rng.Next()) + "\r\n\tfor <" +
             Address(rng) + ">; Tue, 22 Dec 2026 10:" + std::to_string(10 + rng.Below(50)) +
             ":00 +0000\r\n";
        ++hop;
        if (hop % 4 == 0) {
            h += "DKIM-Signature: v=1; a=rsa-sha256; d=" + std::string(Pick(rng, DOMAINS)) +
                 "; s=sel;\r\n\tb=";
            for (int line = 0; line < 4; ++line) {
                for (int i = 0; i < 64; ++i)
                    h += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                        [rng.Below(64)];
                h += "\r\n\t ";
            }
            h += "x\r\n";
        }
    }
    h += "Message-ID: <" + std::to_string(rng.Next()) + "@" + Pick(rng, DOMAINS) + ">\r\n";
    h += "Date: Tue, 22 Dec 2026 10:00:00 +0000\r\n";
    h += "From: \"" + std::string(Pick(rng, NAMES)) + "\" <" + Address(rng) + ">\r\n";
    h += "To: " + Address(rng);
    for (int i = 0, n = rng.Below(4); i < n; ++i)
        h += ",\r\n " + Address(rng);
    h += "\r\nSubject: " + Subject(rng) + "\r\n";
    h += "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n\tcharset=\"";
    h += rng.Below(3) == 0 ? "koi8-r" : "utf-8";
    h += "\"\r\n";
    while (h.size() < size)
        h += "X-Filler-" + std::to_string(h.size()) + ": " + Pick(rng, WORDS) + " " +
             Pick(rng, WORDS) + "\r\n";
    h += "\r\n";
    return h;
}

// A rule list of `count` rules cycling through the fields and conditions, with texts from the
// word pool (some several words, some with "${LOGIN}"), built in memory.
class BenchList {
public:
    BenchList(size_t count, uint64_t seed)
    {
        Rng rng{seed};
        static const uint32_t FIELDS[] = {FIELD_TO, FIELD_FROM, FIELD_SUBJECT, FIELD_HEADER};
        rules_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            FilterRule &r = rules_[i];
            r.field = FIELDS[rng.Below(4)];
            r.condition = 1 + rng.Below(8);
            r.actions = (rng.Below(2) ? ACT_DELETE : ACT_SHOW) | (rng.Below(4) ? 0 : ACT_SAVE);
            std::string text = Pick(rng, WORDS);
            if (r.condition >= COND_CONTAINS_ANY && r.condition != COND_EMPTY)
                text += std::string(", ") + Pick(rng, WORDS) + " " + Pick(rng, WORDS);
            else if (rng.Below(8) == 0)
                text = "${LOGIN}";
            else if (r.field != FIELD_SUBJECT && rng.Below(2))
                text = Pick(rng, DOMAINS);
            texts_.push_back(text);
            r.text = r.condition == COND_EMPTY ? nullptr : &texts_.back()[0];
            entries_.push_back(&r);
        }
        table_.entries = entries_.data();
        table_.count = (int32_t)count;
        table_.capacity = (int32_t)count;
        list_.rules = &table_;
        list_.defaultActions = ACT_SHOW;
        list_.login = login_;
        list_.address = address_;
    }
    FilterList *get() { return &list_; }

private:
    std::vector<FilterRule> rules_;
    std::vector<FilterRule *> entries_;
    std::deque<std::string> texts_;
    RuleTable table_{};
    FilterList list_{};
    char login_[4] = "bob";
    char address_[16] = "bob@example.org";
};

// The corpus: 64 messages of 1 to 16 KB.
const std::vector<std::string> &Corpus()
{
    static const std::vector<std::string> corpus = [] {
        std::vector<std::string> c;
        Rng rng{42};
        for (int i = 0; i < 64; ++i)
            c.push_back(Header(rng, 1024 + rng.Below(15 * 1024)));
        return c;
    }();
    return corpus;
}

void Report(benchmark::State &state, size_t rules)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["msgs/s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["s/rule/msg"] =
        benchmark::Counter((double)state.iterations() * (double)rules,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Messages of the corpus, in turn, against 10, 100 or 1000 rules.
void BM_Evaluate(benchmark::State &state)
{
    size_t rules = (size_t)state.range(0);
    BenchList list(rules, 7);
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

// 100 rules against headers of one size, 1 to 16 KB: the cost against the header size.
void BM_EvaluateBySize(benchmark::State &state)
{
    size_t size = (size_t)state.range(0);
    BenchList list(100, 7);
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
