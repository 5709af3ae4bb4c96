/* Ordinals 3 and 14: Filter_BlockMsgDlg and Filter_Modify. */
/* The two exports that open dialogs: Filter_Modify (the Filters dialog, then the commit) and
 * Filter_BlockMsgDlg (the Add filter dialog, then the commits). What each answers when no
 * dialog can be shown, as on the native target, is in dialogs.h. */
#include "dialogs.h"

#include "store/store.h"

uint32_t RULESIFT_CALL Filter_Modify(FilterList *list, void *owner)
{
    if (!list)
        return FLT_ERR_NOLIST;
    intptr_t result = FiltersDlg_Show(owner, list);
    if (result == FILTERSDLG_CLOSED)
        return FilterList_Commit(list, nullptr);
    return (uint32_t)result;
}

uint32_t RULESIFT_CALL Filter_BlockMsgDlg(FilterList *list, void *owner, uint32_t reserved,
                                          const char *fromText, const char *toText,
                                          const char *subjectText)
{
    if (AddFilterDlg_Show(owner, list, fromText, toText, subjectText) != ADDFILTER_DONE)
        return FLT_ERR_CANCELLED;
    /* A commit writes only a list marked modified; an absent list is no error. */
    if (list)
        FilterList_Commit(list, nullptr);
    FilterList *global = FilterList_GetGlobal();
    if (global)
        FilterList_Commit(global, nullptr);
    return FLT_OK;
}
