// An in-process server for the loader tests: one class, aggregatable, that
// answers IPersist with its class id.
#include "sidebar/com/Object.h"

using namespace com;

namespace {

constexpr CLSID kTestClass{0x1D2C3B4A, 0x5E6F, 0x4789, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

class TestObject final : public ComObject<TestObject, IPersist> {
public:
    explicit TestObject(IUnknown* outer) : ComObject(outer) {}
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = kTestClass;
        return S_OK;
    }
};

const ClassEntry kClasses[] = {{&kTestClass, &CreateClassFactory<TestObject>}};

} // namespace

extern "C" VELK_API HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out)
{
    return GetClassObjectFromMap(kClasses, 1, *clsid, *iid, out);
}

extern "C" VELK_API HRESULT DllCanUnloadNow() { return ModuleCanUnloadNow(); }
