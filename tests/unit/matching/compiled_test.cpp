// Compiled lists: the index finds exactly the rules whose patterns occur (held to the plain
// search on random texts, through its vector filter and its hash table), evaluation through it
// gives the plain walk's word on random lists and headers (and a trace without steps tells what
// the plain walk's does), every change to the rules drops it, memory running out while compiling
// or for a long list's candidates leaves the plain path with the same words, and threads that
// compile one list at once agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "matching/internal.h"
#include "support.h"
#include "testlists.h"
#include "plain_walk.h"

namespace {

std::string Show(const char *value)
{
    return value ? "'" + std::string(value) + "'" : "none";
}

// Everything a trace without steps tells but the steps: it goes through the compiled form.
std::string TraceSummary(FilterList *list, const char *header, bool withSteps)
{
    MatchStep step;
    MatchTrace trace{};
    trace.steps = withSteps ? &step : nullptr;
    trace.capacity = withSteps ? 1 : 0;
    uint32_t word = Match_Evaluate(list, header, &trace);
    std::string s = std::to_string(word) + " " + std::to_string(trace.count) + " " +
                    std::to_string(trace.ruleWord) + " " + std::to_string(trace.decision) + " " +
                    std::to_string(trace.spamAdded) + " " + std::to_string(trace.result);
    for (const char *value : trace.values)
        s += " " + Show(value);
    MatchTrace_Release(&trace);
    return s;
}

// A text of n pieces from a small alphabet of near-misses, so patterns often nearly occur.
std::string RandomText(std::mt19937 &rng, size_t n)
{
    static const char *const pieces[] = {"ab", "AB", "abc", "b", "ca", "x@y", "-", " ", "aB.c"};
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    return s;
}

// The test each rule of index carries, by rule number (-1: none).
std::vector<int64_t> RuleTests(const MatchIndex *index)
{
    std::vector<int64_t> tests((size_t)index->ruleCount, -1);
    for (uint32_t t = 0; t < index->testCount; ++t)
        for (uint32_t r = index->tests[t].ruleFirst; r < index->tests[t + 1].ruleFirst; ++r)
            tests[(size_t)index->testRules[r]] = t;
    return tests;
}

TEST(MatchIndexScan, FindsExactlyTheRulesThePlainSearchFinds)
{
    std::mt19937 rng(2024);
    int filtered = 0;
    for (int round = 0; round < 300; ++round) {
        // Contains rules on the Subject, 3 to 30 bytes long: every stride from 1 to 8, and
        // patterns that only a vector filter holds.
        std::vector<std::string> texts;
        std::vector<RuleValues> rules;
        size_t count = 24 + rng() % 40;
        size_t shortest = 3 + rng() % 12;
        for (size_t i = 0; i < count; ++i) {
            std::string t = RandomText(rng, 2 + rng() % 8);
            t.resize(std::max(shortest, std::min(t.size(), (size_t)30)), 'a');
            texts.push_back(t);
        }
        for (const std::string &t : texts)
            rules.push_back({FIELD_SUBJECT, COND_CONTAINS, ACT_SHOW, t.c_str()});
        ListGuard g{MakeList(rules)};
        // With a vector filter where the field's patterns are few (and the processor runs it),
        // and with a hash table; a rule either form cannot hold is visited always.
        for (int vector = 0; vector < 2; ++vector) {
            MatchIndex *index = MatchIndex_Build(g.list->rules, vector);
            ASSERT_NE(index, nullptr);
            filtered += index->fields[FIELD_SUBJECT - 1].probeCount != 0;
            std::vector<int64_t> ruleTests = RuleTests(index);
            for (int message = 0; message < 10; ++message) {
                std::string value = RandomText(rng, rng() % 60);
                std::set<int32_t> expected;
                for (size_t i = 0; i < texts.size(); ++i) {
                    bool always = ruleTests[i] < (int64_t)index->alwaysTests;
                    if (always)
                        ASSERT_LT(texts[i].size(), (size_t)MATCH_KEY_BYTES) << vector;
                    else if (Text_FindNoCase(value.c_str(), texts[i].c_str(), nullptr))
                        expected.insert((int32_t)i);
                }
                MatchCandidates set;
                ASSERT_EQ(MatchCandidates_Init(&set, index), 0);
                MatchIndex_Scan(index, FIELD_SUBJECT - 1, value.data(), value.size(), &set);
                // The rules of the tests the scan picked: to decide, matched, or put to combine.
                std::set<int32_t> got;
                for (int32_t i = 0; i < index->ruleCount; ++i) {
                    int64_t t = ruleTests[(size_t)i], found = index->foundTests;
                    bool picked =
                        t >= found
                            ? MatchBits_Has(set.tests.words, set.tests.summary, (size_t)(t - found))
                            : t >= (int64_t)index->alwaysTests &&
                                  (MatchBits_Has(set.matched.words, set.matched.summary,
                                                 (size_t)t) ||
                                   MatchBits_Has(set.rules.words, set.rules.summary, (size_t)i));
                    if (picked)
                        got.insert(i);
                }
                MatchCandidates_Release(&set);
                ASSERT_EQ(got, expected) << "value '" << value << "' " << vector;
            }
            Mem_Free(index);
        }
    }
    if (MatchIndex_CanFilter())
        EXPECT_GT(filtered, 50);  // fields of few patterns had a vector filter
}

// A random rule: every field and condition code, texts with tokens, placeholders, short and
// missing texts, in any case.
RuleValues RandomRule(std::mt19937 &rng, std::vector<std::string> &store)
{
    static const char *const words[] = {
        "alpha",      "Beta", "gamma@x.example", "delta", "ALPHA beta", "${LOGIN}",
        "${address}", "ab",   "x.example",       "Re: ",  "omega"};
    std::string text;
    for (int i = 0, n = 1 + (int)(rng() % 3); i < n; ++i)
        text += std::string(i ? (rng() % 2 ? ", " : ";") : "") + words[rng() % 11];
    store.push_back(text);
    uint32_t field = rng() % 8 == 0 ? rng() % 7 : FIELD_TO + rng() % 4;
    uint32_t condition = rng() % 10 == 0 ? rng() % 10 : COND_CONTAINS + rng() % 8;
    static const uint32_t actions[] = {ACT_DELETE,       ACT_SHOW,      ACT_SAVE | ACT_SHOW,
                                       ACT_RETURN_ERROR, ACT_NO_ACTION, ACT_RETRIEVE};
    return {field, condition, actions[rng() % 6], rng() % 16 == 0 ? nullptr : store.back().c_str()};
}

// A rule of a list of repeated tests: one of the pool's tests in any letter case, with any of
// the actions, so that many rules carry each test.
RuleValues RepeatedRule(std::mt19937 &rng, const std::vector<RuleValues> &pool,
                        std::vector<std::string> &store)
{
    static const uint32_t actions[] = {ACT_DELETE,          ACT_SHOW,
                                       ACT_SAVE | ACT_SHOW, ACT_SAVE,
                                       ACT_NO_ACTION,       ACT_RETURN_ERROR | ACT_DELETE,
                                       ACT_RETRIEVE,        ACT_NO_NOTIFY | ACT_RETRIEVE};
    RuleValues rule = pool[rng() % pool.size()];
    rule.actions = actions[rng() % 8];
    if (rule.text && rng() % 3 == 0) {
        store.push_back(rule.text);
        for (char &c : store.back())
            c = (char)(rng() % 2 ? toupper((unsigned char)c) : tolower((unsigned char)c));
        rule.text = store.back().c_str();
    }
    return rule;
}

// A pool of tests as lists that the index cannot narrow hold them: mostly Empty, Begins and
// Ends with (short values, variables) and the whole header, with some random ones.
std::vector<RuleValues> RepeatedPool(std::mt19937 &rng, std::vector<std::string> &store)
{
    static const char *const values[] = {"bob", "${LOGIN}", "${ADDRESS}", "Re:", "a",
                                         "",    "BETA",     "x.example",  "=?",  "bob@example.org"};
    std::vector<RuleValues> pool;
    for (size_t i = 0, n = 3 + rng() % 20; i < n; ++i) {
        uint32_t kind = rng() % 4;
        uint32_t field = FIELD_TO + rng() % 4;
        if (kind == 0)
            pool.push_back({field, COND_EMPTY, 0, nullptr});
        else if (kind == 1)
            pool.push_back(
                {field, rng() % 2 ? COND_BEGINS_WITH : COND_ENDS_WITH, 0, values[rng() % 10]});
        else if (kind == 2)
            pool.push_back(
                {FIELD_HEADER, (uint32_t)(COND_CONTAINS + rng() % 8), 0, values[rng() % 10]});
        else
            pool.push_back(RandomRule(rng, store));
    }
    return pool;
}

std::string RandomHeader(std::mt19937 &rng)
{
    static const char *const values[] = {"alpha",
                                         "BETA",
                                         "gamma@x.example",
                                         "Re: delta",
                                         "omega beta",
                                         "bob",
                                         "bob@example.org",
                                         "=?utf-8?Q?alp?=",
                                         "plain",
                                         "",
                                         "  ",
                                         "Re: bob"};
    static const char *const names[] = {"To", "From", "Subject", "X-Other", "Received"};
    std::string h;
    for (int i = 0, n = (int)(rng() % 7); i < n; ++i) {
        h += std::string(names[rng() % 5]) + ": " + values[rng() % 12];
        if (rng() % 4 == 0)
            h += std::string("\r\n ") + values[rng() % 12];
        h += "\r\n";
    }
    if (rng() % 16 == 0)
        return rng() % 2 ? " \t " : "";  // a whole header that is blank
    return h + (rng() % 2 ? "\r\nbody alpha\r\n" : "");
}

TEST(MatchCompiled, GivesThePlainWordOnRandomListsAndHeaders)
{
    std::mt19937 rng(99);
    int compiled = 0, headerIndexed = 0, sharedTests = 0, sharedSearches = 0, untested = 0;
    std::vector<bool> decided(MATCH_TEST_VARS + 1, false);
    for (int round = 0; round < 600; ++round) {
        std::vector<std::string> store;
        store.reserve(2000);
        std::vector<RuleValues> rules, globalRules;
        // Every third round a list of repeated tests, the others random rules.
        std::vector<RuleValues> pool;
        if (round % 3 == 2)
            pool = RepeatedPool(rng, store);
        for (size_t i = 0, n = pool.empty() ? 20 + rng() % 60 : 60 + rng() % 400; i < n; ++i)
            rules.push_back(pool.empty() ? RandomRule(rng, store) : RepeatedRule(rng, pool, store));
        // Every other list holds enough whole-header rules for that field to be indexed too.
        static const char *const lines[] = {"To: gamma@x.example", "Subject: Re: delta",
                                            "From: bob@example.org", "body alpha", "X-Other: "};
        for (size_t i = 0, n = round % 2 ? 80 : 0; i < n; ++i) {
            static const uint32_t conditions[] = {
                COND_CONTAINS,      COND_BEGINS_WITH,  COND_ENDS_WITH,    COND_NOT_CONTAINS,
                COND_CONTAINS_NONE, COND_CONTAINS_ALL, COND_CONTAINS_ANY, COND_EMPTY};
            uint32_t condition = conditions[rng() % 8];
            rules.insert(rules.begin() + rng() % rules.size(),
                         {FIELD_HEADER, condition, ACT_SHOW << (rng() % 3), lines[rng() % 5]});
        }
        for (size_t i = 0, n = rng() % 40; i < n; ++i)
            globalRules.push_back(pool.empty() || rng() % 2 ? RandomRule(rng, store)
                                                            : RepeatedRule(rng, pool, store));
        ListGuard account{MakeList(rules, rng() % 2 ? ACT_SHOW : 0)};
        ListGuard global{MakeList(globalRules, rng() % 2 ? ACT_SPAM_FOLDER : 0)};
        account.list->login = Mem_StrDup("bob");
        account.list->address = Mem_StrDup("bob@example.org");
        GlobalList registered(rng() % 4 == 0 ? account.list : global.list);
        // Every other pair of rounds with hash tables alone, as where no vector filter runs.
        if (round % 4 >= 2 && account.list->rules->count >= MATCH_INDEX_MIN_RULES)
            account.list->rules->compiled = MatchIndex_Build(account.list->rules, 0);
        for (int message = 0; message < 8; ++message) {
            std::string header = RandomHeader(rng);
            uint32_t word = Filter_GetMsgAction(account.list, header.c_str());
            ASSERT_EQ(word, PlainWord(account.list, header.c_str())) << "round " << round << "\n"
                                                                     << header;
            ASSERT_EQ(TraceSummary(account.list, header.c_str(), false),
                      TraceSummary(account.list, header.c_str(), true))
                << "round " << round << "\n"
                << header;
        }
        const MatchIndex *index = account.list->rules->compiled;
        compiled += index != nullptr;
        headerIndexed += index && MatchField_Indexed(&index->fields[FIELD_HEADER - 1]);
        if (!index)
            continue;
        std::vector<int> uses(index->patternCount + index->searchCount, 0);
        bool shared = false;
        for (uint32_t t = 0; t < index->testCount; ++t) {
            decided[index->tests[t].kind] = true;
            shared = shared || index->tests[t + 1].ruleFirst - index->tests[t].ruleFirst > 1;
            for (uint32_t p = index->tests[t].patternFirst; p < index->tests[t + 1].patternFirst;
                 ++p)
                uses[index->testPatterns[p]]++;
        }
        sharedTests += shared;
        sharedSearches += index->searchCount &&
                          *std::max_element(uses.begin() + index->patternCount, uses.end()) > 1;
        untested += index->tests[index->testCount].ruleFirst < (uint32_t)index->walked;
    }
    EXPECT_GT(compiled, 300);  // most lists were long enough to be compiled
    EXPECT_GT(headerIndexed, 150);
    EXPECT_EQ(decided, std::vector<bool>(MATCH_TEST_VARS + 1, true));  // every way to decide
    EXPECT_GT(sharedTests, 150);                                       // rules carrying one test
    EXPECT_GT(sharedSearches, 30);                                     // tests sharing one search
    EXPECT_GT(untested, 100);                                          // rules that can never match
}

TEST(MatchCompiled, CombinesTheRulesOfSharedTestsInTableOrder)
{
    // Two tests that both match, each carried by many rules; the word depends on the order in
    // which their actions meet: a word that keeps only what survives a conflict, one that
    // removes, and one that falls back to nothing (retrieving and deleting conflict away).
    struct Case {
        std::vector<uint32_t> lunch;  // actions of the Subject rules: first, then last
        uint32_t ann;                 // actions of the 30 From rules between them
        uint32_t word;
    } cases[] = {
        {{ACT_RETRIEVE, ACT_SAVE}, ACT_DELETE, ACT_SAVE},
        {{ACT_SHOW, ACT_SAVE}, ACT_DELETE, ACT_SHOW | ACT_SAVE},
        {{ACT_RETURN_ERROR | ACT_DELETE, ACT_SPAM_FOLDER | ACT_DELETE},
         ACT_DELETE,
         ACT_RETURN_ERROR | ACT_DELETE | ACT_SPAM_FOLDER},
        {{ACT_DELETE, ACT_SHOW}, ACT_DELETE | ACT_RETURN_ERROR, ACT_SHOW},
        {{ACT_RETRIEVE, ACT_RETRIEVE}, ACT_RETRIEVE, 0},  // 2, 0, 2, ... over 32 rules
    };
    const char *header = "From: ann@example.org\r\nSubject: lunch\r\n\r\n";
    for (const Case &c : cases) {
        std::vector<RuleValues> rules{{FIELD_SUBJECT, COND_CONTAINS, c.lunch[0], "lunch"}};
        for (int i = 0; i < 30; ++i)
            rules.push_back({FIELD_FROM, COND_BEGINS_WITH, c.ann, "ann"});
        rules.push_back({FIELD_SUBJECT, COND_CONTAINS, c.lunch[1], "LUNCH"});
        ListGuard g{MakeList(rules)};
        EXPECT_EQ(PlainWord(g.list, header), c.word) << c.lunch[0] << " " << c.ann;
        EXPECT_EQ(Filter_GetMsgAction(g.list, header), c.word) << c.lunch[0] << " " << c.ann;
        ASSERT_NE(g.list->rules->compiled, nullptr);
        EXPECT_EQ(g.list->rules->compiled->testCount, 2u);
    }
}

// A list of 42 rules, long enough to be compiled, that decides on the Subject: its From rules
// are too many for a vector filter, so that field has a hash table (and counts of its keys).
FilterList *LongList()
{
    std::vector<RuleValues> rules;
    std::vector<std::string> senders;
    for (int i = 0; i < 40; ++i)
        senders.push_back("nobody" + std::to_string(i) + "@never.example");
    for (const std::string &sender : senders)
        rules.push_back({FIELD_FROM, COND_CONTAINS, ACT_DELETE, sender.c_str()});
    rules.push_back({FIELD_SUBJECT, COND_CONTAINS, ACT_SHOW, "lunch"});
    rules.push_back({FIELD_SUBJECT, COND_CONTAINS_ANY, ACT_SAVE, "invoice, order"});
    return MakeList(rules);
}

const char *const LUNCH = "From: ann@example.org\r\nSubject: Lunch today\r\n\r\n";

TEST(MatchCompiled, EveryChangeToTheRulesDropsIt)
{
    ListGuard g{LongList()};
    FilterList *list = g.list;
    EXPECT_EQ(Filter_GetMsgAction(list, LUNCH), ACT_SHOW);
    ASSERT_NE(list->rules->compiled, nullptr);

    // A rule changed in place, then marked as the dialogs mark it.
    FilterRule *lunch = list->rules->entries[40];
    Mem_Free(lunch->text);
    lunch->text = Mem_StrDup("today");
    lunch->actions = ACT_SAVE;
    FilterList_SetModified(list);
    EXPECT_EQ(list->rules->compiled, nullptr);
    EXPECT_EQ(Filter_GetMsgAction(list, LUNCH), ACT_SAVE);

    // Appending and removing.
    FilterRule added{FIELD_FROM, COND_ENDS_WITH, ACT_SHOW, Mem_StrDup("example.org")};
    ASSERT_EQ(FilterList_AddRuleCopy(list, &added, nullptr), FLT_OK);
    EXPECT_EQ(list->rules->compiled, nullptr);
    EXPECT_EQ(Filter_GetMsgAction(list, LUNCH), ACT_SAVE | ACT_SHOW);
    ASSERT_NE(list->rules->compiled, nullptr);
    RuleTable_Remove(list, list->rules->entries[list->rules->count - 1]);
    EXPECT_EQ(list->rules->compiled, nullptr);
    EXPECT_EQ(Filter_GetMsgAction(list, LUNCH), ACT_SAVE);
    RuleTable_Clear(list);
    EXPECT_EQ(list->rules->compiled, nullptr);
    EXPECT_EQ(Filter_GetMsgAction(list, LUNCH), 0u);
}

TEST(MatchCompiled, MemoryRunningOutWhileCompilingLeavesThePlainWord)
{
    // Allocations 1 and 2 of the first call are the index's block and its room while it is
    // built; the later ones are the calls' own (field values), whose failures make rules miss as
    // always.
    // Besides the long list's rules: one decided from the scan, two sharing one search.
    const char *const headers[] = {LUNCH, "Subject: your order\r\n\r\n", "To: x\r\n\r\n"};
    AllocFailureWalk([&](AllocAttempt &step) {
        ListGuard g{LongList()};
        for (RuleValues extra : {RuleValues{FIELD_SUBJECT, COND_NOT_CONTAINS, ACT_SAVE, "order"},
                                 RuleValues{FIELD_HEADER, COND_CONTAINS, ACT_RETRIEVE, "To:"},
                                 RuleValues{FIELD_HEADER, COND_CONTAINS_NONE, ACT_SHOW, "to:"}})
            ASSERT_NE(AddRule(g.list, extra), nullptr);
        uint32_t words[3], traced[3];
        int32_t counts[3];
        step.Arm();
        for (int i = 0; i < 3; ++i) {
            words[i] = Filter_GetMsgAction(g.list, headers[i]);
            MatchTrace trace{};  // no steps: through the compiled form too
            traced[i] = Match_Evaluate(g.list, headers[i], &trace);
            counts[i] = trace.count;
            MatchTrace_Release(&trace);
        }
        bool failed = step.Disarm();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(counts[i], 45) << step.nth() << " " << i;  // every rule walked, or counted
            if (!failed || step.nth() <= 2) {
                EXPECT_EQ(words[i], PlainWord(g.list, headers[i])) << step.nth() << " " << i;
                EXPECT_EQ(traced[i], words[i]) << step.nth() << " " << i;
            }
        }
        EXPECT_NE(g.list->rules->compiled, nullptr);  // a later call compiled it
    });
}

