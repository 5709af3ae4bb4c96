/* Base services every area of the library uses: the one allocator (with failure injection and
 * a live-block count for tests), file status, atomic file replacement and small platform shims.
 * Nothing here knows about filter lists. */
#ifndef RULESIFT_BASE_H
#define RULESIFT_BASE_H

#include <stddef.h>
#include <stdint.h>

/* ---- Memory ------------------------------------------------------------------------------ */

/* Allocates size bytes (size 0 counts as 1). Returns none when memory runs out or when a test
 * made this allocation fail. Every block of the library comes from here. */
void *Mem_Alloc(size_t size);

/* As Mem_Alloc, with the block filled with zero bytes. */
void *Mem_AllocZero(size_t size);

/* Releases a block from Mem_Alloc; none is ignored. */
void Mem_Free(void *block);

/* A heap copy of text; none when text is none or memory runs out. */
char *Mem_StrDup(const char *text);

/* A heap copy of the first length bytes of text, terminated; none when memory runs out. */
char *Mem_StrDupLen(const char *text, size_t length);

/* Test control. Makes the nth allocation from now fail (1: the very next one); every other
 * allocation succeeds. 0 turns injection off. */
void Mem_FailNth(long nth);

/* 1 when an injected failure has happened since the last Mem_FailNth, else 0. */
int Mem_FailureHappened(void);

/* Number of blocks allocated and not yet released. */
long Mem_LiveBlocks(void);

/* Number of allocations made since the process started (successful or failed). */
long Mem_AllocCount(void);

/* ---- Test controls for real faults ---------------------------------------------------------
 * Like the allocator's injection, these let tests make a write fail part-way or end the process
 * between the steps of an operation; without a test turning them on they do nothing. */

/* Makes the nth file write from now fail (1: the very next one); 0 turns it off. Every write
 * of a filter file goes through the atomic writer, which counts writes here. */
void File_FailNthWrite(long nth);

/* Ends the process at once, with exit status FAULT_CRASH_STATUS, at the nth crash point from
 * now (1: the very next one); 0 turns it off. */
void Fault_CrashAtNth(long nth);

/* A crash point: operations that must survive a crash call it between their steps. */
void Fault_CrashPoint(void);

#define FAULT_CRASH_STATUS 86

#endif /* RULESIFT_BASE_H */
