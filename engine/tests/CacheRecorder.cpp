// A cache library that records how the engine calls it.

#include <cstdio>
#include <cstdlib>
#include "platform/Export.h"

namespace {
// Its address serves as the cache handle, so FreeCache1 can tell whether it got back the very
// pointer CreateCache1 handed out.
int g_token;

// Appends one line to the file named by VELK_CACHE_LOG; if the variable is unset or the file
// cannot be opened, nothing is written.
void Record(const char* what)
{
    if (const char* log = std::getenv("VELK_CACHE_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fputs(what, f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
}
} // namespace

extern "C" VELK_API int CreateCache1(void** cache, int size)
{
    *cache = &g_token;
    Record(size == 65536 ? "create 65536" : "create other");
    return 7;
}

extern "C" VELK_API int FreeCache1(void** cache)
{
    Record(*cache == &g_token ? "free token" : "free other");
    return 9;
}
