/* The registry store of a list and the commit that writes a changed list to all its stores.
 * The RegStore_* operations are the only way into the registry; one backend calls advapi32,
 * the other keeps the same semantics in a per-user SQLite database. */
#ifndef RULESIFT_STORE_H
#define RULESIFT_STORE_H

#include "../lists/lists.h"

#include <stdint.h>

/* Kinds of value data. */
#define REGVAL_TEXT  1 /* REG_SZ with its terminating zero; an empty text deletes the value */
#define REGVAL_DWORD 4 /* REG_DWORD, 4 bytes little-endian */

/* Opens or creates HKEY_CURRENT_USER\path (and keys above it) into *place. FLT_OK,
 * FLT_ERR_REGCREATE (no key; *place none) or FLT_ERR_NOMEM. */
uint32_t RegStore_Open(RegKey **place, const char *path);

/* Closes the key and releases the record. FLT_OK. */
uint32_t RegStore_Close(RegKey *key);

/* Size in bytes of the longest data among the key's values (0 without values). FLT_OK,
 * FLT_ERR_BADARG or FLT_ERR_REGISTRY. */
uint32_t RegStore_QueryMaxDataSize(RegKey *key, uint32_t *size);

/* Reads the value at index (in first-written order): its name into name (nameSize characters,
 * terminator included) and its data into data (dataSize bytes). FLT_OK, FLT_ERR_BADARG, or
 * FLT_ERR_REGISTRY for any failure, the end of the values included. */
uint32_t RegStore_EnumValue(RegKey *key, uint32_t index, char *name, uint32_t nameSize,
                            unsigned char *data, uint32_t dataSize);

/* Writes a value: REGVAL_TEXT data is a string (empty deletes the value), REGVAL_DWORD data
 * points to a uint32_t. FLT_OK once the arguments are valid, else FLT_ERR_BADARG. */
uint32_t RegStore_SetValue(RegKey *key, const char *name, const void *data, int kind);

/* Deletes HKEY_CURRENT_USER\path with everything below it, deepest first. 0 on success (also
 * when the key does not exist), else a Windows error code. */
uint32_t RegStore_DeleteTree(const char *path);

/* Fills a list that the file half left empty from its open key. FLT_OK, FLT_ERR_REGISTRY or
 * FLT_ERR_NOMEM. */
uint32_t FilterList_LoadRegistry(FilterList *list);

/* Brings the list's file and registry key in step with it when it is modified or a new base is
 * given (then the registry store moves there). FLT_OK, FLT_ERR_NOMEM or FLT_ERR_REGISTRY. */
uint32_t FilterList_Commit(FilterList *list, const char *newBase);

#endif /* RULESIFT_STORE_H */
