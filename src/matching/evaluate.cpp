/* Ordinal 10: Filter_GetMsgAction. */
/* Rule evaluation: the account's list and then the global list decide one message's action
 * word. Filter_GetMsgAction and the command-line tool's explanations share Match_Evaluate; the
 * trace is filled only when one is asked for. Everything an evaluation needs lives in its own
 * frame, so evaluations may run on several threads at once; lists and header text are only read. */
#include "internal.h"

#include "base/base.h"

#include <string.h>

/* ---- Variables --------------------------------------------------------------------------- */

#define VAR_LOGIN   "${LOGIN}"
#define VAR_ADDRESS "${ADDRESS}"

void RuleVars_Init(RuleVars *vars, const char *login, const char *address)
{
    vars->login = login ? login : "";
    vars->loginLength = (uint32_t)strlen(vars->login);
    vars->address = address ? address : "";
    vars->addressLength = (uint32_t)strlen(vars->address);
    vars->buffer = {NULL, 0};
}

void RuleVars_Release(RuleVars *vars)
{
    Buffer_Release(&vars->buffer);
}

/* One placeholder found in a rule text and what replaces it. */
struct VarUse {
    const char *at;    /* its position in the rule text */
    size_t length;     /* the placeholder's length */
    const char *value; /* what replaces it */
    size_t valueLength;
};

int RuleVars_Uses(const char *text)
{
    return text && strchr(text, '$') &&
           (Text_FindNoCase(text, VAR_LOGIN, NULL) || Text_FindNoCase(text, VAR_ADDRESS, NULL));
}

const char *RuleVars_Substitute(RuleVars *vars, const char *ruleText)
{
    /* Both placeholders begin with "$", which has no other case: most texts stop here. */
    if (!ruleText || !strchr(ruleText, '$'))
        return NULL;
    VarUse uses[2] = {
        {Text_FindNoCase(ruleText, VAR_LOGIN, NULL), sizeof VAR_LOGIN - 1, vars->login,
         vars->loginLength},
        {Text_FindNoCase(ruleText, VAR_ADDRESS, NULL), sizeof VAR_ADDRESS - 1, vars->address,
         vars->addressLength},
    };
    if (!uses[0].at && !uses[1].at)
        return NULL;
    if (!uses[0].at || (uses[1].at && uses[1].at < uses[0].at)) { /* in text order */
        VarUse first = uses[1];
        uses[1] = uses[0];
        uses[0] = first;
    }
    size_t need = strlen(ruleText) + 1;
    for (const VarUse &use : uses)
        if (use.at)
            need += use.valueLength - use.length;
    if (Buffer_Reserve(&vars->buffer, need) != 0)
        return NULL;
    char *out = vars->buffer.bytes;
    const char *in = ruleText;
    for (const VarUse &use : uses) {
        if (!use.at)
            continue;
        memcpy(out, in, (size_t)(use.at - in));
        out += use.at - in;
        memcpy(out, use.value, use.valueLength);
        out += use.valueLength;
        in = use.at + use.length;
    }
    strcpy(out, in);
    return vars->buffer.bytes;
}

/* ---- Conditions -------------------------------------------------------------------------- */

uint32_t Match_CombineActions(uint32_t running, uint32_t actions)
{
    /* Without branches (a long list combines thousands of rules a message, in no pattern):
     * both removing keeps every bit, else only the bits that survive a conflict. */
    uint32_t removing = (uint32_t)((running & ACT_REMOVAL_BITS) != 0) &
                        (uint32_t)((actions & ACT_REMOVAL_BITS) != 0);
    uint32_t combined = (running | actions) & (ACT_CONFLICT_MASK | (0u - removing));
    return running ? combined : actions;
}

/* A field value as a rule sees it: the text and its length. */
struct FieldValue {
    const char *text;
    size_t length;
};

