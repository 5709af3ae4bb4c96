// The JSON members that check and explain share, so that both describe a message and its
// decision with the same fields (the README documents them).
#include "check.h"
#include "text.h"

#include "matching/matching.h"

// Appends JSON members to the caller's string, without the braces around them. AppendMessageJson
// writes the leading members; AppendActionJson and AppendDecisionJson each begin with a comma, so
// they must follow a member already written. The file name and the action text go through
// AppendJsonString, while numbers and fixed names are written directly.
void AppendMessageJson(std::string &t, const std::string &file, uint32_t index)
{
    t += "\"file\":";
    AppendJsonString(t, file);
    t += ",\"index\":";
    t += index ? std::to_string(index) : std::string("null");
}

void AppendActionJson(std::string &t, uint32_t word)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } flags[] = {{ACT_DELETE, "delete"},
                 {ACT_RETRIEVE, "retrieve"},
                 {ACT_SHOW, "show"},
                 {ACT_SAVE, "save"},
                 {ACT_RETURN_ERROR, "return-error"},
                 {ACT_NO_NOTIFY, "ignore"},
                 {ACT_SPAM_FOLDER, "spam-folder"},
                 {ACT_NO_SPAM_FOLDER, "no-spam-folder"}};
    t += ",\"action\":" + std::to_string(word) + ",\"actionHex\":\"" + HexWord(word) +
         "\",\"flags\":[";
    bool first = true;
    auto add = [&](const char *name) {
        t += first ? "\"" : ",\"";
        t += name;
        t += '"';
        first = false;
    };
    // ACT_NO_ACTION is compared as a whole word, not tested as a bit. A word with none of the
    // table's bits gives an empty flags array, though its number still appears under action.
    if (word == ACT_NO_ACTION)
        add("no-action");
    else
        for (const auto &f : flags)
            if (word & f.bit)
                add(f.name);
    t += "],\"actionText\":";
    AppendJsonString(t, FullActionText(word));
}

void AppendDecisionJson(std::string &t, int decision, const std::vector<RuleRef> &rules)
{
    t += std::string(",\"decision\":\"") + DecisionName(decision) + "\",\"rules\":[";
    for (size_t i = 0; i < rules.size(); ++i) {
        // The comma goes before each object but the first, so an empty rules vector gives [].
        t += i ? ",{\"list\":\"" : "{\"list\":\"";
        t += rules[i].account ? "account" : "global";
        t += "\",\"index\":" + std::to_string(rules[i].index) + "}";
    }
    t += "]";
}

const char *DecisionName(int decision)
{
    switch (decision) {
    case MATCH_BY_RULES:
        return "rules";
    case MATCH_BY_LIST_DEFAULTS:
        return "list-defaults";
    case MATCH_BY_GLOBAL_DEFAULTS:
        return "global-defaults";
    case MATCH_BY_NO_HEADER:
        return "no-header";
    // Any value without a case of its own also ends here, so the decision member always has a
    // name.
    default:
        return "nothing";
    }
}
