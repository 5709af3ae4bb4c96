/* The Win32 half of the Add filter dialog (template 103): the two radio groups, OK, which
 * builds the rule and hands it to the Edit Filter dialog, and AddFilterDlg_Show. */
#include "dialogs.h"

#include "../../res/resource.h"

static void AddFilterDlg_Open(HWND dialog, AddFilterParams *params)
{
    SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)params);
    Dlg_SetChecked(dialog, IDC_ADD_GLOBAL, 1);
    Dlg_SetChecked(dialog, IDC_ADD_FROM, 1);
    Dlg_SetAccountTitle(dialog, FilterList_GetAccountName(params->list));
}

static void ShowError(HWND dialog)
{
    Dlg_MessageBox(moduleInstance, dialog, MB_OK | MB_ICONHAND, IDS_ERROR, IDS_ERROR);
}

/* OK: chooses the list and the field, lets the user confirm the rule in the Edit Filter
 * dialog, and appends the confirmed rule. */
static void AddFilterDlg_Ok(HWND dialog)
{
    AddFilterParams *params = (AddFilterParams *)GetWindowLongPtrA(dialog, DWLP_USER);
    FilterRule rule = {0, COND_CONTAINS, 0, nullptr};
    FilterList *chosen = AddFilter_ChooseList(params, Dlg_IsChecked(dialog, IDC_ADD_GLOBAL));
    if (!chosen) {
        ShowError(dialog);
        EndDialog(dialog, ADDFILTER_FAILED);
        return;
    }
    AddFilter_StartRule(&rule, params, Dlg_IsChecked(dialog, IDC_ADD_FROM),
                        Dlg_IsChecked(dialog, IDC_ADD_TO));
    EditFilterParams edit = {chosen, &rule};
    INT_PTR edited = DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_EDIT_FILTER), dialog,
                                     EditFilterDlg_Proc, (LPARAM)&edit);
    intptr_t end = AddFilter_AfterEdit(chosen, &rule, edited);
    if (end == ADDFILTER_FAILED)
        ShowError(dialog);
    EndDialog(dialog, end);
}

INT_PTR CALLBACK AddFilterDlg_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        AddFilterDlg_Open(dialog, (AddFilterParams *)lParam);
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_ADD_OK)
            AddFilterDlg_Ok(dialog);
        else if (LOWORD(wParam) == IDC_ADD_CANCEL)
            EndDialog(dialog, ADDFILTER_CANCELLED);
        break;
    default:
        break;
    }
    return FALSE;
}

intptr_t AddFilterDlg_Show(void *owner, FilterList *list, const char *fromText, const char *toText,
                           const char *subjectText)
{
    moduleInstance = GetModuleHandleA("rulesift");
    AddFilterParams params = {list, fromText, toText, subjectText};
    return DialogBoxParamA(moduleInstance, MAKEINTRESOURCEA(IDD_ADD_FILTER), (HWND)owner,
                           AddFilterDlg_Proc, (LPARAM)&params);
}
