// Broken volume-system plug-ins for the loader's tests.

#include "IVolume.h"
#include "platform/Export.h"

#if defined(TEST_PLUGIN_CREATEONLY) || defined(TEST_PLUGIN_NULLVOLUME)
// Under the create-only or null-volume build, the exported creator yields a null volume, writing
// through out only when out is non-null.
extern "C" VELK_API void CreateVolume(IVolume** out)
{
    if (out)
        *out = nullptr;
}
#endif

#if defined(TEST_PLUGIN_NULLVOLUME)
// The null-volume build's deleter only clears the caller's pointer.
extern "C" VELK_API void DeleteVolume(IVolume** volume)
{
    if (volume)
        *volume = nullptr;
}
#endif

#if defined(TEST_PLUGIN_NOEXPORTS)
// Declared without VELK_API, unlike every other function here.
extern "C" int TestPluginHidden() { return 0; }
#endif

#if defined(TEST_PLUGIN_NEEDSGONE)
extern "C" int TestGoneDependency();
// In this build TestGoneDependency is only declared, so the library's link depends on a definition
// from elsewhere.
extern "C" VELK_API int TestPluginNeedsGone() { return TestGoneDependency(); }
#else
extern "C" VELK_API int TestGoneDependency() { return 0; }
#endif
