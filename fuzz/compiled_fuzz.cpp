// Fuzzes compiled lists against the plain walk: arbitrary lists long enough to be compiled, and
// arbitrary header text. The input is read as: a rule count (up to 423), then per rule a field, a
// condition, an action choice and a text (literal bytes, a stretch of the header text so that
// patterns occur, a text with variables, or an earlier rule's test in another letter case, so
// that many rules carry one test), then the default actions, whether a global list is registered
// (none, the list itself or one of its second half), and the rest is the header text. Checks: Filter_GetMsgAction,
// which goes through the compiled form, gives the plain walk's word (the traced evaluation) for
// the list, twice (through vector filters where they run, or for an odd count of rules through
// hash tables alone); a trace without steps tells what the plain walk's does; the text is
// unchanged and nothing leaks once the compiled forms are dropped.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "faults.h"
#include "fuzz_check.h"
#include "lists/lists.h"
#include "matching/internal.h"
#include "plain_walk.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size, pos;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
};

// How a rule's text is given: none, literal bytes, a stretch of the header text, one of VARS, or
// (with its field and condition) an earlier rule's.
struct TextSpec {
    uint8_t mode, a, b;
    std::string literal;
};

const char *const VARS[] = {"${LOGIN}", "${address}", "<${LOGIN}@", "${ADDRESS}, ${login}",
                            "x ${LOGIN};y"};

const uint32_t ACTIONS[] = {
    ACT_DELETE,   ACT_SHOW,      ACT_SAVE | ACT_SHOW,          ACT_RETURN_ERROR,
    ACT_RETRIEVE, ACT_NO_ACTION, ACT_DELETE | ACT_SPAM_FOLDER, 0};

// A trace with steps (the plain walk) and one without (the compiled form) tell the same.
void CheckStepless(FilterList *list, const char *header)
{
    MatchStep step;
    MatchTrace plain{}, compiled{};
    plain.steps = &step;
    plain.capacity = 1;
    uint32_t a = Match_Evaluate(list, header, &plain);
    uint32_t b = Match_Evaluate(list, header, &compiled);
    FUZZ_CHECK(a == b && plain.count == compiled.count && plain.ruleWord == compiled.ruleWord &&
               plain.decision == compiled.decision && plain.spamAdded == compiled.spamAdded);
    for (int i = 0; i < 3; ++i)
        FUZZ_CHECK(!plain.values[i] == !compiled.values[i] &&
                   (!plain.values[i] || std::strcmp(plain.values[i], compiled.values[i]) == 0));
    MatchTrace_Release(&plain);
    MatchTrace_Release(&compiled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size, 0};
    size_t count = MATCH_INDEX_MIN_RULES + in.Byte() % 100;
    count += in.Byte() % 16 == 0 ? 300 : 0; /* now and then a list of more than 256 tests */
    std::vector<FilterRule> rules(count);
    std::vector<TextSpec> specs(count);
    for (size_t i = 0; i < count; ++i) {
        rules[i].field = in.Byte() % 6;
        rules[i].condition = in.Byte() % 10;
        rules[i].actions = ACTIONS[in.Byte() % 8];
        TextSpec &t = specs[i];
        t.mode = in.Byte() % 5;
        t.a = in.Byte();
        t.b = in.Byte();
        if (t.mode == 1)
            for (uint8_t k = 0; k < t.b % 24 && in.pos < in.size; ++k)
                t.literal += (char)in.Byte();
    }
    uint32_t defaults = ACTIONS[in.Byte() % 8];
    uint8_t global = in.Byte() % 3;

    size_t rest = size - in.pos;
    char *text = (char *)std::malloc(rest + 1);
    std::memcpy(text, data + in.pos, rest);
    text[rest] = '\0';
    size_t textLen = std::strlen(text);
    char *before = (char *)std::malloc(rest + 1);
    std::memcpy(before, text, rest + 1);

    std::vector<std::string> texts(count);
    std::vector<FilterRule *> entries(count);
    for (size_t i = 0; i < count; ++i) {
        const TextSpec &t = specs[i];
        if (t.mode == 1) {
            texts[i] = t.literal;
        } else if (t.mode == 2 && textLen) {
            size_t from = t.a % textLen;
            texts[i] = std::string(text + from, std::min<size_t>(t.b % 32, textLen - from));
        } else if (t.mode == 3) {
            texts[i] = VARS[t.a % 5];
        } else if (t.mode == 4 && i > 0) {
            size_t earlier = t.a % i;
            rules[i].field = rules[earlier].field;
            rules[i].condition = rules[earlier].condition;
            texts[i] = texts[earlier];
            for (size_t k = 0; k < texts[i].size(); ++k)
                if ((t.b >> (k % 8)) & 1)
                    texts[i][k] = (char)std::toupper((unsigned char)texts[i][k]);
        }
        texts[i].resize(std::strlen(texts[i].c_str()));
        bool none = t.mode == 0 || (t.mode == 4 && i > 0 && !rules[t.a % i].text);
        rules[i].text = none ? nullptr : &texts[i][0];
        entries[i] = &rules[i];
    }
    RuleTable table{entries.data(), (int32_t)count, (int32_t)count, nullptr};
    FilterList list{};
    list.rules = &table;
    list.defaultActions = defaults;
    char login[] = "bob", address[] = "bob@example.org";
    list.login = login;
    list.address = address;
    size_t half = count / 2;
    RuleTable secondTable{entries.data() + half, (int32_t)(count - half), (int32_t)(count - half),
                          nullptr};
    FilterList second{};
    second.rules = &secondTable;
    second.defaultActions = ACT_SPAM_FOLDER;
    long live = Mem_LiveBlocks();

    Filter_AssignGlobal(global == 0 ? nullptr : global == 1 ? &list : &second);
    if (count % 2) /* hash tables alone, as where no vector filter runs */
        table.compiled = MatchIndex_Build(&table, 0);
    uint32_t plain = PlainWord(&list, text);
    FUZZ_CHECK(Filter_GetMsgAction(&list, text) == plain);
    FUZZ_CHECK(table.compiled != nullptr);  // long enough, and memory did not run out
    FUZZ_CHECK(Filter_GetMsgAction(&list, text) == plain);
    CheckStepless(&list, text);
    Filter_AssignGlobal(nullptr);
    RuleTable_DropCompiled(&table);
    RuleTable_DropCompiled(&secondTable);

    FUZZ_CHECK(std::memcmp(text, before, rest + 1) == 0);
    FUZZ_CHECK(Mem_LiveBlocks() == live);
    std::free(before);
    std::free(text);
    return 0;
}