TEST(MatchCompiled, MemoryRunningOutForALongListsCandidatesLeavesThePlainWord)
{
    // 16000 rules more, beyond the local room of an evaluation: the sets of tests, patterns and
    // rules it collects take the heap (allocation 1 of each call once the list is compiled), in
    // two levels of bits.
    ListGuard g{LongList()};
    std::vector<std::string> texts;
    for (int i = 0; i < 16000; ++i)
        texts.push_back("sender" + std::to_string(i) + "@never.example");
    for (const std::string &text : texts)
        ASSERT_NE(AddRule(g.list, {FIELD_FROM, COND_CONTAINS, ACT_DELETE, text.c_str()}), nullptr);
    ASSERT_NE(AddRule(g.list, {FIELD_FROM, COND_NOT_CONTAINS, ACT_SAVE, "sender15999@never"}),
              nullptr);
    const char *const headers[] = {LUNCH, "From: sender15999@never.example\r\n\r\n"};
    for (const char *header : headers)
        EXPECT_EQ(Filter_GetMsgAction(g.list, header), PlainWord(g.list, header));
    ASSERT_NE(g.list->rules->compiled, nullptr);
    for (const char *header : headers) {
        AllocFailureWalk([&](AllocAttempt &step) {
            MatchTrace trace{};
            step.Arm();
            uint32_t word = Filter_GetMsgAction(g.list, header);
            uint32_t traced = Match_Evaluate(g.list, header, &trace);
            int32_t count = trace.count;
            MatchTrace_Release(&trace);
            bool failed = step.Disarm();
            EXPECT_EQ(count, 16043) << step.nth();
            if (!failed || step.nth() == 1)
                EXPECT_EQ(word, PlainWord(g.list, header)) << step.nth();
            if (!failed)
                EXPECT_EQ(traced, word);
        });
    }
}

