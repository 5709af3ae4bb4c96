// The fault methods the test programs install in place of the library's own: an allocator
// that fails the nth call and counts live blocks, file steps that fail a write part-way, and
// crash points after file and registry writes. Each wraps the methods it replaced.
#include "faults.h"

#include <atomic>
#include <cstdlib>

#include "base/base.h"
#include "registry/registry.h"

namespace {

// Counters are atomic: evaluation may run on several threads at once.
std::atomic<long> failCountdown{0};  // >0: allocations left before the injected failure
std::atomic<int> failureHappened{0};
std::atomic<long> liveBlocks{0};
std::atomic<long> allocCount{0};
std::atomic<long> writeFailCountdown{0};  // >0: file writes left before the injected failure
std::atomic<long> crashCountdown{0};      // >0: crash points left before the process ends

const MemMethods *libraryMem;
const FileMethods *libraryFile;
const RegMethods *libraryReg;

// 1 when a countdown set to n reaches its nth call now.
bool CountsDown(std::atomic<long> &countdown)
{
    if (countdown.load(std::memory_order_relaxed) <= 0)
        return false;
    return countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

void CrashPoint()
{
    if (CountsDown(crashCountdown))
        std::_Exit(FAULT_CRASH_STATUS);
}

void *FaultAlloc(size_t size)
{
    allocCount.fetch_add(1, std::memory_order_relaxed);
    if (CountsDown(failCountdown)) {
        failureHappened.store(1, std::memory_order_relaxed);
        return nullptr;
    }
    void *block = libraryMem->alloc(size);
    if (block)
        liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void FaultRelease(void *block)
{
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    libraryMem->release(block);
}

size_t FaultWrite(const void *data, size_t size, void *stream)
{
    size_t written = CountsDown(writeFailCountdown) ? libraryFile->write(data, size / 2, stream)
                                                    : libraryFile->write(data, size, stream);
    CrashPoint();
    return written;
}

// Runs one of the replaced steps, then a crash point: the process may end right after it.
template <typename Result, typename... Args>
Result ThenCrashPoint(Result (*step)(Args...), Args... args)
{
    Result result = step(args...);
    CrashPoint();
    return result;
}

int FaultSync(void *stream)
{
    return ThenCrashPoint(libraryFile->sync, stream);
}

int FaultRename(const char *temp, const char *target)
{
    return ThenCrashPoint(libraryFile->rename, temp, target);
}

uint32_t FaultSetValue(RegKey *key, const char *name, const void *data, int kind)
{
    return ThenCrashPoint(libraryReg->setValue, key, name, data, kind);
}

uint32_t FaultDeleteTree(RegBatch *batch, const char *path)
{
    return ThenCrashPoint(libraryReg->deleteTree, batch, path);
}

uint32_t FaultEndBatch(RegBatch *batch)
{
    return ThenCrashPoint(libraryReg->endBatch, batch);
}

const MemMethods faultMem = {FaultAlloc, FaultRelease};
const FileMethods faultFile = {FaultWrite, FaultSync, FaultRename};
const RegMethods faultReg = {FaultSetValue, FaultDeleteTree, FaultEndBatch};

bool Install()
{
    libraryMem = Mem_SetMethods(&faultMem);
    libraryFile = File_SetMethods(&faultFile);
    libraryReg = RegStore_SetMethods(&faultReg);
    return true;
}

// Before main, so that no block of the library is made by other methods than these.
const bool installed = Install();

}  // namespace

void Mem_FailNth(long nth)
{
    failureHappened.store(0, std::memory_order_relaxed);
    failCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

int Mem_FailureHappened(void)
{
    return failureHappened.load(std::memory_order_relaxed);
}

long Mem_LiveBlocks(void)
{
    return liveBlocks.load(std::memory_order_relaxed);
}

long Mem_AllocCount(void)
{
    return allocCount.load(std::memory_order_relaxed);
}

void File_FailNthWrite(long nth)
{
    writeFailCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

void Fault_CrashAtNth(long nth)
{
    crashCountdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}
