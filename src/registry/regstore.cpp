/* The portable half of the registry layer: the writes a commit is made of go through a table of
 * methods, the backend's unless a test installed its own to end the process between them. */
#include "registry.h"
#include "regstore_backend.h"

static const RegMethods *methods = &RegBackend_Methods;

const RegMethods *RegStore_SetMethods(const RegMethods *replacement)
{
    const RegMethods *replaced = methods;
    methods = replacement ? replacement : &RegBackend_Methods;
    return replaced;
}

uint32_t RegStore_SetValue(RegKey *key, const char *name, const void *data, int kind)
{
    return methods->setValue(key, name, data, kind);
}

uint32_t RegStore_DeleteTree(RegBatch *batch, const char *path)
{
    return methods->deleteTree(batch, path);
}

uint32_t RegStore_EndBatch(RegBatch *batch)
{
    return methods->endBatch(batch);
}
