/* The Win32 half of the Filters dialog (template 101): the list view of rules, the default
 * check boxes, the commands on rules, and FiltersDlg_Show. The dialog's one flag of its own,
 * whether it is in read-only mode, travels in its user slot. */
#include "dialogs.h"

#include "../../res/resource.h"
#include "base/base.h"

#include <commctrl.h>

// Shows one FilterList in a modal dialog and keeps a list view in step with its rules.
// FiltersDlg_Show stores the list in a global before the dialog starts, and the open step fills
// columns, rows and check boxes from it. Each row carries its FilterRule pointer as item data, so
// Edit and Remove get from the selected row to the rule without a lookup by position. Add, Edit
// and Remove act on the list at once, while the default word is stored only on closing. Writing
// the list out is left to the caller.
FilterList *editedList;
HWND filterListView;

/* Row states that selecting a row sets or clears: focused, selected, cut, drop-highlighted. */
#define ROW_STATE_MASK     0x0F
#define ROW_SELECTED       (LVIS_SELECTED | LVIS_FOCUSED)
#define FILTERS_LIST_STYLE (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_TWOCLICKACTIVATE)

/* Sets the state of row (-1: every row) to state under ROW_STATE_MASK. */
static void SetRowState(int32_t row, UINT state)
{
    LVITEMA item = {};
    // Bits under the mask that are missing from state get cleared, so a state of 0 deselects the
    // row.
    item.stateMask = ROW_STATE_MASK;
    item.state = state;
    SendMessageA(filterListView, LVM_SETITEMSTATE, (WPARAM)row, (LPARAM)&item);
}

static void SetCellText(int32_t row, int column, const char *text)
{
    LVITEMA item = {};
    item.iSubItem = column;
    // The list view copies the text, so a caller may pass a buffer on its stack. The cast only
    // removes const, which the shared LVITEMA structure does not accept.
    item.pszText = (LPSTR)text;
    SendMessageA(filterListView, LVM_SETITEMTEXTA, (WPARAM)row, (LPARAM)&item);
}

/* Sets columns 1 to 4 of row from rule; column 3 is emptied when the rule has no text. */
static void SetRowColumns(int32_t row, const FilterRule *rule)
{
    FilterRowTexts texts;
    // The label built here is not used: column 0 keeps what it got on insertion, so an edited row
    // that was labelled "new" still says so.
    FiltersDlg_RowTexts(rule, row, &texts);
    SetCellText(row, 1, texts.field);
    SetCellText(row, 2, texts.condition);
    SetCellText(row, 3, texts.text);
    SetCellText(row, 4, texts.action);
}

void FiltersDlg_InsertRow(FilterRule *rule, int32_t position)
{
    FilterRowTexts texts;
    // The texts must be made before a negative position is replaced by the row count, since the
    // sign decides the label. With 5 rows, position -1 gives the label "new" at index 5, while
    // position 3 gives "003".
    FiltersDlg_RowTexts(rule, position, &texts);
    if (position < 0) {
        position = (int32_t)SendMessageA(filterListView, LVM_GETITEMCOUNT, 0, 0);
        if (position < 0)
            position = 0;
    }
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = position;
    item.iSubItem = 0;
    item.pszText = texts.label;
    // The row only borrows the rule, so it must be deleted when the rule leaves the list.
    item.lParam = (LPARAM)rule;
    int32_t row = (int32_t)SendMessageA(filterListView, LVM_INSERTITEMA, 0, (LPARAM)&item);
    if (row == -1)
        return;
    // The other columns can be set only once the row exists, and they go to the index the control
    // returned.
    SetRowColumns(row, rule);
}

FilterRule *FiltersDlg_GetSelectedRule(int32_t *position)
{
    if (SendMessageA(filterListView, LVM_GETSELECTEDCOUNT, 0, 0) == 0)
        return nullptr;
    // Starting the search from -1 makes it include row 0.
    int32_t row = (int32_t)SendMessageA(filterListView, LVM_GETNEXTITEM, (WPARAM)-1,
                                        MAKELPARAM(LVNI_SELECTED, 0));
    if (row == -1)
        return nullptr;
    // The position is stored before the item is fetched, so it may be set even though the result
    // is null. Callers must test the returned rule, not the position.
    if (position)
        *position = row;
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.iSubItem = 0;
    if (!SendMessageA(filterListView, LVM_GETITEMA, 0, (LPARAM)&item))
        return nullptr;
    return (FilterRule *)item.lParam;
}

