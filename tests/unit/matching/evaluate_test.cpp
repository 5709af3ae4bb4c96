// Rule evaluation: the eight conditions, tokens, variables, how matching rules combine, the
// fall-back to default actions and the SPAM-directory rule; the host's text is only read, the
// only allocations are the documented ones, and failures turn into rules that do not match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "matching/internal.h"
#include "support.h"
#include "testlists.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// The Subject value has blanks around it, so rows that test its start or end also show that the
// value is trimmed to "Cheap Pills, today only". The part after the blank line belongs to the
// whole-header text but to no field.
const char *const HEADER = "Received: from mx.example.org\r\n"
                           "From: \"Ann Smith\" <ann@example.org>\r\n"
                           "To: bob@example.com, carol@example.com\r\n"
                           "Subject:   Cheap Pills, today only  \r\n"
                           "X-Spam: yes\r\n"
                           "\r\n"
                           "body text\r\n";

// No Subject line at all, as opposed to the next text, whose Subject is there but blank. Empty
// matches on both, while other conditions tell them apart.
const char *const NO_SUBJECT = "Received: x\r\nFrom: ann@example.org\r\nTo: bob@x\r\n\r\n";
const char *const EMPTY_SUBJECT = "Received: x\r\nSubject: \t \r\nTo: bob@x\r\n\r\n";
// Here and in the next text the tested field is the very first line, with no line break before it,
// so a search that relied on a preceding break would miss it.
const char *const FROM_FIRST = "From: spammer@bulk.example\r\nTo: ann@x\r\n\r\n";
const char *const SUBJECT_FIRST = "Subject: hi\r\nFrom: bob@x\r\n\r\n";

// One rule put to one header. The field and condition are plain numbers, so rows can also carry
// codes that name no field or condition, such as field 6 or condition 9.
struct ConditionCase {
    const char *name;
    const char *header;
    uint32_t field, condition;
    const char *text;
    bool matches;
};

