/* The library's allocator: one indirection over a table of methods, malloc and free unless a
 * test installed its own (one that fails the nth allocation and counts live blocks, so every
 * out-of-memory path is exercised and leaks show). */
#include "base.h"

#include <stdlib.h>
#include <string.h>

static const MemMethods libraryMethods = {malloc, free};
static const MemMethods *methods = &libraryMethods;

const MemMethods *Mem_SetMethods(const MemMethods *replacement)
{
    const MemMethods *replaced = methods;
    methods = replacement ? replacement : &libraryMethods;
    return replaced;
}

void *Mem_Alloc(size_t size)
{
    return methods->alloc(size ? size : 1);
}

void *Mem_AllocZero(size_t size)
{
    void *block = Mem_Alloc(size);
    if (block)
        memset(block, 0, size ? size : 1);
    return block;
}

void Mem_Free(void *block)
{
    if (block)
        methods->release(block);
}

char *Mem_StrDupLen(const char *text, size_t length)
{
    char *copy = (char *)Mem_Alloc(length + 1);
    if (!copy)
        return NULL;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *Mem_StrDup(const char *text)
{
    return text ? Mem_StrDupLen(text, strlen(text)) : NULL;
}

int Buffer_Reserve(Buffer *buffer, size_t need)
{
    if (need <= buffer->size)
        return 0;
    size_t size = buffer->size * 2 > need ? buffer->size * 2 : need;
    char *bytes = (char *)Mem_Alloc(size);
    if (!bytes)
        return -1;
    if (buffer->size)
        memcpy(bytes, buffer->bytes, buffer->size);
    Mem_Free(buffer->bytes);
    buffer->bytes = bytes;
    buffer->size = size;
    return 0;
}

void Buffer_Release(Buffer *buffer)
{
    Mem_Free(buffer->bytes);
    buffer->bytes = NULL;
    buffer->size = 0;
}
