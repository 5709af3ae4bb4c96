// Scratch objects kept per thread (caches of output pieces, reused buffers) that outlive the
// thread: a thread_local object with a destructor is destroyed as its thread ends, and the
// Windows build's thread storage may already be gone by then (a crash in free at thread exit),
// so each thread keeps only a pointer, and the objects are freed when the process ends.
#ifndef RULESIFT_CLI_PER_THREAD_H
#define RULESIFT_CLI_PER_THREAD_H

#include <memory>

// Keeps object until the process ends; returns it.
void *KeepUntilExit(std::shared_ptr<void> object);

// The calling thread's own T, made (value-initialised) on its first use. Each use site names a
// type of its own, so that two sites never share an object.
template <class T>
T &PerThread()
{
    thread_local T *mine = nullptr;  // no destructor runs for it at thread exit
    if (!mine)
        mine = static_cast<T *>(KeepUntilExit(std::make_shared<T>()));
    return *mine;
}

#endif  // RULESIFT_CLI_PER_THREAD_H