/* Inserts the five columns; column 0 has no heading. */
static void InsertColumns(void)
{
    static const struct {
        int width;
        uint32_t heading; /* 0: none */
    } columns[] = {
        {27, 0},
        {49, IDS_COLUMN_FIELD},
        {100, IDS_COLUMN_CONDITION},
        {250, IDS_COLUMN_TEXT},
        {110, IDS_COLUMN_ACTION},
    };
    char heading[DLG_TEXT_SIZE];
    for (int i = 0; i < 5; i++) {
        LVCOLUMNA column = {};
        // Without LVCF_TEXT the control ignores pszText, so the heading is offered only for
        // columns that have one.
        column.mask = LVCF_WIDTH;
        column.cx = columns[i].width;
        if (columns[i].heading) {
            Dlg_LoadString(columns[i].heading, heading, sizeof heading);
            column.mask |= LVCF_TEXT;
            column.pszText = heading;
        }
        SendMessageA(filterListView, LVM_INSERTCOLUMNA, (WPARAM)i, (LPARAM)&column);
    }
}

static void FiltersDlg_Open(HWND dialog)
{
    filterListView = GetDlgItem(dialog, IDC_FILTERS_LIST);
    InsertColumns();
    FilterRule *rule = nullptr;
    // The walk ends at the first index that gives an error or no rule. Positions count from 0, so
    // the first row is labelled "000".
    for (int32_t i = 0; RuleTable_Get(editedList, i, &rule) == 0 && rule; i++)
        FiltersDlg_InsertRow(rule, i);
    SendMessageA(filterListView, LVM_SETEXTENDEDLISTVIEWSTYLE, FILTERS_LIST_STYLE,
                 FILTERS_LIST_STYLE);

    uint32_t *defaults = nullptr;
    // Starts zeroed, so all three boxes stay unchecked when the list yields no default word.
    FiltersDefaults checks = {};
    if (FilterList_GetDefaultActions(editedList, &defaults) == 0 && defaults)
        FiltersDlg_ChecksFromWord(*defaults, &checks);
    Dlg_SetChecked(dialog, IDC_FILTERS_DELETE, checks.del);
    Dlg_SetChecked(dialog, IDC_FILTERS_SAVE, checks.save);
    Dlg_SetChecked(dialog, IDC_FILTERS_SPAM, checks.spam);

    Dlg_SetAccountTitle(dialog, FilterList_GetAccountName(editedList));

    int readOnly = FilterList_CheckFileWritable(editedList) == 1;
    SetWindowLongPtrA(dialog, DWLP_USER, readOnly);
    // The list stays enabled so that its rows can still be scrolled and selected. A double-click
    // there still opens the Edit Filter dialog, which checks the same list and goes read-only by
    // itself.
    if (readOnly)
        Dlg_SetReadOnly(dialog, IDC_FILTERS_READONLY_NOTE, IDC_FILTERS_LIST, IDC_FILTERS_CLOSE);
}

/* Runs the Edit Filter dialog for rule of editedList, owned by the Filters dialog. */
static INT_PTR RunEditFilter(HWND dialog, FilterRule *rule)
{
    // The block may live on the stack because DialogBoxParamA returns only after the dialog has
    // ended.
    EditFilterParams params = {editedList, rule};
    return DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_EDIT_FILTER), dialog,
                           EditFilterDlg_Proc, (LPARAM)&params);
}

static void FiltersDlg_Add(HWND dialog)
{
    // Field 0 opens the form with no field selected, so saving is refused until the user picks
    // one.
    FilterRule scratch = {0, COND_CONTAINS, 0, nullptr};
    if (RunEditFilter(dialog, &scratch) == EDITFILTER_SAVED) {
        FilterRule *added = nullptr;
        if (FilterList_AddRuleCopy(editedList, &scratch, &added) == FLT_OK) {
            // The row must point to the rule held by the list, not to scratch, which ends with
            // this function.
            FiltersDlg_InsertRow(added, -1);
            // Clears the old selection first, so that the new last row ends up as the only
            // selected one.
            SetRowState(-1, 0);
            SetFocus(filterListView);
            int32_t last = (int32_t)SendMessageA(filterListView, LVM_GETITEMCOUNT, 0, 0) - 1;
            SetRowState(last, ROW_SELECTED);
            SendMessageA(filterListView, LVM_ENSUREVISIBLE, (WPARAM)last, FALSE);
        }
    } else {
        int32_t row = 0;
        if (FiltersDlg_GetSelectedRule(&row))
            SetRowState(row, ROW_SELECTED);
    }
    // Saving may have given scratch a heap text; it is released here whether or not the rule was
    // added.
    Mem_Free(scratch.text);
}