/* The per-call state shared by the rules of both lists. */
struct Evaluation {
    const char *headerText;
    size_t headerLength; /* measured on the first rule that needs it; (size_t)-1 until then */
    int located;         /* 1 once `fields` holds where the fields are */
    HeaderFields fields;
    char *valueBlock; /* owned: room for the three values, none until the first is extracted */
    char *values[3];  /* To, From, Subject, in valueBlock: none until extracted */
    size_t lengths[3];
    int missing[3]; /* 1: the header has no such field (searching again cannot help) */
    RuleVars vars;
    Buffer tokens;    /* copy of the current token condition's text, reused */
    uint32_t running; /* the running result word */
};

/* Extracts field i (0: To, 1: From, 2: Subject) into ev. The first extraction finds all three
 * (and Content-Type) in one pass and takes one block with room for the three values. */
static void Evaluation_Extract(Evaluation *ev, int i)
{
    if (!ev->located) {
        Header_Locate(ev->headerText, &ev->fields);
        ev->located = 1;
    }
    const HeaderFields *fields = &ev->fields;
    if (!(fields->found >> (HEADER_TO + i) & 1)) {
        ev->missing[i] = 1;
        return;
    }
    /* Each value found has its raw length + 1 bytes, in field order. */
    size_t at = 0, size = 0;
    for (int f = 0; f < 3; ++f) {
        if (!(fields->found >> (HEADER_TO + f) & 1))
            continue;
        if (f < i)
            at += (size_t)fields->valueLength[HEADER_TO + f] + 1;
        size += (size_t)fields->valueLength[HEADER_TO + f] + 1;
    }
    if (!ev->valueBlock && !(ev->valueBlock = (char *)Mem_Alloc(size)))
        return;
    ev->values[i] = ev->valueBlock + at;
    ev->lengths[i] = Header_FieldValue(ev->headerText, fields, HEADER_TO + i, ev->values[i]);
}

/* Gives the value a rule on field looks at in *value (text none when absent). Returns 0 when
 * rules on this field never match. A field that cannot be extracted for lack of memory stays
 * absent, and the next rule on it tries again; a field the header lacks is searched once. */
static int Evaluation_Value(Evaluation *ev, uint32_t field, FieldValue *value)
{
    if (field == FIELD_HEADER) {
        if (ev->headerLength == (size_t)-1)
            ev->headerLength = ev->located && ev->fields.textLength != (size_t)-1
                                   ? ev->fields.textLength
                                   : strlen(ev->headerText);
        value->text = ev->headerText;
        value->length = ev->headerLength;
        return 1;
    }
    if (field < FIELD_TO || field > FIELD_SUBJECT)
        return 0;
    int i = (int)field - 1;
    if (!ev->values[i] && !ev->missing[i])
        Evaluation_Extract(ev, i);
    value->text = ev->values[i];
    value->length = ev->lengths[i];
    return 1;
}

static inline int Found(const FieldValue *v, const char *pattern)
{
    return Text_FindNoCase(v->text, pattern, v->text + v->length) != NULL;
}

/* Tests a token condition on a present value, cutting text (the condition's text, in room of
 * the caller's) into its tokens in place. */
static int Tokens_Match(uint32_t condition, const FieldValue *v, char *text)
{
    /* Any: the first token found decides; None and All: the first found / missing one does. */
    char *p = text;
    for (;;) {
        while (Token_IsDelimiter(*p))
            ++p;
        if (!*p)
            break;
        char *token = p;
        while (*p && !Token_IsDelimiter(*p))
            ++p;
        char stop = *p;
        *p = '\0';
        int found = Found(v, token);
        if (condition == COND_CONTAINS_ANY && found)
            return 1;
        if (condition == COND_CONTAINS_NONE && found)
            return 0;
        if (condition == COND_CONTAINS_ALL && !found)
            return 0;
        if (!stop)
            break;
        ++p;
    }
    return condition != COND_CONTAINS_ANY;
}

/* Tests a token condition. Sets *outcome to MATCH_TOKENS_NOMEM when the text cannot be copied
 * (no match); a missing text matches none of the three. */