// Each row becomes a list of a single rule, so the word tells directly whether that rule matched.
// The rows pin down the edges where conditions differ: empty text against no text, tokens that
// come to nothing, and a field that is absent rather than blank.
TEST(MatchConditions, Table)
{
    // No text and text without tokens are different cases: for Contains none and Contains all,
    // delimiters alone match because no token contradicts them, while a missing text misses. On an
    // absent field Not contains and Empty match, yet Begins with empty text misses, although it
    // matches on a value that is there. The rows for the message field, field 0 and field 6 use
    // just those two conditions, to show that such a field is not treated as an absent one.
    const ConditionCase cases[] = {
        {"contains, case ignored", HEADER, FIELD_SUBJECT, COND_CONTAINS, "PILLS", true},
        {"contains, absent text", HEADER, FIELD_SUBJECT, COND_CONTAINS, "viagra", false},
        {"contains, empty text never", HEADER, FIELD_SUBJECT, COND_CONTAINS, "", false},
        {"contains, no text never", HEADER, FIELD_SUBJECT, COND_CONTAINS, nullptr, false},
        {"not contains", HEADER, FIELD_FROM, COND_NOT_CONTAINS, "zed@", true},
        {"not contains, found", HEADER, FIELD_FROM, COND_NOT_CONTAINS, "ANN@", false},
        {"not contains, empty text", HEADER, FIELD_FROM, COND_NOT_CONTAINS, "", true},
        {"not contains, no text", HEADER, FIELD_FROM, COND_NOT_CONTAINS, nullptr, true},
        {"begins, value is trimmed", HEADER, FIELD_SUBJECT, COND_BEGINS_WITH, "cheap", true},
        {"begins, elsewhere", HEADER, FIELD_SUBJECT, COND_BEGINS_WITH, "pills", false},
        {"begins, longer than value", HEADER, FIELD_SUBJECT, COND_BEGINS_WITH,
         "cheap pills, today only and more", false},
        {"begins, empty text", HEADER, FIELD_SUBJECT, COND_BEGINS_WITH, "", true},
        {"begins, no text", HEADER, FIELD_SUBJECT, COND_BEGINS_WITH, nullptr, true},
        {"ends", HEADER, FIELD_SUBJECT, COND_ENDS_WITH, "TODAY ONLY", true},
        {"ends, elsewhere", HEADER, FIELD_SUBJECT, COND_ENDS_WITH, "today", false},
        {"ends, whole value", HEADER, FIELD_SUBJECT, COND_ENDS_WITH, "cheap pills, today only",
         true},
        {"ends, longer than value", HEADER, FIELD_SUBJECT, COND_ENDS_WITH,
         "x cheap pills, today only", false},
        {"ends, no text", HEADER, FIELD_SUBJECT, COND_ENDS_WITH, nullptr, true},
        {"any: one token", HEADER, FIELD_TO, COND_CONTAINS_ANY, "zed, carol;", true},
        {"any: none", HEADER, FIELD_TO, COND_CONTAINS_ANY, "zed,yan", false},
        {"any: delimiters only", HEADER, FIELD_TO, COND_CONTAINS_ANY, " ,; ", false},
        {"any: no text", HEADER, FIELD_TO, COND_CONTAINS_ANY, nullptr, false},
        {"none: one found", HEADER, FIELD_TO, COND_CONTAINS_NONE, "zed carol", false},
        {"none: none found", HEADER, FIELD_TO, COND_CONTAINS_NONE, "zed;yan", true},
        {"none: delimiters only", HEADER, FIELD_TO, COND_CONTAINS_NONE, ";;", true},
        {"none: no text", HEADER, FIELD_TO, COND_CONTAINS_NONE, nullptr, false},
        {"all: every token", HEADER, FIELD_TO, COND_CONTAINS_ALL, "a, b;c", true},
        {"all: one missing", HEADER, FIELD_TO, COND_CONTAINS_ALL, "bob,carol,zed", false},
        {"all: delimiters only", HEADER, FIELD_TO, COND_CONTAINS_ALL, " , ", true},
        {"all: no text", HEADER, FIELD_TO, COND_CONTAINS_ALL, nullptr, false},
        {"all: a tab is no delimiter", HEADER, FIELD_TO, COND_CONTAINS_ALL, "bob\tcarol", false},
        {"empty: value with text", HEADER, FIELD_SUBJECT, COND_EMPTY, nullptr, false},
        {"empty: blank value", EMPTY_SUBJECT, FIELD_SUBJECT, COND_EMPTY, "ignored", true},
        {"header: whole text", HEADER, FIELD_HEADER, COND_CONTAINS, "x-spam: YES", true},
        {"header: body too", HEADER, FIELD_HEADER, COND_ENDS_WITH, "text\r\n", true},
        {"header: not empty", HEADER, FIELD_HEADER, COND_EMPTY, nullptr, false},
        {"header: blanks are empty", " \t ", FIELD_HEADER, COND_EMPTY, nullptr, true},
        {"absent: not contains", NO_SUBJECT, FIELD_SUBJECT, COND_NOT_CONTAINS, "x", true},
        {"absent: empty", NO_SUBJECT, FIELD_SUBJECT, COND_EMPTY, nullptr, true},
        {"absent: contains", NO_SUBJECT, FIELD_SUBJECT, COND_CONTAINS, "x", false},
        {"absent: begins with empty", NO_SUBJECT, FIELD_SUBJECT, COND_BEGINS_WITH, "", false},
        {"absent: contains none", NO_SUBJECT, FIELD_SUBJECT, COND_CONTAINS_NONE, "x", false},
        {"first line: from contains", FROM_FIRST, FIELD_FROM, COND_CONTAINS, "spammer", true},
        {"first line: subject not empty", SUBJECT_FIRST, FIELD_SUBJECT, COND_EMPTY, nullptr, false},
        {"first line: header begins", SUBJECT_FIRST, FIELD_HEADER, COND_BEGINS_WITH,
         "subject:", true},
        {"message field never", HEADER, FIELD_MESSAGE, COND_NOT_CONTAINS, "x", false},
        {"field 0 never", HEADER, 0, COND_EMPTY, nullptr, false},
        {"field 6 never", HEADER, 6, COND_NOT_CONTAINS, "x", false},
        {"condition 9 never", HEADER, FIELD_SUBJECT, 9, "cheap", false},
        {"condition 0 never", HEADER, FIELD_HEADER, 0, "cheap", false},
    };
    for (const ConditionCase &c : cases) {
        // The list has no default actions, so a miss gives 0 as long as no global list is
        // registered.
        TestList list({{c.field, c.condition, ACT_SHOW, c.text}});
        EXPECT_EQ(Filter_GetMsgAction(list.get(), c.header), c.matches ? ACT_SHOW : 0u) << c.name;
    }
}