static void FiltersDlg_Edit(HWND dialog)
{
    int32_t row = 0;
    FilterRule *rule = FiltersDlg_GetSelectedRule(&row);
    if (!rule)
        return;
    // The Edit Filter dialog writes straight into the list's rule, so after a save only the row's
    // texts need refreshing.
    if (RunEditFilter(dialog, rule) == EDITFILTER_SAVED)
        SetRowColumns(row, rule);
    SetFocus(filterListView);
    SetRowState(row, ROW_SELECTED);
}

static void FiltersDlg_Remove(HWND dialog)
{
    int32_t row = 0;
    FilterRule *rule = FiltersDlg_GetSelectedRule(&row);
    if (!rule)
        return;
    if (Dlg_MessageBox(moduleInstance, dialog, MB_YESNO | MB_ICONQUESTION, IDS_CONFIRMATION,
                       IDS_ASK_DELETE) != IDYES)
        return;
    // The row still holds the removed rule's pointer, so it is deleted right after. Later rows
    // keep their labels: without "001" the list reads "000", "002".
    RuleTable_Remove(editedList, rule);
    SendMessageA(filterListView, LVM_DELETEITEM, (WPARAM)row, 0);
}

static void FiltersDlg_RemoveAll(HWND dialog)
{
    if (Dlg_MessageBox(moduleInstance, dialog, MB_YESNO | MB_ICONQUESTION, IDS_CONFIRMATION,
                       IDS_ASK_DELETE_ALL) != IDYES)
        return;
    RuleTable_Clear(editedList);
    SendMessageA(filterListView, LVM_DELETEALLITEMS, 0, 0);
}

static void FiltersDlg_Close(HWND dialog)
{
    FiltersDefaults checks;
    checks.del = Dlg_IsChecked(dialog, IDC_FILTERS_DELETE);
    checks.save = Dlg_IsChecked(dialog, IDC_FILTERS_SAVE);
    checks.spam = Dlg_IsChecked(dialog, IDC_FILTERS_SPAM);
    // The user slot holds the read-only flag, and nonzero leaves the stored word alone. Otherwise
    // Delete and Save checked, for example, give 0x01 | 0x12 = 0x13.
    FiltersDlg_CloseDefaults(editedList, &checks, (int)GetWindowLongPtrA(dialog, DWLP_USER));
    EndDialog(dialog, FILTERSDLG_CLOSED);
}

static void FiltersDlg_Command(HWND dialog, int id)
{
    switch (id) {
    case IDC_FILTERS_ADD:
        FiltersDlg_Add(dialog);
        break;
    case IDC_FILTERS_EDIT:
        FiltersDlg_Edit(dialog);
        break;
    case IDC_FILTERS_REMOVE:
        FiltersDlg_Remove(dialog);
        break;
    case IDC_FILTERS_REMOVE_ALL:
        FiltersDlg_RemoveAll(dialog);
        break;
    case IDC_FILTERS_CLOSE:
    // Esc and the close box arrive as IDCANCEL and take the same path as Close, so they store the
    // default boxes too.
    case IDCANCEL:
        FiltersDlg_Close(dialog);
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK FiltersDlg_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        FiltersDlg_Open(dialog);
        break;
    case WM_NOTIFY: {
        const NMHDR *header = (const NMHDR *)lParam;
        // The command is posted, not run here, so the modal Edit Filter dialog starts only after
        // the list view's notification has returned.
        if (header && header->code == (UINT)NM_DBLCLK && header->hwndFrom == filterListView)
            PostMessageA(dialog, WM_COMMAND, IDC_FILTERS_EDIT, 0);
        break;
    }
    case WM_COMMAND:
        FiltersDlg_Command(dialog, LOWORD(wParam));
        break;
    default:
        break;
    }
    return FALSE;
}

intptr_t FiltersDlg_Show(void *owner, FilterList *list)
{
    moduleInstance = GetModuleHandleA("rulesift");
    // Must be set before the call below, because WM_INITDIALOG arrives during it and
    // FiltersDlg_Open reads the list from this global.
    editedList = list;
    intptr_t result = DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_FILTERS), (HWND)owner,
                                      FiltersDlg_Proc, 0);
    /* The dialog only ever ends with FILTERSDLG_CLOSED; 0 is the platform's answer for an owner
     * that is not a window, a dialog that could not be created like -1, and never success. */
    return result == 0 ? DLG_RESULT_FAILED : result;
}
