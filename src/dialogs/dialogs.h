/* The filter-editing dialogs: display texts, the shared dialog services, and the Filters, Edit
 * Filter and Add filter dialogs behind Filter_Modify and Filter_BlockMsgDlg.
 *
 * Each dialog comes in two halves. The platform-free half (declared first, built on every
 * target) turns a rule or a list into the states of the dialog's controls and turns states back
 * into values, with validation. The Win32 half (declared under _WIN32, files *_win32.cpp) only
 * moves those states in and out of real controls.
 *
 * Natively there are no dialogs: FiltersDlg_Show and AddFilterDlg_Show answer -1, as when the
 * platform cannot create a dialog. So natively Filter_Modify returns 0xFFFFFFFF for a present
 * list and commits nothing, and Filter_BlockMsgDlg returns FLT_ERR_CANCELLED; both still export.
 * On every target Filter_Modify answers 1 for an absent list and opens nothing. */
#ifndef RULESIFT_DIALOGS_H
#define RULESIFT_DIALOGS_H

#include "../lists/lists.h"

#include <stddef.h>
#include <stdint.h>

/* Size of the buffer that the display-text operations fill (at most 259 characters). */
#define DLG_TEXT_SIZE 260

/* How the dialogs end: the results of their runs. */
#define DLG_RESULT_FAILED    (-1) /* the platform could not create the dialog */
#define EDITFILTER_SAVED     1010 /* Edit Filter: the rule was saved */
#define EDITFILTER_CANCELLED 2    /* Edit Filter: left without saving */
#define FILTERSDLG_CLOSED    1015 /* Filters: closed (the only way it ends once it opened) */
#define ADDFILTER_DONE       1    /* Add filter: OK handled (rule added or edit left unsaved) */
#define ADDFILTER_FAILED     0    /* Add filter: OK failed; an error box was shown */
#define ADDFILTER_CANCELLED  2    /* Add filter: Cancel, Esc or the close box */

/* ---- Texts ------------------------------------------------------------------------------- */

/* Loads string id of the string table into buf (size > 0 bytes): cut to fit, always terminated;
 * an id without a text gives "". Returns the number of characters stored. On Windows the table
 * is the one in moduleInstance; natively the same texts are compiled in. */
int Dlg_LoadString(uint32_t id, char *buf, int size);

/* Display text of a field code (string 10200 + code) in buf (DLG_TEXT_SIZE bytes); a code
 * without a text (0, above 5) gives "". Returns 0. */
uint32_t Dlg_FieldText(uint32_t field, char *buf);

/* Display text of a condition code (string 10249 + code) in buf (DLG_TEXT_SIZE bytes); a code
 * without a text (0, above 8) gives "". Returns 0. */
uint32_t Dlg_ConditionText(uint32_t condition, char *buf);

/* Display text of an action word in buf (DLG_TEXT_SIZE bytes): "None" for 0, "No Action" for
 * exactly ACT_NO_ACTION, else the parts Ignore, Show, Save, Delete, Return of the bits 0x40,
 * 0x08, 0x10, 0x01, 0x20 in this order, joined by " & " (other bits show nothing, so a word
 * without these five bits gives ""). Cut at 259 characters. Returns 0. */
uint32_t Dlg_ActionText(uint32_t actions, char *buf);

/* Appends " : " and name to the dialog title in title (DLG_TEXT_SIZE bytes, terminated), cut to
 * 259 characters. No name: the title stays. */
void Dlg_AppendAccountName(char *title, const char *name);

/* ---- Edit Filter: one rule --------------------------------------------------------------- */

/* What a caller hands to the Edit Filter dialog. Both are borrowed for the dialog's run. */
struct EditFilterParams {
    FilterList *list; /* the list that holds or will receive the rule (may be none): marked
                         modified on Save; a list whose file cannot be written, or none, makes
                         the dialog read-only */
    FilterRule *rule; /* the rule shown and, on Save, overwritten; required */
};

/* The SPAM-folder choice of a rule: radio 1023, 1019 or 1024. */
#define EDITFILTER_SPAM_DEFAULT 0 /* neither bit: the account's default decides */
#define EDITFILTER_SPAM_ALWAYS  1 /* ACT_SPAM_FOLDER */
#define EDITFILTER_SPAM_NEVER   2 /* ACT_NO_SPAM_FOLDER */

/* The states of the Edit Filter dialog's controls. Combo selections are entry indexes, -1 for
 * no selection; flags are 0 or 1. */