// Checks the combining step alone, without lists or headers: the word so far, the actions of the
// next matching rule, and the word that results.
TEST(MatchCombine, Table)
{
    // The order of the operands matters. Delete (0x1) followed by show (0x8) leaves only the show,
    // and delete followed by retrieve (0x2) cancels to 0. In the last row 0x93 meets 0x48: the
    // bits 0x80, 0x2 and 0x1 go, 0x10 survives, and the new bits join it to give 0x58.
    const struct {
        uint32_t before, actions, after;
    } cases[] = {
        {0, 0x80000000, 0x80000000},
        {0x1, 0x11, 0x11},
        {0x20, 0x1, 0x21},
        {0x1, 0x8, 0x8},
        {0xA, 0x8, 0x8},
        {0x80000000, 0x1, 0x80000000},
        {0x1, 0x2, 0},
        {0x181, 0x21, 0x1A1},
        {0x93, 0x48, 0x58},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Match_CombineActions(c.before, c.actions), c.after)
            << std::hex << c.before << " + " << c.actions;
}

TEST(MatchEvaluate, RulesCombineInOrderAndAZeroWordStartsAgain)
{
    // delete, then retrieve (conflict gives 0), then show: the show is taken as it stands.
    TestList list({{FIELD_SUBJECT, COND_CONTAINS, ACT_DELETE, "pills"},
                   {FIELD_FROM, COND_CONTAINS, ACT_RETRIEVE, "ann"},
                   {FIELD_TO, COND_CONTAINS, ACT_SHOW | ACT_RETRIEVE, "bob"}});
    // Step by step: 0 takes 0x1, then 0x1 with 0x2 gives 0, then 0 with 0xA gives 0xA. A word of 0
    // halfway does not end the walk or bring in the defaults.
    EXPECT_EQ(Filter_GetMsgAction(list.get(), HEADER), ACT_SHOW | ACT_RETRIEVE);
}

TEST(MatchEvaluate, NoListOrNoHeader)
{
    // Its defaults are not 0, so if the global list were consulted in the calls below, the
    // expected zeros would come out as 0x81.
    TestList global({}, ACT_DELETE | ACT_SPAM_FOLDER);
    GlobalList registered(global.get());
    // Not contains also matches where a field is absent, so this rule would show if a missing
    // header were walked like an empty one.
    TestList list({{FIELD_HEADER, COND_NOT_CONTAINS, ACT_SHOW, "x"}}, 0);
    EXPECT_EQ(Filter_GetMsgAction(nullptr, HEADER), 0u);
    EXPECT_EQ(Filter_GetMsgAction(list.get(), nullptr), 0u);  // the global list plays no part
    // The registered global list asks for the SPAM directory, which would turn this delete into
    // 0x81. Without a header that step is left out as well.
    TestList withDefaults({}, ACT_DELETE);
    EXPECT_EQ(Filter_GetMsgAction(withDefaults.get(), nullptr), ACT_DELETE);  // unchanged
}

