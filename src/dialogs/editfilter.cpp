/* The platform-free half of the Edit Filter dialog: a rule becomes the states of the dialog's
 * controls when it opens, and the states become the rule's new values on Save. */
#include "dialogs.h"

#include "../../res/resource.h"
#include "base/base.h"

/* Combo index of a code of a table with count entries starting at 1; -1 outside it. */
static int32_t ComboIndex(uint32_t code, uint32_t count)
{
    return (code >= 1 && code <= count) ? (int32_t)(code - 1) : -1;
}

void EditFilter_StateFromRule(const FilterRule *rule, EditFilterState *state)
{
    uint32_t actions = rule->actions;
    state->fieldIndex = ComboIndex(rule->field, FIELD_MESSAGE);
    state->conditionIndex = ComboIndex(rule->condition, COND_CONTAINS_ALL);
    state->textEnabled = rule->condition != COND_EMPTY;
    state->show = (actions & ACT_SHOW) != 0;
    state->retrieve = state->show && (actions & ACT_RETRIEVE) != 0;
    state->retrieveEnabled = state->show;
    state->save = (actions & ACT_SAVE) != 0;
    state->del = (actions & ACT_DELETE) != 0;
    state->returnError = (actions & ACT_RETURN_ERROR) != 0;
    state->noNotify = (actions & ACT_NO_NOTIFY) != 0;
    if (actions & ACT_SPAM_FOLDER)
        state->spamChoice = EDITFILTER_SPAM_ALWAYS;
    else if (actions & ACT_NO_SPAM_FOLDER)
        state->spamChoice = EDITFILTER_SPAM_NEVER;
    else
        state->spamChoice = EDITFILTER_SPAM_DEFAULT;
    state->spamEnabled = state->del;
}

uint32_t EditFilter_ValuesFromState(const EditFilterState *state, EditFilterValues *values)
{
    if (state->fieldIndex < 0 || state->fieldIndex >= (int32_t)FIELD_MESSAGE)
        return IDS_NO_FIELD;
    uint32_t condition = COND_CONTAINS;
    if (state->conditionIndex >= 0 && state->conditionIndex < (int32_t)COND_CONTAINS_ALL)
        condition = (uint32_t)state->conditionIndex + 1;

    uint32_t actions = 0;
    if (state->show)
        actions |= state->retrieve ? (ACT_SHOW | ACT_RETRIEVE) : ACT_SHOW;
    if (state->save)
        actions |= ACT_SAVE;
    if (state->del)
        actions |= ACT_DELETE;
    if (state->returnError)
        actions |= ACT_RETURN_ERROR;
    if (state->noNotify)
        actions |= ACT_NO_NOTIFY;
    if (actions == 0)
        actions = ACT_NO_ACTION;
    /* The SPAM choice speaks of deleted messages, so it counts only for a deleting rule. */
    if (state->del && state->spamChoice == EDITFILTER_SPAM_ALWAYS)
        actions |= ACT_SPAM_FOLDER;
    else if (state->del && state->spamChoice == EDITFILTER_SPAM_NEVER)
        actions |= ACT_NO_SPAM_FOLDER;

    values->field = (uint32_t)state->fieldIndex + 1;
    values->condition = condition;
    values->actions = actions;
    return 0;
}

void EditFilter_Apply(const EditFilterParams *params, const EditFilterValues *values, char *text)
{
    FilterRule *rule = params->rule;
    rule->actions = values->actions;
    rule->condition = values->condition;
    rule->field = values->field;
    Mem_Free(rule->text);
    rule->text = text;
    FilterList_SetModified(params->list);
}