TEST(MatchCompiled, MemoryRunningOutToSubstituteLeavesThePlainWord)
{
    // Whole-header rules only, so that no field value is taken: once the list is compiled, an
    // evaluation's allocations are the substitutions of its variables. When one fails, the
    // compiled path gives way to the plain walk, whose own substitution then succeeds.
    std::vector<RuleValues> rules;
    static const char *const texts[] = {"${LOGIN}", "alpha", "${address}, omega", "bob ${LOGIN}"};
    static const uint32_t conditions[] = {COND_CONTAINS, COND_NOT_CONTAINS, COND_CONTAINS_ANY,
                                          COND_BEGINS_WITH};
    for (int i = 0; i < 40; ++i)
        rules.push_back(
            {FIELD_HEADER, conditions[i % 4], i % 3 ? ACT_SHOW : ACT_SAVE, texts[i % 4]});
    ListGuard g{MakeList(rules)};
    g.list->login = Mem_StrDup("bob");
    g.list->address = Mem_StrDup("bob@example.org");
    for (const char *header : {"X: bob alpha\r\n\r\n", "bob omega\r\n\r\n"}) {
        uint32_t plain = PlainWord(g.list, header);
        ASSERT_NE(plain, 0u);
        ASSERT_EQ(Filter_GetMsgAction(g.list, header), plain);  // compiles it
        long steps = AllocFailureWalk([&](AllocAttempt &step) {
            step.Arm();
            uint32_t word = Filter_GetMsgAction(g.list, header);
            step.Disarm();
            EXPECT_EQ(word, plain) << step.nth();
        });
        EXPECT_GE(steps, 2);  // at least one substitution failed
    }
}