TEST(MatchEvaluate, FallBackAndSpamDirectory)
{
    // Kept apart from 0 because a registered list whose defaults are 0 is a case of its own in the
    // table.
    const uint32_t NONE = 0xFFFFFFFF;  // no global list registered
    // The list's defaults come before the global ones, and either set is used only when the rules
    // leave no word. The SPAM bit (0x80) is a separate step: either list's defaults can ask for
    // it, even when a rule has decided, but it joins only a word that deletes. So 0x1 becomes
    // 0x81, while 0x11 (also saved), 0x101 and a word without delete stay as they are.
    const struct {
        const char *name;
        uint32_t ruleActions;  // 0: no rule matches
        uint32_t listDefaults, globalDefaults, result;
    } cases[] = {
        {"list defaults", 0, ACT_SAVE, ACT_DELETE, ACT_SAVE},
        {"global defaults when the list has none", 0, 0, ACT_SHOW, ACT_SHOW},
        {"nothing at all", 0, 0, NONE, 0},
        {"global registered with 0", 0, 0, 0, 0},
        {"spam from the list", ACT_DELETE, ACT_SPAM_FOLDER, NONE, 0x81},
        {"spam from the global list", ACT_DELETE, 0, ACT_SPAM_FOLDER, 0x81},
        {"spam added to list defaults", 0, ACT_DELETE, ACT_SPAM_FOLDER, 0x81},
        {"spam on global defaults", 0, 0, ACT_DELETE | ACT_SPAM_FOLDER, 0x81},
        {"saved: no spam", 0x11, ACT_SPAM_FOLDER, ACT_SPAM_FOLDER, 0x11},
        {"never spam", 0x101, ACT_SPAM_FOLDER, ACT_SPAM_FOLDER, 0x101},
        {"not deleting", ACT_RETURN_ERROR, ACT_SPAM_FOLDER, NONE, ACT_RETURN_ERROR},
        {"no global: only list", ACT_DELETE, 0, NONE, ACT_DELETE},
    };
    for (const auto &c : cases) {
        // "zzz" does not occur in the Subject, so a row with no rule actions gets a rule that
        // misses, not one that matches with an empty word.
        TestList list(
            {{FIELD_SUBJECT, COND_CONTAINS, c.ruleActions, c.ruleActions ? "pills" : "zzz"}},
            c.listDefaults);
        TestList global({}, c.globalDefaults == NONE ? 0 : c.globalDefaults);
        // Declared after the list it registers, so it is destroyed before that list.
        GlobalList registered(c.globalDefaults == NONE ? nullptr : global.get());
        EXPECT_EQ(Filter_GetMsgAction(list.get(), HEADER), c.result) << c.name;
    }
}

TEST(MatchEvaluate, GlobalListRulesUseTheAccountsVariables)
{
    TestList global({{FIELD_TO, COND_CONTAINS, ACT_SHOW, "${LOGIN}@example.com"}});
    GlobalList registered(global.get());
    TestList carol({}, 0, "carol", "carol@example.com");
    TestList dave({}, 0, "dave", "dave@example.com");
    EXPECT_EQ(Filter_GetMsgAction(carol.get(), HEADER), ACT_SHOW);
    EXPECT_EQ(Filter_GetMsgAction(dave.get(), HEADER), 0u);
}

TEST(MatchEvaluate, AGlobalListPassedInCountsTwice)
{
    TestList list({{FIELD_SUBJECT, COND_CONTAINS, ACT_SHOW | ACT_RETRIEVE, "pills"}});
    GlobalList registered(list.get());
    // The rule is applied once for the account and once for the global list. The first pass gives
    // show and retrieve (0xA); the second meets that word with the same actions and the retrieve
    // drops out, leaving 0x8. A single pass would have kept 0xA.
    EXPECT_EQ(Filter_GetMsgAction(list.get(), HEADER), ACT_SHOW);
}

