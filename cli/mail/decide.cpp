// The decision on a message, as every command and front-end that decides makes it: the library's
// evaluation with a trace, and what the trace says taken out of it once.
#include "mail/decide.h"

#include "base/base.h"

#include <algorithm>

#include <strings.h>

Decision::~Decision()
{
    MatchTrace_Release(&trace);
}

void Decide(FilterList *account, FilterList *global, const char *header, const DecideAsk &ask,
            Decision &out)
{
    MatchTrace_Release(&out.trace);
    bool rules = ask.rules || ask.steps;
    // Without steps the evaluation takes a list's compiled index, as Filter_GetMsgAction does;
    // it still hands over the values it extracted and how the word came about.
    size_t capacity = 0;
    if (rules)
        capacity = (size_t)std::max(0, Filter_GetCount(account)) +
                   (global ? (size_t)std::max(0, Filter_GetCount(global)) : 0);
    if (out.steps_.size() < capacity)
        out.steps_.resize(capacity);
    out.trace.steps = capacity ? out.steps_.data() : nullptr;
    out.trace.capacity = (int32_t)capacity;
    out.word = Match_EvaluateWith(account, global, header, &out.trace);
    out.how = out.trace.decision;
    out.rules.clear();
    out.trace.count = std::min(out.trace.count, out.trace.capacity);  // the steps recorded
    for (int32_t i = 0; i < out.trace.count; ++i) {
        const MatchStep &s = out.trace.steps[i];
        if (s.matched)
            out.rules.push_back(RuleRef{s.list == account, s.index});
    }
    const char *seen = out.trace.values[FIELD_SUBJECT - 1];
    if (!ask.subject)
        out.hasSubject = false;
    else if (seen) {
        out.subject.assign(seen);
        out.hasSubject = true;
    } else
        out.hasSubject = SubjectOf(header, out.subject);
    if (!out.hasSubject)
        out.subject.clear();
    if (!ask.steps)
        MatchTrace_Release(&out.trace);
}

bool SubjectOf(const char *header, std::string &subject)
{
    char *value = nullptr;
    if (Header_GetField(header, "\nSUBJECT:", &value) != FLT_OK || !value)
        return false;
    subject = value;
    Mem_Free(value);
    return true;
}

WordPlan PlanFor(uint32_t word)
{
    WordPlan p;
    if (word == ACT_NO_ACTION)
        return p;
    p.show = (word & ACT_SHOW) && !(word & ACT_NO_NOTIFY);
    p.del = word & ACT_DELETE;
    p.save = word & ACT_SAVE;
    p.spam = p.del && (word & ACT_SPAM_FOLDER) && !(word & ACT_NO_SPAM_FOLDER);
    p.bounce = word & ACT_RETURN_ERROR;
    p.fetch = (word & ACT_RETRIEVE) || p.save || p.spam;
    return p;
}

const char kDecisionField[] = "X-Rulesift";

bool IsDecisionFieldName(const char *name, size_t length)
{
    const size_t n = sizeof kDecisionField - 1;
    while (length > n && (name[length - 1] == ' ' || name[length - 1] == '\t'))
        --length;
    return length == n && strncasecmp(name, kDecisionField, n) == 0;
}