struct EditFilterState {
    int32_t fieldIndex;     /* combo 1002: field code - 1 */
    int32_t conditionIndex; /* combo 1005: condition code - 1 */
    int textEnabled;        /* edit 1012: disabled while the condition is Empty */
    int show;               /* check 1003, ACT_SHOW */
    int retrieve;           /* check 1004, ACT_RETRIEVE; counts only together with show */
    int retrieveEnabled;    /* 1004 is usable only while show is checked */
    int save;               /* check 1001, ACT_SAVE */
    int del;                /* check 1000, ACT_DELETE */
    int returnError;        /* check 1006, ACT_RETURN_ERROR */
    int noNotify;           /* check 1007, ACT_NO_NOTIFY */
    int spamChoice;         /* EDITFILTER_SPAM_*: which of 1023, 1019, 1024 is selected */
    int spamEnabled;        /* label 1022 and the three radios: usable only while del is checked */
};

/* The values that Save writes into the rule, besides its text. */
struct EditFilterValues {
    uint32_t field;
    uint32_t condition;
    uint32_t actions;
};

/* Index of the "Empty" entry of combo 1005. */
#define EDITFILTER_EMPTY_INDEX ((int32_t)(COND_EMPTY - 1))

/* The states the dialog opens with for rule. A field or condition outside its table leaves its
 * combo without a selection; Retrieve is shown only together with Show; ACT_NO_ACTION and the
 * bits no check box stands for check nothing. The SPAM choice is Always for ACT_SPAM_FOLDER,
 * else Never for ACT_NO_SPAM_FOLDER, else Default. */
void EditFilter_StateFromRule(const FilterRule *rule, EditFilterState *state);

/* Turns the states into the values Save writes. Returns 0, or IDS_NO_FIELD (the message to
 * show; values untouched) when no field is selected. A condition outside the table becomes
 * COND_CONTAINS. The action word comes from the check boxes alone (Retrieve only with Show),
 * ACT_NO_ACTION when none is checked; with Delete checked the SPAM choice adds ACT_SPAM_FOLDER
 * or ACT_NO_SPAM_FOLDER. */
uint32_t EditFilter_ValuesFromState(const EditFilterState *state, EditFilterValues *values);

/* Save's last step: writes values into params->rule, which releases its old text and takes
 * over text (may be none; owned by the rule from now on), then marks params->list modified
 * (nothing for an absent list). */
void EditFilter_Apply(const EditFilterParams *params, const EditFilterValues *values, char *text);

/* ---- Filters: one list ------------------------------------------------------------------- */

/* The three default check boxes of the Filters dialog. Flags are 0 or 1. */
struct FiltersDefaults {
    int del;  /* check 1014: ACT_DELETE */
    int save; /* check 1013: ACT_RETRIEVE and ACT_SAVE together */
    int spam; /* check 1017: ACT_SPAM_FOLDER */
};

/* The check boxes for a default word: Save only when both 0x02 and 0x10 are set. */
void FiltersDlg_ChecksFromWord(uint32_t word, FiltersDefaults *checks);

/* The default word the boxes stand for: 0x01, 0x12 and 0x80 for the checked ones. */
uint32_t FiltersDlg_WordFromChecks(const FiltersDefaults *checks);

/* The close step of the Filters dialog. Unless readOnly, the list's default word is replaced by
 * the word of the boxes, and the list is marked modified when that changes it. In read-only
 * mode the boxes could not be changed, so the word and `modified` are left as they are. */
void FiltersDlg_CloseDefaults(FilterList *list, const FiltersDefaults *checks, int readOnly);

/* The texts of one row of the list view. */
struct FilterRowTexts {
    char label[16];                /* column 0: "%03d" of the position, "new" for negative */
    char field[DLG_TEXT_SIZE];     /* column 1: Dlg_FieldText */
    char condition[DLG_TEXT_SIZE]; /* column 2: Dlg_ConditionText */
    const char *text;              /* column 3: the rule's text (borrowed), "" without one */
    char action[DLG_TEXT_SIZE];    /* column 4: Dlg_ActionText */
};

/* Fills row with the texts of rule shown at position (negative: a row added while the dialog
 * is open). */
void FiltersDlg_RowTexts(const FilterRule *rule, int32_t position, FilterRowTexts *row);

/* Runs the Filters dialog for list, owned by owner. Returns FILTERSDLG_CLOSED, or
 * DLG_RESULT_FAILED when the dialog cannot be created (always so natively). */
intptr_t FiltersDlg_Show(void *owner, FilterList *list);