static int Evaluation_Tokens(Evaluation *ev, uint32_t condition, const FieldValue *v,
                             const char *pattern, int32_t *outcome)
{
    if (!pattern)
        return 0;
    size_t need = strlen(pattern) + 1;
    if (Buffer_Reserve(&ev->tokens, need) != 0) {
        *outcome = MATCH_TOKENS_NOMEM;
        return 0;
    }
    memcpy(ev->tokens.bytes, pattern, need);
    return Tokens_Match(condition, v, ev->tokens.bytes);
}

/* Tests rule's condition on a present value. Returns 1 on a match; *outcome tells how the rule
 * fared, *substituted whether its variables were replaced. */
static int Evaluation_Test(Evaluation *ev, const FilterRule *rule, const FieldValue *v,
                           int32_t *outcome, int32_t *substituted)
{
    uint32_t condition = rule->condition;
    *outcome = MATCH_TESTED;
    if (condition == COND_EMPTY)
        return Text_IsBlank(v->text); /* never trims: the host's text is only read */
    if (condition < COND_CONTAINS || condition > COND_CONTAINS_ALL) {
        *outcome = MATCH_SKIPPED_CONDITION;
        return 0;
    }
    const char *pattern = RuleVars_Substitute(&ev->vars, rule->text);
    *substituted = pattern != NULL;
    if (!pattern)
        pattern = rule->text;
    switch (condition) {
    case COND_CONTAINS:
        return Found(v, pattern);
    case COND_NOT_CONTAINS:
        return !Found(v, pattern);
    case COND_BEGINS_WITH: {
        size_t len = pattern ? strlen(pattern) : 0;
        return v->length >= len && Text_EqualNoCase(v->text, pattern, len);
    }
    case COND_ENDS_WITH: {
        size_t len = pattern ? strlen(pattern) : 0;
        return v->length >= len && Text_EqualNoCase(v->text + v->length - len, pattern, len);
    }
    default:
        return Evaluation_Tokens(ev, condition, v, pattern, outcome);
    }
}

/* Records one rule in the trace, when there is one and it has room. */
static void Trace_Step(MatchTrace *trace, const MatchStep *step)
{
    if (trace->steps && trace->count < trace->capacity)
        trace->steps[trace->count] = *step;
    ++trace->count;
}

/* Evaluates rule i of list into ev->running, recording it in trace when one is given. */
static void Evaluation_Rule(Evaluation *ev, const FilterList *list, int32_t i, MatchTrace *trace)
{
    const FilterRule *rule = list->rules->entries[i];
    if (!rule)
        return;
    MatchStep step = {list, i, rule, MATCH_SKIPPED_FIELD, 0, 0, ev->running, ev->running};
    FieldValue v;
    int matched = 0;
    if (Evaluation_Value(ev, rule->field, &v)) {
        if (!v.text) {
            matched = rule->condition == COND_NOT_CONTAINS || rule->condition == COND_EMPTY;
            step.outcome = matched ? MATCH_ABSENT_MATCHED : MATCH_SKIPPED_ABSENT;
        } else {
            matched = Evaluation_Test(ev, rule, &v, &step.outcome, &step.substituted);
        }
    }
    if (matched)
        ev->running = Match_CombineActions(ev->running, rule->actions);
    if (trace) {
        step.matched = matched;
        step.after = ev->running;
        Trace_Step(trace, &step);
    }
}

/* 1 when value v (present) begins (begins 1) or ends with text[0 .. length), case ignored. */
static inline int Value_HasAtEdge(const FieldValue *v, const char *text, size_t length, int begins)
{
    return v->length >= length &&
           Text_EqualNoCase(v->text + (begins ? 0 : v->length - length), text, length);
}

/* Evaluation_Occurs for a search: as its first search in this evaluation found it (recorded in
 * set; a search with variables searches for its text substituted); -1 when memory runs out to
 * substitute. */
