/* rulesift: the message-filter library a mail-checking host loads.
 *
 * This header is all a host needs: the fifteen exports, their result codes, and the field,
 * condition and action codes that rules and action words are made of. Every argument and
 * result is a 32-bit value on the 32-bit Windows target; strings are NUL-terminated 8-bit
 * strings that stay the caller's (the library copies what it keeps). */
#ifndef RULESIFT_H
#define RULESIFT_H

#include <stdint.h>

/* One macro decides the calling convention: __stdcall on 32-bit Windows, empty elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define RULESIFT_CALL __stdcall
#else
#define RULESIFT_CALL
#endif

/* Export visibility of the native shared library; the Windows DLL exports through its .def. */
#if !defined(_WIN32) && defined(__GNUC__)
#define RULESIFT_API __attribute__((visibility("default")))
#else
#define RULESIFT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A list handle: opaque to the host, owned by it from Filter_Initialize to Filter_Close. */
typedef struct FilterList FilterList;

/* Result codes. Never renumbered. */
#define FLT_OK            0x00000000u /* success */
#define FLT_ERR_NOLIST    0x00000001u /* no list: the handle is absent, nothing was done */
#define FLT_ERR_REGCREATE 0xF0000000u /* the list's registry key cannot be created or opened */
#define FLT_ERR_NOMEM     0xF0000001u /* memory ran out */
#define FLT_ERR_BADARG    0xF0000003u /* a required argument is absent or empty */
#define FLT_ERR_NOTFOUND  0xF0000006u /* the status of the list's file cannot be read */
#define FLT_ERR_CANCELLED 0xF0000009u /* the dialog was not confirmed */
#define FLT_ERR_FILE      0xF000000Cu /* a filter file could be neither opened nor created */
#define FLT_ERR_REGISTRY  0xF000F000u /* a registry operation failed */

/* Field codes: which part of the message a rule looks at (0: none chosen yet). */
#define FIELD_TO      1u
#define FIELD_FROM    2u
#define FIELD_SUBJECT 3u
#define FIELD_HEADER  4u /* the whole header text */
#define FIELD_MESSAGE 5u /* offered by the editor; a rule on it never matches */

/* Condition codes: how a rule's text is matched (case ignored, ASCII letters only). */
#define COND_CONTAINS      1u
#define COND_NOT_CONTAINS  2u
#define COND_BEGINS_WITH   3u
#define COND_ENDS_WITH     4u
#define COND_CONTAINS_ANY  5u /* any word of the text; words split at " ,;" */
#define COND_CONTAINS_NONE 6u
#define COND_EMPTY         7u /* the only condition that needs no text */
#define COND_CONTAINS_ALL  8u

/* Action bits of a rule, of a list's default word, and of the word Filter_GetMsgAction returns. */
#define ACT_DELETE         0x00000001u /* delete the message from the server */
#define ACT_RETRIEVE       0x00000002u /* retrieve the whole message */
#define ACT_SHOW           0x00000008u /* show the message (notify) */
#define ACT_SAVE           0x00000010u /* save it in the download directory */
#define ACT_RETURN_ERROR   0x00000020u /* answer the sender with "User Unknown" */
#define ACT_NO_NOTIFY      0x00000040u /* do not notify */
#define ACT_SPAM_FOLDER    0x00000080u /* keep a deleted message in the SPAM directory */
#define ACT_NO_SPAM_FOLDER 0x00000100u /* never keep this rule's deleted message there */
#define ACT_NO_ACTION      0x80000000u /* no operation; stands as the whole word */

/* Ordinal 1. Registers the global list (evaluated after every account's list); an absent list
 * unregisters it. The host keeps the list alive while it is registered. Returns FLT_OK. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_AssignGlobal(FilterList *list);

/* Ordinal 2. Sets the login and address that replace "${LOGIN}" and "${ADDRESS}" in rule texts.
 * Without a login both are cleared. Returns FLT_OK, or FLT_ERR_BADARG for an absent list. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_AssignVars(FilterList *list, const char *login,
                                                      const char *address);

/* Ordinal 3. Opens the "Add filter" dialog: a rule on the message's From, To or Subject for the
 * account's or the global list. Returns FLT_OK, or FLT_ERR_CANCELLED (always so in the native
 * library, which has no dialogs). */
