// What `check` and `explain` share: the lists of a run, the Subject of a message, and the
// explanation of one message.
#ifndef RULESIFT_CLI_CHECK_H
#define RULESIFT_CLI_CHECK_H

#include "cli.h"

#include <string>
#include <vector>

// The lists of one run.
struct Lists {
    FilterList *account = nullptr;
    FilterList *global = nullptr;
    std::string accountName;  // how the explanation names them
    std::string globalName;
    std::string login, address;  // what "${LOGIN}" and "${ADDRESS}" stand for
};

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

// The Subject of a header text (CR LF lines) in subject, as the library's rules see it (decoded,
// unfolded, trimmed); false when it has none.
bool SubjectOf(const char *header, std::string &subject);

// Appends the text line that `check` prints for the message named source to t; subject null
// when it has none. (A JSON line also carries the decision, so check writes it where it has it.)
void AppendCheckLine(std::string &t, const std::string &source, uint32_t word, const char *subject);

// Evaluates one message header with the library's trace and appends its explanation to out
// (text, or one JSON object when json; only the rules that matched when matchedOnly). file and
// index (0: not in an mbox) name the message. Returns the action word.
uint32_t ExplainMessage(const Lists &lists, const char *header, const std::string &file,
                        uint32_t index, std::string &out, bool json, bool matchedOnly);

#endif
