// The store behind PerThread: every thread's scratch objects, freed when the process ends.
#include "output/per_thread.h"

#include <mutex>
#include <vector>

// Keeps objects alive in a mutex-guarded list, where shared_ptr<void> still knows each one's real
// destructor, and finds texts by action word without locking.
void *KeepUntilExit(std::shared_ptr<void> object)
{
    static std::mutex lock;
    static std::vector<std::shared_ptr<void>> kept;
    std::lock_guard<std::mutex> guard(lock);
    kept.push_back(object);
    return object.get();
}

const std::string *WordPieces::Find(uint32_t word)
{
    if (last < words.size() && words[last].first == word)
        return &words[last].second;
    for (last = 0; last < words.size(); ++last)
        if (words[last].first == word)
            return &words[last].second;
    return nullptr;
}

const std::string &WordPieces::Keep(uint32_t word, std::string text)
{
    // Growth may move the strings, so a reference from an earlier Find or Keep holds only until
    // this call.
    words.emplace_back(word, std::move(text));
    last = words.size() - 1;
    return words[last].second;
}
