// The JSON members that check and explain share, so that both describe a message and its
// decision with the same fields (the README documents them).
#include "output/json.h"

#include "output/display.h"
#include "output/per_thread.h"
#include "output/text.h"

#include "matching/matching.h"

#include <charconv>
#include <utility>

void AppendMessageJson(std::string &t, const std::string &file, uint32_t index)
{
    // The members up to the index, kept for the file a thread described last: a run describes
    // many messages of one input one after another.
    struct Members {
        std::string given, members;
    };
    Members &kept = PerThread<Members>();
    std::string &given = kept.given, &members = kept.members;
    if (file != given || members.empty()) {
        members = "\"file\":";
        AppendJsonString(members, file);
        members += ",\"index\":";
        given = file;
    }
    t += members;
    if (index) {
        char digits[16];
        t.append(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
    } else {
        t += "null";
    }
}

namespace {

void AppendActionMembers(std::string &t, uint32_t word)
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
    if (word == ACT_NO_ACTION)
        add("no-action");
    else
        for (const auto &f : flags)
            if (word & f.bit)
                add(f.name);
    t += "],\"actionText\":";
    AppendJsonString(t, FullActionText(word));
}

}  // namespace

void AppendActionJson(std::string &t, uint32_t word)
{
    struct ActionMembers : WordPieces {};
    ActionMembers &kept = PerThread<ActionMembers>();
    const std::string *members = kept.Find(word);
    if (!members) {
        std::string text;
        AppendActionMembers(text, word);
        members = &kept.Keep(word, std::move(text));
    }
    t += *members;
}

void AppendDecisionJson(std::string &t, int decision, const std::vector<RuleRef> &rules)
{
    t += ",\"decision\":\"";
    t += DecisionName(decision);
    t += "\",\"rules\":[";
    for (size_t i = 0; i < rules.size(); ++i) {
        t += i ? ",{\"list\":\"" : "{\"list\":\"";
        t += rules[i].account ? "account" : "global";
        t += "\",\"index\":";
        char digits[16];
        t.append(digits, std::to_chars(digits, digits + sizeof digits, rules[i].index).ptr);
        t += '}';
    }
    t += ']';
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
    default:
        return "nothing";
    }
}
