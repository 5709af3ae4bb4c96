/* What a registry backend gives the portable half, private to src/registry: its own registry
 * writes, which RegStore_SetValue, RegStore_DeleteTree and RegStore_EndBatch take unless a test
 * installed other methods. */
#ifndef RULESIFT_REGSTORE_BACKEND_H
#define RULESIFT_REGSTORE_BACKEND_H

#include "registry.h"

extern const RegMethods RegBackend_Methods;

#endif /* RULESIFT_REGSTORE_BACKEND_H */