static __attribute__((noinline)) int Evaluation_Search(Evaluation *ev, const MatchIndex *index,
                                                       MatchCandidates *set,
                                                       const FieldValue *values, uint32_t p)
{
    if (MatchBits_Has(set->searched.words, set->searched.summary, p - index->patternCount))
        return MatchCandidates_Found(set, p);
    const MatchSearch *search = &index->searches[p - index->patternCount];
    const FieldValue *v = &values[search->field - 1];
    const char *text = search->text;
    size_t length = search->length;
    if (search->vars) {
        if (!(text = RuleVars_Substitute(&ev->vars, search->text)))
            return -1;
        length = strlen(text);
    }
    MatchBits_Put(&set->searched, p - index->patternCount);
    if (!Text_FindSpanNoCase(v->text, v->length, text, length))
        return 0;
    MatchBits_Put(&set->found, p);
    return 1;
}

/* 1 when pattern number p of index occurs in its field's value, which is present: a pattern of
 * the index as the scan into set found it, a search as Evaluation_Search finds it; -1 when
 * memory runs out to substitute. */
static inline int Evaluation_Occurs(Evaluation *ev, const MatchIndex *index, MatchCandidates *set,
                                    const FieldValue *values, uint32_t p)
{
    return p < index->patternCount ? MatchCandidates_Found(set, p)
                                   : Evaluation_Search(ev, index, set, values, p);
}

/* Decides test t of index, which has variables, as Evaluation_Decide does. */
static __attribute__((noinline)) int Evaluation_DecideVars(Evaluation *ev, const MatchIndex *index,
                                                           MatchCandidates *set,
                                                           const FieldValue *values, uint32_t t)
{
    const MatchTest *test = &index->tests[t];
    const FieldValue *v = &values[test->field - 1];
    uint32_t condition = test->condition;
    if (!v->text)
        return condition == COND_NOT_CONTAINS;
    const char *pattern = RuleVars_Substitute(&ev->vars, test->text); /* into the buffer */
    if (!pattern)
        return -1;
    if (condition == COND_BEGINS_WITH || condition == COND_ENDS_WITH)
        return Value_HasAtEdge(v, pattern, strlen(pattern), condition == COND_BEGINS_WITH);
    /* One search of the whole text decides Contains, Does not contain and a token condition
     * whose text is one token; that search is shared. The others cut the buffer into tokens. */
    if (condition == COND_CONTAINS || condition == COND_NOT_CONTAINS ||
        (pattern[0] && !pattern[strcspn(pattern, TOKEN_DELIMITERS)])) {
        int found =
            Evaluation_Occurs(ev, index, set, values, index->testPatterns[test->patternFirst]);
        int positive = condition != COND_NOT_CONTAINS && condition != COND_CONTAINS_NONE;
        return found < 0 ? -1 : found == positive;
    }
    return Tokens_Match(condition, v, ev->vars.buffer.bytes);
}

/* Decides test t of index for this message, as the plain walk decides each rule that carries
 * it: 1 when it matches, 0 when not, -1 when memory runs out to substitute its variables.
 * values[f] is field f + 1's value (text none when absent); set holds what the scans found. */
static inline int Evaluation_Decide(Evaluation *ev, const MatchIndex *index, MatchCandidates *set,
                                    const FieldValue *values, uint32_t t)
{
    const MatchTest *test = &index->tests[t];
    const FieldValue *v = &values[test->field - 1];
    uint32_t condition = test->condition;
    switch (test->kind) {
    case MATCH_TEST_FOUND: /* picked: a pattern of it occurs */
        return 1;
    case MATCH_TEST_EMPTY:
        return !v->text || Text_IsBlank(v->text);
    case MATCH_TEST_BEGINS:
    case MATCH_TEST_ENDS:
        return v->text &&
               Value_HasAtEdge(v, test->text, test->length, test->kind == MATCH_TEST_BEGINS);
    case MATCH_TEST_PATTERNS: {
        if (!v->text)
            return condition == COND_NOT_CONTAINS;
        int all = condition == COND_CONTAINS_ALL;
        uint32_t p = test->patternFirst, end = test[1].patternFirst;
        while (p < end && Evaluation_Occurs(ev, index, set, values, index->testPatterns[p]) == all)
            ++p;
        int stopped = p < end; /* at a pattern found (all: one missing) */
        return all ? !stopped
                   : stopped == (condition == COND_CONTAINS || condition == COND_CONTAINS_ANY);
    }
    default:
        return Evaluation_DecideVars(ev, index, set, values, t);
    }
}

