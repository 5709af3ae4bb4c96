/* The Win32 half of the Edit Filter dialog (template 102): moves EditFilterState in and out of
 * the controls, reacts to Show, Delete and the condition, and runs Save. */
#include "dialogs.h"

#include "../../res/resource.h"
#include "base/base.h"

/* Each combo entry's text is loaded into a buffer of this size. */
#define COMBO_TEXT_SIZE 95

// Moves one rule through a modal form: opening stores the borrowed parameter block in the dialog's
// user slot, turns the rule into an EditFilterState and sets the controls from it. While the form
// is open, commands only switch dependent controls on and off, and the rule itself stays as it
// was. Confirming reads the controls back, lets EditFilter_ValuesFromState check them, and passes
// values and text to EditFilter_Apply before the dialog ends. The parameter block and its rule
// must therefore outlive the dialog's run.
static void EnableControl(HWND dialog, int id, int enabled)
{
    EnableWindow(GetDlgItem(dialog, id), enabled ? TRUE : FALSE);
}

/* Empties a combo and fills it with the strings first .. first + count - 1. */
static void FillCombo(HWND dialog, int id, uint32_t first, uint32_t count)
{
    char text[COMBO_TEXT_SIZE];
    SendDlgItemMessageA(dialog, id, CB_RESETCONTENT, 0, 0);
    // Entry i has to stand for code i + 1, because the state functions convert between index and
    // code by that offset. Adding the strings in id order keeps this true as long as the combo
    // does not sort them.
    for (uint32_t i = 0; i < count; i++) {
        Dlg_LoadString(first + i, text, sizeof text);
        SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, (LPARAM)text);
    }
}

/* The label and radio buttons of the SPAM choice, usable only while Delete is checked. */
static void EnableSpamChoice(HWND dialog, int enabled)
{
    static const int ids[] = {IDC_EDIT_SPAM_LABEL, IDC_EDIT_SPAM_DEFAULT, IDC_EDIT_SPAM_ALWAYS,
                              IDC_EDIT_SPAM_NEVER};
    for (int id : ids)
        EnableControl(dialog, id, enabled);
}

static void EditFilterDlg_Open(HWND dialog, EditFilterParams *params)
{
    static const int spamRadios[] = {IDC_EDIT_SPAM_DEFAULT, IDC_EDIT_SPAM_ALWAYS,
                                     IDC_EDIT_SPAM_NEVER};
    SetWindowLongPtrA(dialog, DWLP_USER, (LONG_PTR)params);
    EditFilterState state;
    EditFilter_StateFromRule(params->rule, &state);
    if (params->rule->text)
        SetDlgItemTextA(dialog, IDC_EDIT_TEXT, params->rule->text);
    FillCombo(dialog, IDC_EDIT_FIELD, IDS_FIELD_TO, FIELD_MESSAGE);
    FillCombo(dialog, IDC_EDIT_CONDITION, IDS_COND_CONTAINS, COND_CONTAINS_ALL);
    // An index of -1 clears the selection, which is how a code outside the table appears. The
    // combo must be filled first, or there would be no entry to select.
    SendDlgItemMessageA(dialog, IDC_EDIT_CONDITION, CB_SETCURSEL, state.conditionIndex, 0);
    EnableControl(dialog, IDC_EDIT_TEXT, state.textEnabled);
    SendDlgItemMessageA(dialog, IDC_EDIT_FIELD, CB_SETCURSEL, state.fieldIndex, 0);
    Dlg_SetChecked(dialog, IDC_EDIT_SHOW, state.show);
    Dlg_SetChecked(dialog, IDC_EDIT_RETRIEVE, state.retrieve);
    EnableControl(dialog, IDC_EDIT_RETRIEVE, state.retrieveEnabled);
    Dlg_SetChecked(dialog, IDC_EDIT_SAVE, state.save);
    Dlg_SetChecked(dialog, IDC_EDIT_DELETE, state.del);
    Dlg_SetChecked(dialog, IDC_EDIT_RETURN_ERROR, state.returnError);
    Dlg_SetChecked(dialog, IDC_EDIT_NO_NOTIFY, state.noNotify);
    // spamChoice is used directly as an index, so spamRadios must keep the order of the
    // EDITFILTER_SPAM_ values: 2 picks IDC_EDIT_SPAM_NEVER.
    Dlg_SetChecked(dialog, spamRadios[state.spamChoice], 1);
    EnableSpamChoice(dialog, state.spamEnabled);
    // This has to stay last: it disables every child window, and an EnableControl call after it
    // could make a control usable again. Only Cancel is left enabled; the two zeros are skipped.
    if (FilterList_CheckFileWritable(params->list) == 1)
        Dlg_SetReadOnly(dialog, IDC_EDIT_CANCEL, 0, 0);
}