TEST(RuleVars, Substitution)
{
    // Variable names are found in any letter case and in either order, and a value that is not set
    // is put in as nothing. An unclosed "${LOGIN" is plain text. A null result means that nothing
    // was replaced, so the caller has to fall back on the rule's own text.
    const struct {
        const char *login, *address, *text, *expected;  // expected nullptr: no substitution
    } cases[] = {
        {"bob", "bob@x.org", "${LOGIN} <${ADDRESS}>", "bob <bob@x.org>"},
        {"bob", "bob@x.org", "${ADDRESS}/${LOGIN}", "bob@x.org/bob"},
        {"bob", nullptr, "${login}-${LOGIN}", "bob-${LOGIN}"},  // only the first is replaced
        {nullptr, nullptr, "to ${LOGIN}!", "to !"},
        {"${ADDRESS}", "a@b", "${LOGIN}", "${ADDRESS}"},  // values are not searched again
        {"bob", "a@b", "plain", nullptr},
        {"bob", "a@b", "${LOGIN", nullptr},
        {"bob", "a@b", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        RuleVars vars;
        RuleVars_Init(&vars, c.login, c.address);
        const char *got = RuleVars_Substitute(&vars, c.text);
        if (c.expected)
            EXPECT_STREQ(got, c.expected) << c.text;
        else
            EXPECT_EQ(got, nullptr) << (c.text ? c.text : "(none)");
        // Released only after the comparison, because the result lies in the buffer that vars
        // holds.
        RuleVars_Release(&vars);
    }
}

TEST(RuleVars, BufferIsReusedWhileLargeEnoughAndFailureGivesNone)
{
    RuleVars vars;
    RuleVars_Init(&vars, "login", "addr");
    // Counted from here, so that only the substitutions' own allocations enter the difference.
    long before = Mem_AllocCount();
    const char *first = RuleVars_Substitute(&vars, "a long text with ${LOGIN} in it");
    // The first result takes 28 characters and this one 4, so it fits the same buffer and
    // overwrites the first text. From here on only the second result may be read.
    const char *second = RuleVars_Substitute(&vars, "${ADDRESS}");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "addr");
    EXPECT_EQ(Mem_AllocCount() - before, 1);
    RuleVars_Release(&vars);

    // Started afresh after the release: with the old buffer still in place, the short result would
    // need no allocation and there would be nothing to fail.
    RuleVars_Init(&vars, "login", "addr");
    Mem_FailNth(1);
    EXPECT_EQ(RuleVars_Substitute(&vars, "${LOGIN}"), nullptr);
    Mem_FailNth(0);
    RuleVars_Release(&vars);
}

// A page the process may read but not write, holding text.
class ReadOnlyText {
public:
    // The memory is mapped writable, filled, and only then made read-only. A later write to it
    // faults and ends the test program instead of failing one expectation. The text and its
    // terminator have to fit the mapping: 65536 bytes on Windows, four pages elsewhere.
    explicit ReadOnlyText(const std::string &text)
    {
#ifdef _WIN32
        size_ = 65536;
        base_ = (char *)VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        memcpy(base_, text.c_str(), text.size() + 1);
        // VirtualProtect needs somewhere to store the former protection and fails without it, even
        // though the value is not used here.
        DWORD old;
        VirtualProtect(base_, size_, PAGE_READONLY, &old);
#else
        // Whole pages, since mprotect changes protection page by page.
        size_ = (size_t)sysconf(_SC_PAGESIZE) * 4;
        base_ = (char *)mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
        memcpy(base_, text.c_str(), text.size() + 1);
        mprotect(base_, size_, PROT_READ);
#endif
    }
    ~ReadOnlyText()
    {
#ifdef _WIN32
        // With MEM_RELEASE the size has to be 0; the whole reservation is freed.
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, size_);
#endif
    }
    // The pointer is good only as long as this object lives.
    const char *get() const
    {
        return base_;
    }

private:
    char *base_;
    size_t size_;
};

