/* Resource ids of rulesift's dialogs and string table. Included by rulesift.rc (through the
 * resource compiler's preprocessor) and by the dialog code, so both use the same numbers.
 * Control ids are local to their dialog: the same number means different controls in
 * different dialogs. Only #define lines belong here. */
#ifndef RULESIFT_RESOURCE_H
#define RULESIFT_RESOURCE_H

/* Dialog templates. */
#define IDD_FILTERS     101 /* "Filters": the rules and default actions of one list */
#define IDD_EDIT_FILTER 102 /* "Edit Filter": one rule */
#define IDD_ADD_FILTER  103 /* "Add filter": a rule from a message */

#define IDC_NONE (-1) /* static texts and group boxes that no code addresses */

/* Dialog 101, Filters. */
#define IDC_FILTERS_DEFAULT_GROUP 1021
#define IDC_FILTERS_SAVE          1013 /* default: retrieve and save (0x12) */
#define IDC_FILTERS_DELETE        1014 /* default: delete (0x01) */
#define IDC_FILTERS_LIST          1003 /* the rules, one row each */
#define IDC_FILTERS_ADD           1008
#define IDC_FILTERS_EDIT          1009
#define IDC_FILTERS_REMOVE        1010 /* "Delete Filter" */
#define IDC_FILTERS_REMOVE_ALL    1011 /* "Delete All" */
#define IDC_FILTERS_LINE          1763
#define IDC_FILTERS_CLOSE         1015
#define IDC_FILTERS_READONLY_NOTE 1020 /* hidden until the list's file proves read-only */
#define IDC_FILTERS_SPAM          1017 /* default: keep deleted messages in SPAM (0x80) */

/* Dialog 102, Edit Filter. */
#define IDC_EDIT_FIELD        1002 /* combo: entry i is field code i + 1 */
#define IDC_EDIT_CONDITION    1005 /* combo: entry i is condition code i + 1 */
#define IDC_EDIT_TEXT         1012
#define IDC_EDIT_LINE1        1763
#define IDC_EDIT_NO_NOTIFY    1007 /* 0x40 */
#define IDC_EDIT_SHOW         1003 /* 0x08 */
#define IDC_EDIT_RETRIEVE     1004 /* 0x02, only together with Show */
#define IDC_EDIT_SAVE         1001 /* 0x10 */
#define IDC_EDIT_DELETE       1000 /* 0x01 */
#define IDC_EDIT_SPAM_LABEL   1022
#define IDC_EDIT_SPAM_DEFAULT 1023 /* neither 0x80 nor 0x100 */
#define IDC_EDIT_SPAM_ALWAYS  1019 /* 0x80 */
#define IDC_EDIT_SPAM_NEVER   1024 /* 0x100 */
#define IDC_EDIT_RETURN_ERROR 1006 /* 0x20 */
#define IDC_EDIT_LINE2        1764
#define IDC_EDIT_CONFIRM      1010 /* "&Save"; also the dialog's result when the rule was saved */
#define IDC_EDIT_CANCEL       2    /* IDCANCEL */

/* Dialog 103, Add filter. */
#define IDC_ADD_GLOBAL  1017
#define IDC_ADD_ACCOUNT 1018
#define IDC_ADD_FROM    1019
#define IDC_ADD_TO      1020
#define IDC_ADD_SUBJECT 1021
#define IDC_ADD_CANCEL  2 /* IDCANCEL */
#define IDC_ADD_OK      1 /* IDOK, the default button */

/* String table (language 1033). The texts are in strings.inc. */
#define IDS_COLUMN_FIELD     10000
#define IDS_COLUMN_CONDITION 10001
#define IDS_COLUMN_TEXT      10002
#define IDS_COLUMN_ACTION    10003
#define IDS_ERROR            10100
#define IDS_CONFIRMATION     10101
#define IDS_FIELD_BASE       10200 /* + field code; 10200 itself has no text */
#define IDS_FIELD_TO         10201
#define IDS_FIELD_FROM       10202
#define IDS_FIELD_SUBJECT    10203
#define IDS_FIELD_HEADER     10204
#define IDS_FIELD_MESSAGE    10205
#define IDS_CONDITION_BASE   10249 /* + condition code; 10249 itself has no text */
#define IDS_COND_CONTAINS    10250
#define IDS_COND_NOT_CONTAIN 10251
#define IDS_COND_BEGINS      10252
#define IDS_COND_ENDS        10253
#define IDS_COND_ANY         10254
#define IDS_COND_NONE        10255
#define IDS_COND_EMPTY       10256
#define IDS_COND_ALL         10257
#define IDS_ACTION_NONE      10300
#define IDS_ACTION_DELETE    10301
#define IDS_ACTION_SAVE      10302
#define IDS_ACTION_SHOW      10303
#define IDS_ACTION_RETURN    10304
#define IDS_ACTION_IGNORE    10305
#define IDS_ACTION_NO_ACTION 10306
#define IDS_ASK_DELETE_ALL   10400
#define IDS_ASK_DELETE       10401
#define IDS_NO_TEXT          10500
#define IDS_NO_FIELD         10501
#define IDS_NO_OPERATION     10502

#endif /* RULESIFT_RESOURCE_H */
