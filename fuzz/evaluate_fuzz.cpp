// Fuzzes Filter_GetMsgAction over arbitrary rule lists and header text. The input is read as: a
// rule count, then per rule a field, a condition, four action bytes and a text (length byte,
// 0xFF for none), then the default actions, login, address, whether the list is also the global
// list, and the rest is the header text. Checks: the traced evaluation gives the same word,
// walks every rule, the text is unchanged and nothing leaks.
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

namespace {

// Reads the input front to back; past its end every read gives 0.
struct Reader {
    const uint8_t *data;
    size_t size, pos;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint32_t Word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | Byte();
        return w;
    }
    // A text of up to 254 bytes (cut at a zero byte), or none for the length 0xFF.
    bool Text(std::string *out)
    {
        uint8_t len = Byte();
        if (len == 0xFF)
            return false;
        out->clear();
        for (uint8_t i = 0; i < len && pos < size; ++i)
            *out += (char)data[pos++];
        out->resize(std::strlen(out->c_str()));
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size, 0};
    size_t count = in.Byte() % 24;
    std::vector<std::string> texts(count);
    std::vector<FilterRule> rules(count);
    std::vector<FilterRule *> entries(count);
    for (size_t i = 0; i < count; ++i) {
        rules[i].field = in.Byte() % 8;
        rules[i].condition = in.Byte() % 10;
        rules[i].actions = in.Word();
        rules[i].text = in.Text(&texts[i]) ? &texts[i][0] : nullptr;
        entries[i] = &rules[i];
    }
    RuleTable table{entries.data(), (int32_t)count, (int32_t)count};
    FilterList list{};
    list.rules = &table;
    list.defaultActions = in.Word();
    std::string login, address;
    list.login = in.Text(&login) ? &login[0] : nullptr;
    list.address = in.Text(&address) ? &address[0] : nullptr;
    bool global = in.Byte() & 1;

    size_t rest = size - in.pos;
    char *text = (char *)std::malloc(rest + 1);
    std::memcpy(text, data + in.pos, rest);
    text[rest] = '\0';
    char *before = (char *)std::malloc(rest + 1);
    std::memcpy(before, text, rest + 1);
    long live = Mem_LiveBlocks();

    Filter_AssignGlobal(global ? &list : nullptr);
    uint32_t word = Filter_GetMsgAction(&list, text);
    MatchStep steps[48];
    MatchTrace trace{};
    trace.steps = steps;
    trace.capacity = 48;
    uint32_t traced = Match_Evaluate(&list, text, &trace);
    FUZZ_CHECK(traced == word && trace.result == word);
    FUZZ_CHECK(trace.count == (int32_t)(global ? 2 * count : count));
    MatchTrace_Release(&trace);
    Filter_AssignGlobal(nullptr);

    FUZZ_CHECK(std::memcmp(text, before, rest + 1) == 0);
    FUZZ_CHECK(Mem_LiveBlocks() == live);
    std::free(before);
    std::free(text);
    return 0;
}