/* The states of the controls that Save reads. */
static void EditFilterDlg_ReadState(HWND dialog, EditFilterState *state)
{
    // Without a selection CB_GETCURSEL answers -1. EditFilter_ValuesFromState refuses that for the
    // field but turns it into COND_CONTAINS for the condition.
    state->fieldIndex = (int32_t)SendDlgItemMessageA(dialog, IDC_EDIT_FIELD, CB_GETCURSEL, 0, 0);
    state->conditionIndex =
        (int32_t)SendDlgItemMessageA(dialog, IDC_EDIT_CONDITION, CB_GETCURSEL, 0, 0);
    state->show = Dlg_IsChecked(dialog, IDC_EDIT_SHOW);
    // A disabled Retrieve box can still be checked; EditFilter_ValuesFromState ignores it unless
    // Show is checked too. The three enabled flags of the state are not filled in here, as that
    // function does not read them.
    state->retrieve = Dlg_IsChecked(dialog, IDC_EDIT_RETRIEVE);
    state->save = Dlg_IsChecked(dialog, IDC_EDIT_SAVE);
    state->del = Dlg_IsChecked(dialog, IDC_EDIT_DELETE);
    state->returnError = Dlg_IsChecked(dialog, IDC_EDIT_RETURN_ERROR);
    state->noNotify = Dlg_IsChecked(dialog, IDC_EDIT_NO_NOTIFY);
    if (Dlg_IsChecked(dialog, IDC_EDIT_SPAM_ALWAYS))
        state->spamChoice = EDITFILTER_SPAM_ALWAYS;
    else if (Dlg_IsChecked(dialog, IDC_EDIT_SPAM_NEVER))
        state->spamChoice = EDITFILTER_SPAM_NEVER;
    else
        state->spamChoice = EDITFILTER_SPAM_DEFAULT;
}

/* Save: validates the form (showing the message and keeping the dialog open when a field or a
 * needed text is missing), then writes the rule and ends the dialog with EDITFILTER_SAVED. */
static void EditFilterDlg_Save(HWND dialog)
{
    EditFilterState state;
    EditFilterValues values;
    EditFilterDlg_ReadState(dialog, &state);
    uint32_t message = EditFilter_ValuesFromState(&state, &values);
    // A nonzero answer is itself the string id of the message, and values has not been filled in
    // then.
    if (message) {
        Dlg_MessageBox(moduleInstance, dialog, MB_OK | MB_ICONHAND, IDS_ERROR, message);
        return;
    }
    char *text = nullptr;
    // For COND_EMPTY the text stays null, so applying the values also drops any text the rule had.
    if (values.condition != COND_EMPTY) {
        Dlg_ReadEditText(dialog, IDC_EDIT_TEXT, &text);
        // The pointer is tested instead of the result code, because an empty edit control answers
        // FLT_OK and yet leaves text null.
        if (!text) {
            Dlg_MessageBox(moduleInstance, dialog, MB_OK | MB_ICONHAND, IDS_ERROR, IDS_NO_TEXT);
            return;
        }
    }
    EditFilterParams *params = (EditFilterParams *)GetWindowLongPtrA(dialog, DWLP_USER);
    // EditFilter_Apply hands the text over to the rule. Without parameters no one takes it, so it
    // is released here.
    if (params)
        EditFilter_Apply(params, &values, text);
    else
        Mem_Free(text);
    EndDialog(dialog, EDITFILTER_SAVED);
}

static void EditFilterDlg_Command(HWND dialog, int id, int code)
{
    switch (id) {
    case IDC_EDIT_SHOW:
        if (code == BN_CLICKED)
            EnableControl(dialog, IDC_EDIT_RETRIEVE, Dlg_IsChecked(dialog, IDC_EDIT_SHOW));
        break;
    case IDC_EDIT_DELETE:
        if (code == BN_CLICKED)
            EnableSpamChoice(dialog, Dlg_IsChecked(dialog, IDC_EDIT_DELETE));
        break;
    case IDC_EDIT_CONDITION:
        // Only the edit control's usability changes. What was typed stays in it and returns when
        // another condition is chosen.
        if (code == CBN_SELENDOK) {
            LRESULT index = SendDlgItemMessageA(dialog, IDC_EDIT_CONDITION, CB_GETCURSEL, 0, 0);
            EnableControl(dialog, IDC_EDIT_TEXT, index != EDITFILTER_EMPTY_INDEX);
        }
        break;
    case IDC_EDIT_CONFIRM:
        EditFilterDlg_Save(dialog);
        break;
    case IDC_EDIT_CANCEL:
        EndDialog(dialog, EDITFILTER_CANCELLED);
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK EditFilterDlg_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        EditFilterDlg_Open(dialog, (EditFilterParams *)lParam);
        break;
    case WM_COMMAND:
        EditFilterDlg_Command(dialog, LOWORD(wParam), HIWORD(wParam));
        break;
    default:
        break;
    }
    return FALSE;
}
