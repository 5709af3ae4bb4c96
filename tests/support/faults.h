// Faults injected from below the library: the suites replace its allocator, the steps of its
// file replacement and its registry writes with methods that fail or end the process on
// demand. Installed before main for the whole test program, so every block of the library is
// counted. Needs no test framework (the fuzzers use it too).
#ifndef RULESIFT_TEST_FAULTS_H
#define RULESIFT_TEST_FAULTS_H

// Makes the nth allocation from now fail (1: the very next one); every other allocation
// succeeds. 0 turns injection off.
void Mem_FailNth(long nth);

// 1 when an injected failure has happened since the last Mem_FailNth, else 0.
int Mem_FailureHappened(void);

// Number of library blocks allocated and not yet released.
long Mem_LiveBlocks(void);

// Number of allocations made since the program started (successful or failed).
long Mem_AllocCount(void);

// Makes the nth file write from now fail (1: the very next one) as a disk that fills up: part
// of the bytes arrive, then the write fails. 0 turns it off. Every write of a filter file goes
// through the atomic writer, whose writes count here.
void File_FailNthWrite(long nth);

// Ends the process at once, with exit status FAULT_CRASH_STATUS and no clean-up, at the nth
// crash point from now (1: the very next one); 0 turns it off. A crash point follows each
// write, flush to disk and rename of a file replacement and each registry write, deletion and
// end of a batch.
void Fault_CrashAtNth(long nth);

#define FAULT_CRASH_STATUS 86

#endif
