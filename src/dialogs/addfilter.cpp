/* The platform-free half of the Add filter dialog: which list receives the rule, the rule made
 * from the message's field, and what follows the Edit Filter dialog's answer. */
#include "dialogs.h"

#include "base/base.h"

FilterList *AddFilter_ChooseList(const AddFilterParams *params, int globalChecked)
{
    return globalChecked ? FilterList_GetGlobal() : params->list;
}

void AddFilter_StartRule(FilterRule *rule, const AddFilterParams *params, int fromChecked,
                         int toChecked)
{
    const char *text;
    if (fromChecked) {
        rule->field = FIELD_FROM;
        text = params->fromText;
    } else if (toChecked) {
        rule->field = FIELD_TO;
        text = params->toText;
    } else {
        rule->field = FIELD_SUBJECT;
        text = params->subjectText;
    }
    rule->condition = COND_CONTAINS;
    rule->text = Mem_StrDup(text);
    rule->actions = ACT_DELETE;
}

intptr_t AddFilter_AfterEdit(FilterList *chosen, FilterRule *rule, intptr_t editResult)
{
    intptr_t end = ADDFILTER_DONE;
    if (editResult == EDITFILTER_SAVED && FilterList_AddRuleCopy(chosen, rule, nullptr) != FLT_OK)
        end = ADDFILTER_FAILED;
    Mem_Free(rule->text);
    rule->text = nullptr;
    return end;
}
