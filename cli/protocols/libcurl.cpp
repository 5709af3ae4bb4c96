// libcurl's allocator for the programs that talk to servers: the C library's, except that each
// block is wiped before it is freed or moved by a realloc, so that passwords and the commands
// that carried them do not outlive the session in freed memory.
#include "protocols/mailbox.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

void WipingFree(void *p)
{
    if (p)
        explicit_bzero(p, malloc_usable_size(p));
    std::free(p);
}

// realloc that never leaves the old bytes behind: a block that must move is copied, then wiped.
void *WipingRealloc(void *p, size_t size)
{
    if (!p)
        return std::malloc(size);
    size_t had = malloc_usable_size(p);
    if (size == 0) {
        WipingFree(p);
        return nullptr;
    }
    if (size <= had)
        return p;
    void *q = std::malloc(size);
    if (!q)
        return nullptr;
    std::memcpy(q, p, had);
    WipingFree(p);
    return q;
}

}  // namespace

void StartLibcurl()
{
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, WipingFree, WipingRealloc, strdup,
                         std::calloc);
}