TEST(MatchEvaluate, HostTextIsOnlyRead)
{
    // An empty-test on the whole header leaves the host's text as it is: later rules see it
    // unchanged, and read-only text is fine.
    const std::string text = "  Subject: x\r\nX: 1\r\n\r\n";
    ReadOnlyText header(text);
    // The first rule misses, as the header has text. The next two match only if the leading blanks
    // and the closing line breaks are still in place, so trimming for the Empty test must not
    // reach the text they see. Both tokens of the last rule occur, and the three words join.
    TestList list({{FIELD_HEADER, COND_EMPTY, ACT_DELETE, nullptr},
                   {FIELD_HEADER, COND_BEGINS_WITH, ACT_SHOW, "  subject"},
                   {FIELD_HEADER, COND_ENDS_WITH, ACT_SAVE, "1\r\n\r\n"},
                   {FIELD_HEADER, COND_CONTAINS_ALL, ACT_NO_NOTIFY, "x, 1"}});
    EXPECT_EQ(Filter_GetMsgAction(list.get(), header.get()), ACT_SHOW | ACT_SAVE | ACT_NO_NOTIFY);
    EXPECT_EQ(std::string(header.get()), text);
    // The matching side of the same check: finding a blank text empty must not write to it either.
    ReadOnlyText blank("   \t ");
    TestList empty({{FIELD_HEADER, COND_EMPTY, ACT_DELETE, nullptr}});
    EXPECT_EQ(Filter_GetMsgAction(empty.get(), blank.get()), ACT_DELETE);
}

TEST(MatchEvaluate, OnlyFieldValuesSubstitutionAndTokenCopiesAllocate)
{
    // The order of the rules matters for the count. The longest substituted text (22 characters)
    // comes before the 15 of the address, and the longer token list before the shorter one, so
    // each buffer is large enough when it is used again. The other way round, a buffer might have
    // to grow.
    TestList list(
        {
            {FIELD_SUBJECT, COND_CONTAINS, ACT_SHOW,
             "${LOGIN} and some more text"},                            // the values' block, buffer
            {FIELD_SUBJECT, COND_BEGINS_WITH, ACT_SHOW, "${ADDRESS}"},  // buffer reused
            {FIELD_FROM, COND_CONTAINS_ANY, ACT_SHOW, "ann, bob, carol, dave"},  // tokens
            {FIELD_TO, COND_CONTAINS_ALL, ACT_SHOW, "bob carol"},  // token copy reused
            {FIELD_SUBJECT, COND_ENDS_WITH, ACT_SHOW, "only"},
            {FIELD_HEADER, COND_CONTAINS, ACT_SHOW, "spam"},
            {FIELD_FROM, COND_NOT_CONTAINS, ACT_SHOW, "zed"},
        },
        0, "bob", "bob@example.com");
    long live = Mem_LiveBlocks();
    long before = Mem_AllocCount();
    EXPECT_EQ(Filter_GetMsgAction(list.get(), HEADER), ACT_SHOW);
    // One block for all field values, one substitution buffer and one token copy. Whole-header
    // rules and plain texts add nothing.
    EXPECT_EQ(Mem_AllocCount() - before, 1 + 1 + 1);
    // Everything the call took is given back. A compiled index kept on the list would show here as
    // one more block, so this also holds that seven rules are evaluated without one.
    EXPECT_EQ(Mem_LiveBlocks(), live);
}

TEST(MatchEvaluate, FailuresMakeRulesMissNeverTheCall)
{
    // Normal: show, then no-notify (kept with show) = 0x48; "pills" is found by both.
    TestList list({{FIELD_SUBJECT, COND_CONTAINS, ACT_SHOW, "pills"},
                   {FIELD_SUBJECT, COND_CONTAINS, ACT_NO_NOTIFY, "${LOGIN}"},
                   {FIELD_TO, COND_CONTAINS_NONE, ACT_SAVE, "zed yan"}},
                  0, "pills");
    std::vector<uint32_t> results;
    // The walk fails the first allocation, then the second, and so on, and ends with an attempt in
    // which none fails. Three allocations therefore give four results.
    AllocFailureWalk([&](AllocAttempt &step) {
        step.Arm();
        uint32_t r = Filter_GetMsgAction(list.get(), HEADER);
        step.Disarm();
        results.push_back(r);
    });
    // The position in this list is the number of the failed allocation less one, so a change in
    // the order or number of allocations shifts the entries. Each failure costs only the rule that
    // needed the memory: the first attempt loses the show but keeps 0x40 and 0x10, and the last
    // one gives the full 0x58.
    const std::vector<uint32_t> expected = {
        ACT_NO_NOTIFY | ACT_SAVE,             // the values' block fails at rule 1; rule 2 takes it
        ACT_SHOW | ACT_SAVE,                  // substitution fails: "${LOGIN}" itself is not found
        ACT_SHOW | ACT_NO_NOTIFY,             // the token copy fails: Contains none misses
        ACT_SHOW | ACT_NO_NOTIFY | ACT_SAVE,  // no failure
    };
    EXPECT_EQ(results, expected);
}

