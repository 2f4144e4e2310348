// Registers COUNT components with the host's registrar, as hosts and
// registration tools do, to race other writers of the settings store:
// sidebar_settings_writer FIRST COUNT.
#include <cstdio>
#include <cstdlib>

#include "sidebar/com/HostInterfaces.h"
#include "sidebar/com/Object.h"
#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"

using namespace com;

int main(int argc, char** argv)
{
    // Anything but exactly two arguments exits with 2, kept apart from the 1 used for failures
    // below.
    if (argc != 3)
        return 2;
    // strtoul with base 10 gives 0 for text that is not a number, so a bad COUNT registers nothing
    // and the program exits with 0.
    const uint32_t first = uint32_t(std::strtoul(argv[1], nullptr, 10));
    const uint32_t count = uint32_t(std::strtoul(argv[2], nullptr, 10));
    ComPtr<HostRegistrar> registrar;
    if (FAILED(CoCreateInstance(CLSID_HostRegistrar, nullptr, CLSCTX_ALL, HostRegistrar::iid, registrar.OutVoid())))
        return 1;
    // Each index gets its own CLSID by adding i to the first field, so FIRST 10 COUNT 2 registers
    // indexes 10 and 11.
    for (uint32_t i = first; i < first + count; ++i) {
        const CLSID clsid{0x5E771E00 + i, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0}};
        Bstr text(GuidToString(clsid));
        VARIANT description;
        VariantInit(&description);
        description.vt = VT_ARRAY | VT_VARIANT;
        // A two-slot description array gets the same Title item in both slots; SafeArrayPutElement
        // stores a copy, so item is cleared once afterwards.
        description.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        VARIANT item;
        VariantInit(&item);
        item.vt = VT_BSTR;
        item.bstrVal = SysAllocString(u"Title");
        LONG index = 0;
        SafeArrayPutElement(description.parray, &index, &item);
        index = 1;
        SafeArrayPutElement(description.parray, &index, &item);
        VariantClear(&item);
        // The steps follow the registrar's order: start, registration interface, RegisterPlugin,
        // finish. Each runs only if the one before succeeded, and the description is freed right
        // after start either way.
        HRESULT hr = registrar->StartComponentRegistration(text.Get(), description);
        VariantClear(&description);
        ComPtr<IUnknown> registration;
        Bstr progid(kDisplayPluginRegistration);
        if (SUCCEEDED(hr))
            hr = registrar->GetRegistrationInterface(progid.Get(), registration.Out());
        if (SUCCEEDED(hr))
            hr = reinterpret_cast<HostPluginRegistration*>(registration.Get())->RegisterPlugin(text.Get(), VARIANT_FALSE);
        if (SUCCEEDED(hr))
            hr = registrar->FinishComponentRegistration();
        // The first failing index is printed with its HRESULT and ends the run with 1, so no later
        // index is registered.
        if (FAILED(hr)) {
            std::fprintf(stderr, "registration %u failed: 0x%08X\n", i, unsigned(hr));
            return 1;
        }
    }
    return 0;
}
