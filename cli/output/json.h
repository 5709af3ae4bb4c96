// The JSON members that every command and front-end writes about a message and its decision, so
// that check, explain and the logs describe them with the same fields (the README documents them).
#ifndef RULESIFT_CLI_JSON_H
#define RULESIFT_CLI_JSON_H

#include <cstdint>
#include <string>
#include <vector>

// A rule of one of the lists: which list, and its position there.
struct RuleRef {
    bool account;  // the account's list, else the global list
    int32_t index;
};

// The JSON members that name a message: "file" (as given, "-" for standard input) and "index"
// (its number within an mbox, or null), without braces; a comma follows.
void AppendMessageJson(std::string &t, const std::string &file, uint32_t index);

// The JSON members of an action word: "action" (the number), "actionHex", "flags" (the names of
// its bits) and "actionText"; a comma precedes each.
void AppendActionJson(std::string &t, uint32_t word);

// The JSON members of how the word came about: "decision" and "rules" (the rules that matched,
// as {"list":"account"|"global","index":N}); a comma precedes each.
void AppendDecisionJson(std::string &t, int decision, const std::vector<RuleRef> &rules);

// The name of a MatchDecision in JSON ("rules", "list-defaults", ...).
const char *DecisionName(int decision);

#endif
