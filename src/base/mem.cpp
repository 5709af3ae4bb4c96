/* The library's allocator: a thin layer over malloc that tests can make fail at the nth call
 * and that counts live blocks, so every out-of-memory path is exercised and leaks show.
 * The counters are atomic: evaluation may run on several threads at once. */
#include "base.h"

#include <stdlib.h>
#include <string.h>

static long failCountdown;  /* >0: allocations left before the injected failure */
static int failureHappened; /* an injected failure has occurred */
static long liveBlocks;
static long allocCount;

/* Decides whether this allocation is the injected failure. */
static int Mem_ShouldFail(void)
{
    __atomic_add_fetch(&allocCount, 1, __ATOMIC_RELAXED);
    if (__atomic_load_n(&failCountdown, __ATOMIC_RELAXED) <= 0)
        return 0;
    if (__atomic_sub_fetch(&failCountdown, 1, __ATOMIC_RELAXED) != 0)
        return 0;
    __atomic_store_n(&failureHappened, 1, __ATOMIC_RELAXED);
    return 1;
}

void *Mem_Alloc(size_t size)
{
    if (Mem_ShouldFail())
        return NULL;
    void *block = malloc(size ? size : 1);
    if (block)
        __atomic_add_fetch(&liveBlocks, 1, __ATOMIC_RELAXED);
    return block;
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
    if (!block)
        return;
    __atomic_sub_fetch(&liveBlocks, 1, __ATOMIC_RELAXED);
    free(block);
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

void Mem_FailNth(long nth)
{
    __atomic_store_n(&failureHappened, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&failCountdown, nth > 0 ? nth : 0, __ATOMIC_RELAXED);
}

int Mem_FailureHappened(void)
{
    return __atomic_load_n(&failureHappened, __ATOMIC_RELAXED);
}

long Mem_LiveBlocks(void)
{
    return __atomic_load_n(&liveBlocks, __ATOMIC_RELAXED);
}

long Mem_AllocCount(void)
{
    return __atomic_load_n(&allocCount, __ATOMIC_RELAXED);
}
