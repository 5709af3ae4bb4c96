/* The registry layer: the RegStore_* operations are the only way into the registry. One
 * backend calls advapi32, the other keeps the same semantics in a per-user SQLite database.
 * Knows nothing of filter lists; results are the library's FLT_* codes. */
#ifndef RULESIFT_REGISTRY_H
#define RULESIFT_REGISTRY_H

#include "rulesift.h"

#include <stdint.h>

/* An open key below HKEY_CURRENT_USER; each backend defines its record. */
struct RegKey;

/* Kinds of value data. */
#define REGVAL_TEXT  1 /* REG_SZ with its terminating zero; an empty text deletes the value */
#define REGVAL_DWORD 4 /* REG_DWORD, 4 bytes little-endian */

/* A group of registry writes that other processes see at once or not at all (one transaction
 * in the SQLite backend; the Windows registry has none, so there a batch is always none). */
struct RegBatch;

/* Starts a batch in *batch. FLT_OK, or FLT_ERR_REGISTRY / FLT_ERR_NOMEM with *batch none, in
 * which case the operations given that none run on their own, each at once. */
uint32_t RegStore_BeginBatch(RegBatch **batch);

/* Makes the batch's writes visible and releases it; none is ignored. Keys opened in the batch
 * stay open. FLT_OK, or FLT_ERR_REGISTRY when the writes could not be made durable. */
uint32_t RegStore_EndBatch(RegBatch *batch);

/* Opens or creates HKEY_CURRENT_USER\path (and keys above it) into *place. FLT_OK,
 * FLT_ERR_REGCREATE (no key; *place none) or FLT_ERR_NOMEM. */
uint32_t RegStore_Open(RegKey **place, const char *path);

/* As RegStore_Open, inside batch (none: on its own); later writes through the key before the
 * batch ends belong to it. */
uint32_t RegStore_OpenIn(RegBatch *batch, RegKey **place, const char *path);

/* Closes the key and releases the record; none is ignored. FLT_OK. */
uint32_t RegStore_Close(RegKey *key);

/* Starts a read of the key at path (opened as key) that sees one state of the registry: until
 * RegStore_EndRead, every read through the key sees the registry as it was when the read began,
 * so another process's batch is seen whole or not at all (one read transaction in the SQLite
 * backend, where the key is looked up again first, since a batch since it was opened may have
 * made it anew). The Windows registry has no such read: there each read sees the registry as it
 * is at that moment. FLT_OK, FLT_ERR_BADARG, or FLT_ERR_REGISTRY (then no read is in
 * progress). */
uint32_t RegStore_BeginRead(RegKey *key, const char *path);

/* Ends the read that RegStore_BeginRead began on the key; nothing when none is in progress. */
void RegStore_EndRead(RegKey *key);

/* Size in bytes of the longest data among the key's values (0 without values). FLT_OK,
 * FLT_ERR_BADARG or FLT_ERR_REGISTRY. */
uint32_t RegStore_QueryMaxDataSize(RegKey *key, uint32_t *size);

/* Reads the value at index (in first-written order): its name into name (nameSize characters,
 * terminator included) and its data into data (dataSize bytes); *dataLength (optional)
 * receives the number of data bytes read. Nothing is terminated beyond what the data holds.
 * FLT_OK, FLT_ERR_BADARG, or FLT_ERR_REGISTRY for any failure (a name or data that does not
 * fit, the end of the values included). */
uint32_t RegStore_EnumValue(RegKey *key, uint32_t index, char *name, uint32_t nameSize,
                            unsigned char *data, uint32_t dataSize, uint32_t *dataLength);

/* Writes a value: REGVAL_TEXT data is a string (empty deletes the value), REGVAL_DWORD data
 * points to a uint32_t. FLT_OK once the arguments are valid (whether the write succeeded is
 * not reported), else FLT_ERR_BADARG. */
uint32_t RegStore_SetValue(RegKey *key, const char *name, const void *data, int kind);

/* Deletes HKEY_CURRENT_USER\path with everything below it, deepest first, inside batch (none:
 * on its own). 0 on success (also when the key does not exist), else the backend's non-zero
 * error code (a Windows error code, or an SQLite result code). */
uint32_t RegStore_DeleteTree(RegBatch *batch, const char *path);

/* The SQLite backend's database file, with the folders above it made, as a heap string (Mem_*)
 * in *path: natively only, for a caller that keeps its own lock beside it (the Windows registry
 * is no file of ours). FLT_OK; FLT_ERR_REGCREATE when there is no per-user place or a folder
 * cannot be made (RegStore_LastCause says which); FLT_ERR_NOMEM. */
uint32_t RegStore_DatabasePath(char **path);

/* What made the calling thread's last failed registry operation fail, as one line for a
 * person: natively the database's path and SQLite's own message (with the system's, when there
 * is one), or why a key name is refused (an empty part, a part over 255 characters); on Windows
 * the system's message for the error code. "" when none of the thread's operations failed yet.
 * The text is the thread's own and stays valid until its next registry operation; the result
 * codes are unchanged by it. */
const char *RegStore_LastCause(void);

/* The registry writes a commit is made of. The library's own are the backend's; a test replaces
 * them to end the process between the steps of a commit. */
struct RegMethods {
    uint32_t (*setValue)(RegKey *key, const char *name, const void *data, int kind);
    uint32_t (*deleteTree)(RegBatch *batch, const char *path);
    uint32_t (*endBatch)(RegBatch *batch);
};

/* Installs methods (none: the backend's) and returns those replaced. For tests. */
const RegMethods *RegStore_SetMethods(const RegMethods *methods);

/* ---- Looking without touching: none of these creates a key (natively not even the
 * database or its folder). ---- */

/* FLT_OK when HKEY_CURRENT_USER\path exists, FLT_ERR_NOTFOUND when it does not (also for an
 * empty path or component), FLT_ERR_REGISTRY when the registry cannot be read. */
uint32_t RegStore_KeyExists(const char *path);

/* The name of sub-key number index of HKEY_CURRENT_USER\path (none or empty: of
 * HKEY_CURRENT_USER itself) into name (nameSize bytes, terminator included). Sub-keys come in
 * the order they were made natively, in the registry's order on Windows. FLT_OK;
 * FLT_ERR_NOTFOUND past the last one or when the key does not exist; FLT_ERR_REGISTRY (a name
 * that does not fit included). */
uint32_t RegStore_EnumKey(const char *path, uint32_t index, char *name, uint32_t nameSize);

/* Where HKEY_CURRENT_USER lives, for people to read: natively the database's path (which need
 * not exist yet), on Windows "HKEY_CURRENT_USER". FLT_OK, FLT_ERR_REGCREATE (no per-user place)
 * or FLT_ERR_REGISTRY (buf too small). */
uint32_t RegStore_Location(char *buf, uint32_t size);

#endif /* RULESIFT_REGISTRY_H */
