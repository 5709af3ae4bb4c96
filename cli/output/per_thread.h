// Scratch objects kept per thread (caches of output pieces, reused buffers) that outlive the
// thread: a thread_local object with a destructor is destroyed as its thread ends, and the
// Windows build's thread storage may already be gone by then (a crash in free at thread exit),
// so each thread keeps only a pointer, and the objects are freed when the process ends.
#ifndef RULESIFT_CLI_PER_THREAD_H
#define RULESIFT_CLI_PER_THREAD_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Texts kept for each action word met (a run meets a handful), the one met last looked at
// first: a thread's pieces of output lines. Derive a type of its own for each use.
struct WordPieces {
    std::vector<std::pair<uint32_t, std::string>> words;
    size_t last = 0;

    // The text kept for word, or null.
    const std::string *Find(uint32_t word);
    // Keeps text for word (not kept yet); returns the kept text.
    const std::string &Keep(uint32_t word, std::string text);
};

#endif  // RULESIFT_CLI_PER_THREAD_H