/* Records in set that test t of index matched (MatchCandidates_Match) when it does; 0, or -1
 * when memory runs out deciding it. */
static int Evaluation_TestRules(Evaluation *ev, const MatchIndex *index, MatchCandidates *set,
                                const FieldValue *values, uint32_t t)
{
    int matched = Evaluation_Decide(ev, index, set, values, t);
    if (matched > 0)
        MatchCandidates_Match(index, set, t);
    return matched < 0 ? -1 : 0;
}

/* Calls visit(t) for every test that set's tests matched holds, in order. */
template <typename Visit>
static inline void Matched_Each(const MatchIndex *index, const MatchCandidates *set, Visit visit)
{
    for (size_t s = 0; s < MatchBits_Words(MatchBits_Words(index->testCount)); ++s)
        for (uint64_t marked = set->matched.summary[s]; marked; marked &= marked - 1) {
            size_t w = s * 64 + (size_t)__builtin_ctzll(marked);
            for (uint64_t bits = set->matched.words[w]; bits; bits &= bits - 1)
                visit(&index->tests[w * 64 + (size_t)__builtin_ctzll(bits)]);
        }
}

/* Where the first of test's rules at or after rule `from` is in testRules (its end: none). */
static inline uint32_t Test_RuleFrom(const MatchIndex *index, const MatchTest *test, int32_t from)
{
    uint32_t low = test->ruleFirst, high = test[1].ruleFirst;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (index->testRules[mid] < from)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

/* The OR of the actions of every rule from rule `from` on whose test matched: those in set's
 * rules, and of each test in its tests matched, its first such rule's rest. */
static uint32_t Evaluation_Rest(const MatchIndex *index, const MatchCandidates *set, int32_t from)
{
    uint32_t rest = 0;
    size_t first = (size_t)from >> 6;
    for (size_t s = first >> 6; s < MatchBits_Words(MatchBits_Words((size_t)index->ruleCount));
         ++s) {
        uint64_t marked = set->rules.summary[s];
        if (s == first >> 6)
            marked &= ~(uint64_t)0 << (first & 63);
        for (; marked; marked &= marked - 1) {
            size_t w = s * 64 + (size_t)__builtin_ctzll(marked);
            uint64_t bits = set->rules.words[w];
            if (w == first)
                bits &= ~(uint64_t)0 << (from & 63);
            for (; bits; bits &= bits - 1)
                rest |= index->actions[w * 64 + (size_t)__builtin_ctzll(bits)];
        }
    }
    Matched_Each(index, set, [&](const MatchTest *test) {
        if (test->firstRule >= from) {
            rest |= test->actions;
            return;
        }
        uint32_t r = Test_RuleFrom(index, test, from);
        rest |= r < test[1].ruleFirst ? index->testRest[r] : 0;
    });
    return rest;
}

/* Combines the actions of the rules whose test matched into running in table order, as the plain
 * walk does rule by rule: those in set's rules, and those of its tests matched, put into its rules
 * in two stretches: the first sixteenth of the table, then the rest. From a word that only gains
 * bits by OR (it removes and every rule left removes, after the last matched rule that does not;
 * or it is made of bits that survive a conflict alone) the rest is one OR of what the rules left
 * hold, which is usually reached in the first stretch. */
static uint32_t Evaluation_Combine(const MatchIndex *index, MatchCandidates *set, uint32_t running)
{
    int32_t lastKept = set->lastKept;
    size_t count = (size_t)index->ruleCount, split = (count / 16) & ~(size_t)63;
    size_t summaries = MatchBits_Words(MatchBits_Words(count));
    for (int stretch = 0; stretch < 2; ++stretch) {
        int32_t low = stretch ? (int32_t)split : 0,
                high = stretch ? (int32_t)count : (int32_t)split;
        if (low >= high)
            continue;
        Matched_Each(index, set, [&](const MatchTest *test) {
            lastKept = test->lastKept > lastKept ? test->lastKept : lastKept;
            uint32_t end = test[1].ruleFirst;
            for (uint32_t r = test->firstRule >= low ? test->ruleFirst
                                                     : Test_RuleFrom(index, test, low);
                 r < end && index->testRules[r] < high; ++r)
                MatchBits_Put(&set->rules, (size_t)index->testRules[r]);
        });
        size_t first = (size_t)low >> 6; /* a word's first rule: split is a multiple of 64 */
        size_t last = stretch ? summaries : MatchBits_Words(MatchBits_Words(split));
        for (size_t s = first >> 6; s < last; ++s) {
            uint64_t marked = set->rules.summary[s];
            if (s == first >> 6)
                marked &= ~(uint64_t)0 << (first & 63);
            for (; marked; marked &= marked - 1) {
                size_t w = s * 64 + (size_t)__builtin_ctzll(marked);
                for (uint64_t bits = set->rules.words[w]; bits; bits &= bits - 1) {
                    int32_t r = (int32_t)(w * 64 + (size_t)__builtin_ctzll(bits));
                    if (running && !(running & ~ACT_CONFLICT_MASK))
                        return running | (Evaluation_Rest(index, set, r) & ACT_CONFLICT_MASK);
                    if ((running & ACT_REMOVAL_BITS) && r > lastKept)
                        return running | Evaluation_Rest(index, set, r);
                    running = Match_CombineActions(running, index->actions[r]);
                }
            }
        }
    }
    return running;
}

/* Evaluates list through its index into ev->running: every field its rules look at taken once,
 * each indexed field's value scanned, each test the scans picked and each test decided always
 * decided once, then the actions of the rules whose test matched combined in table order. A rule
 * without a test never matches, and a test left out holds a pattern that no scan found, so the
 * word is the plain walk's. Returns 0, having changed nothing, when memory runs out for a value,
 * the candidates or a substitution: the caller then walks the list. */
static int Evaluation_Indexed(Evaluation *ev, const MatchIndex *index)
{
    MatchCandidates set;
    if (MatchCandidates_Init(&set, index) != 0)
        return 0;
    FieldValue values[4];
    for (int f = 0; f < 4; ++f) {
        values[f] = {NULL, 0};
        if (!(index->fieldsUsed >> f & 1))
            continue;
        Evaluation_Value(ev, (uint32_t)f + 1, &values[f]);
        if (!values[f].text && f < 3 && !ev->missing[f]) { /* no memory for the value */
            MatchCandidates_Release(&set);
            return 0;
        }
        if (values[f].text && MatchField_Indexed(&index->fields[f]))
            MatchIndex_Scan(index, f, values[f].text, values[f].length, &set);
    }
    int failed = 0;
    size_t picked = MatchBits_Words(index->testCount - index->foundTests);
    for (size_t s = 0; s < MatchBits_Words(picked) && !failed; ++s)
        for (uint64_t marked = set.tests.summary[s]; marked && !failed; marked &= marked - 1) {
            size_t w = s * 64 + (size_t)__builtin_ctzll(marked);
            for (uint64_t bits = set.tests.words[w]; bits && !failed; bits &= bits - 1)
                failed = Evaluation_TestRules(
                    ev, index, &set, values,
                    index->foundTests + (uint32_t)(w * 64 + (size_t)__builtin_ctzll(bits)));
        }
    for (uint32_t t = 0; t < index->alwaysTests && !failed; ++t)
        failed = Evaluation_TestRules(ev, index, &set, values, t);
    if (failed) {
        MatchCandidates_Release(&set);
        return 0;
    }
    uint32_t running = Evaluation_Combine(index, &set, ev->running);
    ev->running = running;
    MatchCandidates_Release(&set);
    return 1;
}

/* Evaluates the rules of list in order into ev->running: through the list's index when it has
 * one and no steps are asked for (a trace without steps still counts the rules a plain walk
 * would visit), else every rule. */
static void Evaluation_List(Evaluation *ev, const FilterList *list, MatchTrace *trace)
{
    RuleTable *table = list->rules;
    if (!table)
        return;
    if (!trace || !trace->steps || trace->capacity <= 0) {
        const MatchIndex *index = MatchIndex_Get(table);
        if (index && index->ruleCount == table->count && Evaluation_Indexed(ev, index)) {
            if (trace)
                trace->count += index->walked;
            return;
        }
    }
    for (int32_t i = 0; i < table->count; ++i)
        Evaluation_Rule(ev, list, i, trace);
}

/* ---- The evaluation ---------------------------------------------------------------------- */

uint32_t Match_Evaluate(FilterList *list, const char *headerText, MatchTrace *trace)
{
    return Match_EvaluateWith(list, FilterList_GetGlobal(), headerText, trace);
}

uint32_t Match_EvaluateWith(FilterList *list, FilterList *global, const char *headerText,
                            MatchTrace *trace)
{
    if (trace) {
        trace->count = 0;
        trace->values[0] = trace->values[1] = trace->values[2] = NULL;
        trace->valueBlock = NULL;
        trace->ruleWord = 0;
        trace->decision = MATCH_BY_NOTHING;
        trace->spamAdded = 0;
        trace->result = 0;
    }
    if (!list)
        return 0;
    uint32_t defaults = list->defaultActions;
    if (!headerText) {
        if (trace) {
            trace->decision = MATCH_BY_NO_HEADER;
            trace->result = defaults;
        }
        return defaults;
    }

    Evaluation ev;
    memset(&ev, 0, sizeof ev);
    ev.headerText = headerText;
    ev.headerLength = (size_t)-1;
    RuleVars_Init(&ev.vars, list->login, list->address);
    Evaluation_List(&ev, list, trace);
    if (global)
        Evaluation_List(&ev, global, trace);
    if (trace) { /* handed over */
        trace->valueBlock = ev.valueBlock;
        for (int i = 0; i < 3; ++i)
            trace->values[i] = ev.values[i];
    } else {
        Mem_Free(ev.valueBlock);
    }
    Buffer_Release(&ev.tokens);
    RuleVars_Release(&ev.vars);

    uint32_t result = ev.running;
    int32_t decision = MATCH_BY_RULES;
    if (result == 0) {
        if (defaults != 0) {
            result = defaults;
            decision = MATCH_BY_LIST_DEFAULTS;
        } else if (global && global->defaultActions != 0) {
            result = global->defaultActions;
            decision = MATCH_BY_GLOBAL_DEFAULTS;
        } else {
            decision = MATCH_BY_NOTHING;
        }
    }
    int spamAdded = 0;
    if ((result & ACT_DELETE) && !(result & ACT_SAVE) &&
        !(result & (ACT_SPAM_FOLDER | ACT_NO_SPAM_FOLDER)) &&
        ((global && (global->defaultActions & ACT_SPAM_FOLDER)) || (defaults & ACT_SPAM_FOLDER))) {
        result |= ACT_SPAM_FOLDER;
        spamAdded = 1;
    }
    if (trace) {
        trace->ruleWord = ev.running;
        trace->decision = decision;
        trace->spamAdded = spamAdded;
        trace->result = result;
    }
    return result;
}

void MatchTrace_Release(MatchTrace *trace)
{
    if (!trace)
        return;
    Mem_Free(trace->valueBlock);
    trace->valueBlock = NULL;
    for (int i = 0; i < 3; ++i)
        trace->values[i] = NULL;
}

RULESIFT_API uint32_t RULESIFT_CALL Filter_GetMsgAction(FilterList *list, const char *headerText)
{
    return Match_Evaluate(list, headerText, NULL);
}
