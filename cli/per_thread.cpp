// The store behind PerThread: every thread's scratch objects, freed when the process ends.
#include "per_thread.h"

#include <mutex>
#include <vector>

// Threads arrive here on their first use of a PerThread type, hence the lock. The shared_ptr
// remembers how to destroy the real type behind void.
void *KeepUntilExit(std::shared_ptr<void> object)
{
    static std::mutex lock;
    static std::vector<std::shared_ptr<void>> kept;
    std::lock_guard<std::mutex> guard(lock);
    kept.push_back(object);
    return object.get();
}