TEST(MatchCompiled, AFailedCompilationIsTriedAgainAndTheWordsStayTheSame)
{
    ListGuard g{LongList()};
    for (long nth = 1; nth <= 2; ++nth) {  // the index's block, then its room while built
        AllocAttempt step(nth);
        step.Arm();
        uint32_t word = Filter_GetMsgAction(g.list, LUNCH);
        ASSERT_TRUE(step.Disarm());
        EXPECT_EQ(g.list->rules->compiled, nullptr) << nth;
        EXPECT_EQ(word, ACT_SHOW) << nth;
    }
    EXPECT_EQ(Filter_GetMsgAction(g.list, LUNCH), ACT_SHOW);
    EXPECT_NE(g.list->rules->compiled, nullptr);
}

#ifndef _WIN32
TEST(MatchCompiled, ThreadsCompilingOneListAtOnceAgree)
{
    for (int round = 0; round < 20; ++round) {
        ListGuard g{LongList()};
        long live = Mem_LiveBlocks();
        std::vector<std::thread> threads;
        std::vector<int> wrong(8, 0);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i)
                    wrong[t] += Filter_GetMsgAction(g.list, LUNCH) != ACT_SHOW;
            });
        for (std::thread &th : threads)
            th.join();
        EXPECT_EQ(wrong, std::vector<int>(8, 0));
        EXPECT_EQ(Mem_LiveBlocks(), live + 1);  // one index kept, the others freed
    }
}
#endif

}  // namespace