TEST(MatchEvaluate, TraceTellsHowEachRuleFared)
{
    // Its rule matches through the account's login, as "bob" is in the To line, and its defaults
    // bring the SPAM bit that ends up in the result.
    TestList global({{FIELD_TO, COND_CONTAINS, ACT_DELETE, "${LOGIN}"}}, ACT_SPAM_FOLDER);
    GlobalList registered(global.get());
    TestList list({{FIELD_MESSAGE, COND_CONTAINS, ACT_SHOW, "x"},
                   {FIELD_SUBJECT, COND_CONTAINS, ACT_DELETE, "pills"},
                   {FIELD_FROM, 12, ACT_SHOW, "x"},
                   {FIELD_TO, COND_CONTAINS_ANY, ACT_SHOW, "zed"}},
                  0, "bob");
    MatchStep steps[4];
    // Zeroed first, then given the caller's array and its size. The count goes on past the
    // capacity, so it tells how many rules were walked, not how many steps were stored.
    MatchTrace trace{};
    trace.steps = steps;
    trace.capacity = 4;
    uint32_t result = Match_Evaluate(list.get(), HEADER, &trace);
    EXPECT_EQ(result, 0x81u);
    EXPECT_EQ(result, Filter_GetMsgAction(list.get(), HEADER));
    EXPECT_EQ(trace.result, result);
    EXPECT_EQ(trace.count, 5);  // four of the list, one of the global list (did not fit)
    EXPECT_EQ(trace.decision, MATCH_BY_RULES);
    EXPECT_EQ(trace.spamAdded, 1);
    // The word as the rules left it, 0x1; the SPAM bit appears only in the result, 0x81.
    EXPECT_EQ(trace.ruleWord, ACT_DELETE);
    EXPECT_EQ(steps[0].outcome, MATCH_SKIPPED_FIELD);
    EXPECT_EQ(steps[1].outcome, MATCH_TESTED);
    EXPECT_EQ(steps[1].matched, 1);
    // The word on either side of this rule. The rule before it was skipped and left the word at 0.
    EXPECT_EQ(steps[1].before, 0u);
    EXPECT_EQ(steps[1].after, ACT_DELETE);
    EXPECT_EQ(steps[2].outcome, MATCH_SKIPPED_CONDITION);
    EXPECT_EQ(steps[3].outcome, MATCH_TESTED);
    EXPECT_EQ(steps[3].matched, 0);
    EXPECT_EQ(steps[3].list, list.get());
    EXPECT_EQ(steps[3].index, 3);
    // Values are stored by field code less one, trimmed as the conditions see them.
    EXPECT_STREQ(trace.values[FIELD_SUBJECT - 1], "Cheap Pills, today only");
    EXPECT_STREQ(trace.values[FIELD_TO - 1], "bob@example.com, carol@example.com");
    // The value is taken before the condition is looked at.
    EXPECT_STREQ(trace.values[FIELD_FROM - 1], "\"Ann Smith\" <ann@example.org>");
    // The values belong to the trace and go here; the steps are the caller's own array.
    MatchTrace_Release(&trace);

    MatchStep one[1];
    MatchTrace small{};
    small.steps = one;
    small.capacity = 1;
    // Without a Subject the list's delete rule misses, yet the word is still 0x81: the global rule
    // finds "bob" in the To line. The smaller step array changes only what is recorded.
    EXPECT_EQ(Match_Evaluate(list.get(), NO_SUBJECT, &small), 0x81u);
    EXPECT_EQ(one[0].outcome, MATCH_SKIPPED_FIELD);
    MatchTrace_Release(&small);

    TestList defaults({{FIELD_SUBJECT, COND_CONTAINS, ACT_SHOW, "x"}}, ACT_SAVE);
    // Takes the global list out, so that only the list's one rule and its own defaults can decide.
    Filter_AssignGlobal(nullptr);
    // The trace is used again after its release without setting it up anew; it still points to the
    // one step, which is overwritten.
    Match_Evaluate(defaults.get(), NO_SUBJECT, &small);
    EXPECT_EQ(small.decision, MATCH_BY_LIST_DEFAULTS);
    // Contains on an absent field is reported as skipped, not as a test that failed.
    EXPECT_EQ(one[0].outcome, MATCH_SKIPPED_ABSENT);
    Match_Evaluate(defaults.get(), nullptr, &small);
    EXPECT_EQ(small.decision, MATCH_BY_NO_HEADER);
    EXPECT_EQ(small.count, 0);
    MatchTrace_Release(&small);
}