RULESIFT_API uint32_t RULESIFT_CALL Filter_BlockMsgDlg(FilterList *list, void *owner,
                                                       uint32_t reserved, const char *fromText,
                                                       const char *toText, const char *subjectText);

/* Ordinal 4. Commits the list, moving its registry store to newBase when one is given.
 * Returns FLT_ERR_NOLIST for an absent list, else FLT_OK, FLT_ERR_NOMEM or
 * FLT_ERR_REGISTRY. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_ChangePath(FilterList *list, uint32_t reserved1,
                                                      uint32_t reserved2, const char *newBase);

/* Ordinal 5. Frees the list in *handle (unregistering it if it is the global list) and sets
 * *handle to none. Uncommitted changes are lost. Returns FLT_OK, or FLT_ERR_NOLIST when there
 * is nothing. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_Close(FilterList **handle);

/* Ordinal 6. Copies the source's rules into the destination (merge non-zero: added after its
 * own rules; 0: replacing them), removes duplicates and commits. Returns FLT_OK,
 * FLT_ERR_BADARG, FLT_ERR_NOMEM or FLT_ERR_REGISTRY. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_Copy(FilterList *destination, FilterList *source,
                                                uint32_t merge);

/* Ordinal 7. Removes every rule, clears the default actions and commits.
 * Returns FLT_ERR_NOLIST for an absent list, else FLT_OK, FLT_ERR_NOMEM or
 * FLT_ERR_REGISTRY. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_DeleteAll(FilterList *list);

/* Ordinal 8. Writes the list to another filter file. Returns FLT_OK, FLT_ERR_BADARG or
 * FLT_ERR_FILE. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_Export(FilterList *list, const char *path);

/* Ordinal 9. The number of rules, or -1 for an absent list. */
RULESIFT_API int32_t RULESIFT_CALL Filter_GetCount(FilterList *list);

/* Ordinal 10. The action word for one message, given its header text (lines ending in CR LF,
 * the header block ending at the first empty line). The text is only read. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_GetMsgAction(FilterList *list, const char *headerText);

/* Ordinal 11. Replaces the list with the contents of a filter file and commits. Returns FLT_OK,
 * FLT_ERR_BADARG, FLT_ERR_FILE, FLT_ERR_NOMEM or FLT_ERR_REGISTRY. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_Import(FilterList *list, const char *path);

/* Ordinal 12. Creates a list from its file and/or its registry key (HKEY_CURRENT_USER\<regBase>
 * \Filters) and stores it in *handle. Returns FLT_OK, FLT_ERR_BADARG, FLT_ERR_NOMEM,
 * FLT_ERR_REGCREATE or FLT_ERR_REGISTRY; after a failure *handle holds none. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_Initialize(uint32_t reserved, const char *accountName,
                                                      const char *regBase, const char *filePath,
                                                      FilterList **handle);

/* Ordinal 13. 1 when the list is absent or has no rules and no default actions, else 0. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_IsEmpty(FilterList *list);

/* Ordinal 14. Opens the "Filters" dialog for the list and commits it when the dialog closes.
 * Returns the commit's result code; 0xFFFFFFFF when the dialog cannot be created (always so in
 * the native library, which has no dialogs); FLT_ERR_NOLIST for an absent list, for which
 * nothing opens. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_Modify(FilterList *list, void *owner);

/* Ordinal 15. Re-reads the list's file (onlyIfChanged 1: only when its time or size changed).
 * Returns FLT_OK, FLT_ERR_BADARG, FLT_ERR_NOTFOUND, FLT_ERR_FILE or FLT_ERR_NOMEM. */
RULESIFT_API uint32_t RULESIFT_CALL Filter_Reload(FilterList *list, uint32_t onlyIfChanged);

#ifdef __cplusplus
}
#endif

#endif /* RULESIFT_H */
