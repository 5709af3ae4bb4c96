/* A list's registry form and the commit that writes a changed list to all its stores: loading
 * a list from its key, the commit, and the exports that commit. Above the lists and the
 * registry layer. */
#ifndef RULESIFT_STORE_H
#define RULESIFT_STORE_H

#include "../lists/lists.h"
#include "../registry/registry.h"

#include <stdint.h>

/* Bytes the rule-line buffer of a commit holds beyond the rule's text. */
#define RULE_LINE_SLACK 64

/* Size of the name buffer the registry loader gives for each value (terminator included). */
#define REG_VALUE_NAME_MAX 260

/* Fills a list that the file half left empty from its open key: "All" (any case) gives the
 * masked default actions, every other value one rule in enumeration order. The walk ends at
 * the first value that cannot be read. FLT_OK, FLT_ERR_BADARG (no key), FLT_ERR_REGISTRY (the
 * key cannot be measured) or FLT_ERR_NOMEM (the rules read so far stay). */
uint32_t FilterList_LoadRegistry(FilterList *list);

/* Replaces the list's regPath with base followed by "\Filters"; an empty base leaves it none.
 * FLT_OK, or FLT_ERR_NOMEM (the list then has no regPath). */
uint32_t FilterList_SetRegPath(FilterList *list, const char *base);

/* Brings the list's file and registry key in step with it when it is modified or a new base is
 * given (then the registry store moves there; an empty base: the list keeps only its file).
 * Clears `modified` before writing. The registry writes form one batch. FLT_OK; FLT_ERR_NOMEM
 * (the new regPath: the list then has none; the key record: no key is held; a rule line: the
 * values before it are written and the key is held); FLT_ERR_REGISTRY (the key can be neither
 * opened nor created: the file is written, no key is held). A file that cannot be written is
 * not reported. */
uint32_t FilterList_Commit(FilterList *list, const char *newBase);

#endif /* RULESIFT_STORE_H */
