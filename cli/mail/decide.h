// The decision on a message, as every command and front-end that decides makes it: one
// evaluation by the library gives the action word, the Subject the rules saw, how the word came
// about, the rules that matched and, when asked, every step.
#ifndef RULESIFT_CLI_DECIDE_H
#define RULESIFT_CLI_DECIDE_H

#include "output/json.h"

#include "matching/matching.h"

#include <cstdint>
#include <string>
#include <vector>

// What a decision tells besides the word and how it came about.
struct DecideAsk {
    bool subject = true;  // the Subject
    bool rules = true;    // the rules that matched (the lists' plain walk, not a compiled index)
    bool steps = false;   // every rule walked and the field values extracted (implies rules)
};

// What one evaluation decided. Reused from message to message it keeps its buffers, so a loop
// over many messages allocates little; it is not copied.
struct Decision {
    uint32_t word = 0;               // the action word, as Filter_GetMsgAction returns it
    int32_t how = MATCH_BY_NOTHING;  // a MatchDecision
    bool hasSubject = false;         // with subject: the message has a Subject, in subject
    std::string subject;             // decoded, unfolded, trimmed, as the rules see it
    std::vector<RuleRef> rules;      // with rules: those that matched, in the order walked
    // With steps: the library's trace (trace.steps, trace.count of them; the To, From and
    // Subject values it extracted; ruleWord, spamAdded), kept until the next decision.
    MatchTrace trace{};

    Decision() = default;
    ~Decision();
    Decision(const Decision &) = delete;
    Decision &operator=(const Decision &) = delete;

private:
    friend void Decide(FilterList *, FilterList *, const char *, const DecideAsk &, Decision &);
    std::vector<MatchStep> steps_;
};

// Decides header (a header block, NUL-terminated) with the account list and the global list
// (none: none) exactly as the host decides it, in one evaluation, into out. Only reads the lists
// and the text: threads may decide with the same lists at once, each into a Decision of its own.
void Decide(FilterList *account, FilterList *global, const char *header, const DecideAsk &ask,
            Decision &out);

// What an action word asks of a front-end that acts on mail, bit by bit as the host carries it
// out. No Action, which stands as the whole word, asks for nothing.
struct WordPlan {
    bool show = false;    // Show, unless Ignore
    bool fetch = false;   // the whole message: Retrieve, Save or the SPAM folder
    bool save = false;    // Save: a copy kept
    bool spam = false;    // Delete with the SPAM folder (not No SPAM folder): the message kept
    bool bounce = false;  // Return: "User Unknown"
    bool del = false;     // Delete
};
WordPlan PlanFor(uint32_t word);

// The header field that names the decision where mail is delivered ("X-Rulesift: 0xWORD TEXT").
extern const char kDecisionField[];

// True when the length bytes at name, a header line's text before its colon, name that field:
// in any case, with blanks after it as the obsolete syntax allows. A message that comes with
// such a field can only have had it forged.
bool IsDecisionFieldName(const char *name, size_t length);

// The Subject of a header text in subject, as the library's rules see it (decoded, unfolded,
// trimmed); false when it has none.
bool SubjectOf(const char *header, std::string &subject);

#endif