#ifndef _WIN32
TEST(MatchEvaluate, ThreadsEvaluatingAtOnceAgree)
{
    // Expected word: both tokens, "cheap" and "pills", are in the Subject (0x1), the address is in
    // the To line (0x20), the Empty rule misses, and the list's defaults add the SPAM bit (0x80)
    // to the delete, giving 0xA1.
    TestList list({{FIELD_SUBJECT, COND_CONTAINS_ALL, ACT_DELETE, "cheap ${LOGIN}"},
                   {FIELD_TO, COND_CONTAINS, ACT_RETURN_ERROR, "${ADDRESS}"},
                   {FIELD_HEADER, COND_EMPTY, ACT_SHOW, nullptr}},
                  ACT_SPAM_FOLDER, "pills", "carol@example.com");
    std::vector<std::thread> threads;
    // One element for each thread, so they count without a lock. The counts are read only after
    // all threads have been joined.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                wrong[t] += Filter_GetMsgAction(list.get(), HEADER) != 0xA1u;
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Threads that pair account lists with global lists of their own each get their pair's word,
// whatever list is registered meanwhile.
TEST(MatchEvaluate, ExplicitGlobalListsOnThreadsAtOnce)
{
    // "unsold" does not occur in the Subject, so the account list adds nothing and each word comes
    // from the global list paired with it.
    TestList account({{FIELD_SUBJECT, COND_CONTAINS, ACT_SHOW, "unsold"}});
    TestList first({{FIELD_FROM, COND_CONTAINS, ACT_DELETE, "ann@"}});
    // Its defaults ask for the SPAM directory, but the word does not delete, so the expected
    // result is the bare return-error action.
    TestList second({{FIELD_TO, COND_CONTAINS, ACT_RETURN_ERROR, "bob@"}}, ACT_SPAM_FOLDER);
    // Its rule matches HEADER, so a thread that wrongly used the registered list would get a save
    // action and be counted.
    TestList registered({{FIELD_HEADER, COND_CONTAINS, ACT_SAVE, "X-Spam"}});
    // A null entry means no global list at all, not the registered one.
    FilterList *globals[] = {first.get(), second.get(), nullptr};
    uint32_t expected[3];
    // Taken on one thread and before any list is registered, so these words depend only on the
    // lists passed in.
    for (int g = 0; g < 3; ++g)
        expected[g] = Match_EvaluateWith(account.get(), globals[g], HEADER, nullptr);
    EXPECT_EQ(expected[0], ACT_DELETE);
    EXPECT_EQ(expected[1], ACT_RETURN_ERROR);
    EXPECT_EQ(expected[2], 0u);
    GlobalList global(registered.get());
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Six threads over three pairs: each pair runs on two threads at once, next to the
            // other pairs.
            for (int i = 0; i < 2000; ++i)
                wrong[t] += Match_EvaluateWith(account.get(), globals[t % 3], HEADER, nullptr) !=
                            expected[t % 3];
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(6, 0));
    // Shows that the registration was really in force: the same account without an explicit global
    // list gets the save action, not 0.
    EXPECT_NE(Filter_GetMsgAction(account.get(), HEADER), expected[2]) << "registered list used";
}
#endif

}  // namespace
