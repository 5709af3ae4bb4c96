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
    if (running == 0)
        return actions;
    if ((running & ACT_REMOVAL_BITS) && (actions & ACT_REMOVAL_BITS))
        return running | actions;
    return (running | actions) & ACT_CONFLICT_MASK;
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
    /* Any: the first token found decides; None and All: the first found / missing one does. */
    char *p = ev->tokens.bytes;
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

/* Evaluates rule i of list, visited through its index, into ev->running: a rule the index
 * decides from the patterns its scan found (set) without a search, any other as it stands.
 * present[f] tells whether the value of indexed field f was there to be scanned. The word is the
 * plain walk's: a rule picked as found holds a pattern that occurs (Contains and Contains any then
 * match), and the others' patterns were all looked for in the same value. */
static void Evaluation_IndexedRule(Evaluation *ev, const FilterList *list, const MatchIndex *index,
                                   const MatchCandidates *set, const int *present, uint8_t *memo,
                                   int32_t i)
{
    const MatchRule *rule = &index->rules[i];
    FieldValue v = {NULL, 0};
    int matched;
    switch (rule->mode) {
    case MATCH_MODE_FOUND:
        matched = 1;
        break;
    case MATCH_MODE_NONE_SEEN:
    case MATCH_MODE_ALL_SEEN: {
        if (!present[rule->field - 1]) {
            matched = rule->condition == COND_NOT_CONTAINS;
            break;
        }
        int want = rule->mode == MATCH_MODE_ALL_SEEN;
        matched = 1;
        for (uint32_t m = index->markFirst[i]; matched && m < index->markFirst[i + 1]; ++m)
            matched = MatchCandidates_Found(set, index->marks[m]) == want;
        break;
    }
    case MATCH_MODE_EMPTY:
        Evaluation_Value(ev, rule->field, &v);
        matched = !v.text || Text_IsBlank(v.text);
        break;
    case MATCH_MODE_VERIFY:
        /* Picked, so its field's value is there; Begins and Ends with compare in place. */
        if (rule->condition == COND_BEGINS_WITH || rule->condition == COND_ENDS_WITH) {
            Evaluation_Value(ev, rule->field, &v);
            size_t at = rule->condition == COND_BEGINS_WITH ? 0 : v.length - rule->length;
            matched =
                v.length >= rule->length && Text_EqualNoCase(v.text + at, rule->text, rule->length);
            break;
        }
        Evaluation_Rule(ev, list, i, NULL);
        return;
    default: /* plain: one shared search (1 found, 2 not), or tested as it stands */
        if (!rule->memo) {
            Evaluation_Rule(ev, list, i, NULL);
            return;
        }
        Evaluation_Value(ev, rule->field, &v);
        if (!v.text) {
            matched = rule->condition == COND_NOT_CONTAINS;
            break;
        }
        uint8_t *found = &memo[rule->memo - 1];
        if (!*found)
            *found = Found(&v, rule->text) ? 1 : 2;
        matched = (*found == 1) ==
                  (rule->condition != COND_NOT_CONTAINS && rule->condition != COND_CONTAINS_NONE);
        break;
    }
    if (matched)
        ev->running = Match_CombineActions(ev->running, rule->actions);
}

/* Evaluates the rules of list that its index picks: those it holds whose pattern occurs in their
 * field's value, and those it visits always, in table order. The rules it leaves out are those
 * that match only where a pattern of theirs occurs, need a value that is absent, or are on a field
 * that never matches, so the word is the plain walk's. Returns 0, having evaluated nothing, when
 * memory runs out for a value or the candidates: the caller then walks the list. */
static int Evaluation_Indexed(Evaluation *ev, const FilterList *list, const MatchIndex *index)
{
    MatchCandidates set;
    if (MatchCandidates_Init(&set, index) != 0)
        return 0;
    int present[4] = {0, 0, 0, 0};
    for (int f = 0; f < 4; ++f) {
        if (!MatchField_Indexed(&index->fields[f]))
            continue;
        FieldValue v;
        Evaluation_Value(ev, (uint32_t)f + 1, &v);
        if (!v.text && f < 3 && !ev->missing[f]) { /* no memory for the value */
            MatchCandidates_Release(&set);
            return 0;
        }
        present[f] = v.text != NULL;
        if (v.text)
            MatchIndex_Scan(index, f, v.text, v.length, &set);
    }
    uint8_t memo[MATCH_MEMO_SLOTS];
    memset(memo, 0, sizeof memo);
    /* In table order: the words of rules that either summary marks, the rules of each word. */
    size_t words = MatchBits_Words((size_t)index->ruleCount);
    for (size_t s = 0; s < MatchBits_Words(words); ++s) {
        for (uint64_t marked = set.rules.summary[s] | index->alwaysSummary[s]; marked;
             marked &= marked - 1) {
            size_t w = s * 64 + (size_t)__builtin_ctzll(marked);
            uint64_t bits = index->always[w];
            if ((set.rules.summary[s] >> (w & 63)) & 1)
                bits |= set.rules.words[w];
            for (; bits; bits &= bits - 1)
                Evaluation_IndexedRule(ev, list, index, &set, present, memo,
                                       (int32_t)(w * 64 + (size_t)__builtin_ctzll(bits)));
        }
    }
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
        if (index && index->ruleCount == table->count && Evaluation_Indexed(ev, list, index)) {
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
