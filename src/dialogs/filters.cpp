/* The platform-free half of the Filters dialog: the default word and its three check boxes,
 * the close step that stores them, and the texts of a rule's row. */
#include "dialogs.h"

#include <stdio.h>

void FiltersDlg_ChecksFromWord(uint32_t word, FiltersDefaults *checks)
{
    checks->del = (word & ACT_DELETE) != 0;
    checks->save = (word & (ACT_RETRIEVE | ACT_SAVE)) == (ACT_RETRIEVE | ACT_SAVE);
    checks->spam = (word & ACT_SPAM_FOLDER) != 0;
}

uint32_t FiltersDlg_WordFromChecks(const FiltersDefaults *checks)
{
    uint32_t word = 0;
    if (checks->del)
        word |= ACT_DELETE;
    if (checks->save)
        word |= ACT_RETRIEVE | ACT_SAVE;
    if (checks->spam)
        word |= ACT_SPAM_FOLDER;
    return word;
}

void FiltersDlg_CloseDefaults(FilterList *list, const FiltersDefaults *checks, int readOnly)
{
    uint32_t *defaults = nullptr;
    if (readOnly || FilterList_GetDefaultActions(list, &defaults) != 0 || !defaults)
        return;
    uint32_t word = FiltersDlg_WordFromChecks(checks);
    if (word != *defaults) {
        FilterList_SetModified(list);
        *defaults = word;
    }
}

void FiltersDlg_RowTexts(const FilterRule *rule, int32_t position, FilterRowTexts *row)
{
    if (position >= 0)
        snprintf(row->label, sizeof row->label, "%03d", (int)position);
    else
        snprintf(row->label, sizeof row->label, "new");
    Dlg_FieldText(rule->field, row->field);
    Dlg_ConditionText(rule->condition, row->condition);
    row->text = rule->text ? rule->text : "";
    Dlg_ActionText(rule->actions, row->action);
}
