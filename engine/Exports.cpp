// The exports of vk2eng.

#include <algorithm>
#include <new>

#include "Engine.h"
#include "WebAddress.h"
#include "platform/Export.h"

extern "C" VELK_API void CreateVelkLevelEngine(IVelkLevelEngine** out)
{
    if (out == nullptr)
        return;
    *out = nullptr;
    // If construction throws, *out keeps the null set just above.
    try {
        *out = new engine::Engine();
    } catch (...) {
    }
}

extern "C" VELK_API void FreeVelkLevelEngine(IVelkLevelEngine** engine)
{
    if (engine == nullptr || *engine == nullptr)
        return;
    try {
        auto* whole = static_cast<engine::Engine*>(*engine);
        // Freeing the cache first runs while the library is still loaded; the destructor then
        // finds no cache.
        whole->ReleaseCache();
        IFileExtentSink* first = whole; // the destructor is reached through the first base
        delete first;
    } catch (...) {
    }
    *engine = nullptr;
}

extern "C" VELK_API uint32_t GetVelkLevelWebBase(char16_t* buffer, uint32_t units)
{
    try {
        const std::u16string base = engine::WebBase();
        if (base.size() >= UINT32_MAX)
            return 0;
        const auto length = static_cast<uint32_t>(base.size());
        // The returned length excludes the terminator. Copying happens only when there is room for
        // it too, so a call with a null buffer yields length + 1 as the units to allocate.
        if (buffer != nullptr && units > length) {
            std::copy(base.begin(), base.end(), buffer);
            buffer[length] = u'\0';
        }
        return length;
    } catch (...) {
        return 0;
    }
}
