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

#endif /* RULESIFT_REGISTRY_H */