/* ---- Add filter: a rule from a message --------------------------------------------------- */

/* What Filter_BlockMsgDlg hands to the Add filter dialog; all borrowed from its arguments. */
struct AddFilterParams {
    FilterList *list;        /* the account's list (may be none); its name goes into the title */
    const char *fromText;    /* the message's From value, or none */
    const char *toText;      /* its To value, or none */
    const char *subjectText; /* its Subject value, or none */
};

/* The list that receives the rule: the registered global list when "Global" is checked, else
 * the account's list. None when that list is absent (the dialog then shows its error box). */
FilterList *AddFilter_ChooseList(const AddFilterParams *params, int globalChecked);

/* Starts rule (whose text the caller has released) as the rule to confirm: the field From when
 * fromChecked, else To when toChecked, else Subject; a copy of that field's text (none when the
 * text is absent or memory runs out); condition COND_CONTAINS; actions ACT_DELETE. */
void AddFilter_StartRule(FilterRule *rule, const AddFilterParams *params, int fromChecked,
                         int toChecked);

/* The rest of OK once the Edit Filter dialog answered editResult: a saved rule is appended to
 * chosen (FilterList_AddRuleCopy). Returns ADDFILTER_DONE, or ADDFILTER_FAILED when appending
 * failed (the caller shows the error box). The rule's text is released if it still has one. */
intptr_t AddFilter_AfterEdit(FilterList *chosen, FilterRule *rule, intptr_t editResult);

/* Runs the Add filter dialog, owned by owner. Returns ADDFILTER_DONE, ADDFILTER_FAILED,
 * ADDFILTER_CANCELLED, or DLG_RESULT_FAILED when it cannot be created (always so natively). */
intptr_t AddFilterDlg_Show(void *owner, FilterList *list, const char *fromText, const char *toText,
                           const char *subjectText);

/* ---- The Win32 half ---------------------------------------------------------------------- */
#ifdef _WIN32
#include <windows.h>

/* The library's own module, through which every template and string is loaded. Set from
 * GetModuleHandleA("rulesift") before the Filters or Add filter dialog opens; never reset. */
extern HINSTANCE moduleInstance;

/* The list the open Filters dialog shows (set before it is created) and its list view (set when
 * it opens). Neither is reset, so only one Filters dialog can be open at a time. */
extern FilterList *editedList;
extern HWND filterListView;

/* A message box with caption and text from the string table of instance; the text is
 * formatted (wvsprintfA) with the arguments that follow. Returns MessageBoxA's answer, 0 when
 * the box could not be shown. */
int Dlg_MessageBox(HINSTANCE instance, HWND owner, UINT type, UINT captionId, UINT textId, ...);

/* 1 when check box or radio button id of dialog is checked (BM_GETCHECK answers BST_CHECKED). */
int Dlg_IsChecked(HWND dialog, int id);

/* Checks control id of dialog when checked is not 0, else unchecks it. */
void Dlg_SetChecked(HWND dialog, int id, int checked);

/* Appends " : " and name to the title of dialog, cut to 259 characters. No name: the title
 * stays. */
void Dlg_SetAccountTitle(HWND dialog, const char *name);

/* Read-only mode: disables every child window of dialog, then shows and enables the controls
 * keep1, keep2, keep3 in this order; an id of 0 or less is skipped. */
void Dlg_SetReadOnly(HWND dialog, int keep1, int keep2, int keep3);

/* Reads the text of control id of dialog (id 0: of dialog itself) into a new heap string in
 * *place, which the caller then owns; the string *place held before is released first. An empty
 * text leaves *place none. FLT_OK, FLT_ERR_BADARG (no such control or no place; nothing
 * released) or FLT_ERR_NOMEM (*place none). */
uint32_t Dlg_ReadEditText(HWND dialog, int id, char **place);

/* Dialog procedures of templates 102, 101 and 103. Each answers FALSE for every message. */
INT_PTR CALLBACK EditFilterDlg_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FiltersDlg_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AddFilterDlg_Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

/* Adds a row for rule to the Filters list view: at position with the label "%03d", or for a
 * negative position at the end with the label "new". The row's item data is the rule. A row
 * that cannot be inserted is left out. */
void FiltersDlg_InsertRow(FilterRule *rule, int32_t position);

/* The rule of the first selected row of the Filters list view, or none; its position goes to
 * *position when given. */
FilterRule *FiltersDlg_GetSelectedRule(int32_t *position);
#endif /* _WIN32 */

#endif /* RULESIFT_DIALOGS_H */
