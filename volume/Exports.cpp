// The two exports of mountx, looked up by name.

#include <new>
#include <type_traits>

#include "MountVolumeAccess.h"
#include "platform/Export.h"

extern "C" VELK_API void CreateVolumeAccess(VolumeAccess** out, unsigned driveTypeMask,
                                                                          const char16_t* pluginFolder)
{
    if (!out)
        return;
    try {
        *out = new (std::nothrow) mountx::MountVolumeAccess(driveTypeMask, pluginFolder);
    } catch (...) {
        *out = nullptr;
    }
}

extern "C" VELK_API void FreeVolumeAccess(VolumeAccess** p)
{
    if (!p || !*p)
        return;
    try {
        delete *p;
    } catch (...) {
        // Nothing more can be done; the pointer is still cleared.
    }
    *p = nullptr;
}

// Beyond the two exports: the facts a front end shows besides the volume
// texts (plug-ins that did not load, why a drive is not listed).
extern "C" VELK_API IVolumeAccessFacts* GetVolumeAccessFacts(VolumeAccess* access)
{
    return dynamic_cast<mountx::MountVolumeAccess*>(access);
}

// Both exports must match the types the front ends look them up with.
static_assert(std::is_same_v<decltype(&CreateVolumeAccess), CreateVolumeAccessFn>);
static_assert(std::is_same_v<decltype(&FreeVolumeAccess), FreeVolumeAccessFn>);
static_assert(std::is_same_v<decltype(&GetVolumeAccessFacts), GetVolumeAccessFactsFn>);
