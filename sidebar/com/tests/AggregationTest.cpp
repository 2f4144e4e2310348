#include <gtest/gtest.h>

#include "sidebar/com/Object.h"

using namespace com;

namespace {

// The inner object: answers IPersist, aggregatable.
class Helper final : public ComObject<Helper, IPersist> {
public:
    Helper(IUnknown* outer, int* alive) : ComObject(outer), m_alive(alive) { ++*m_alive; }
    ~Helper() override { --*m_alive; }
    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = GUID_NULL;
        return S_OK;
    }

private:
    int* m_alive;
};

// The outer object: answers IObjectWithSite itself and hands every other
// request to an inner object it aggregates on first need.
class Outer final : public ComObject<Outer, IObjectWithSite> {
public:
    Outer(IUnknown* outer, int* alive) : ComObject(outer), m_alive(alive) {}
    HRESULT SetSite(IUnknown*) override { return S_OK; }
    HRESULT GetSite(REFIID, void**) override { return E_FAIL; }
    ComPtr<IUnknown> helper;

protected:
    HRESULT QueryMissing(REFIID iid, void** out) override
    {
        if (!helper) {
            HRESULT hr = CreateObject<Helper>(static_cast<IObjectWithSite*>(this), IUnknown::iid, helper.OutVoid(), m_alive);
            if (FAILED(hr))
                return hr;
        }
        return helper->QueryInterface(iid, out);
    }

private:
    int* m_alive;
};

class Plain final : public ComObject<Plain, IPersist> {
public:
    explicit Plain(IUnknown* outer) : ComObject(outer) {}
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
};

} // namespace

TEST(Aggregation, TheOuterObjectOwnsIdentityAndLifetime)
{
    const long locksBefore = g_moduleLocks.load();
    int alive = 0;
    ComPtr<IObjectWithSite> outer;
    ASSERT_EQ(CreateObject<Outer>(nullptr, IObjectWithSite::iid, outer.OutVoid(), &alive), S_OK);
    EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);

    ComPtr<IPersist> persist = outer.As<IPersist>();
    ASSERT_TRUE(persist);
    EXPECT_EQ(alive, 1);
    auto* outerObject = static_cast<Outer*>(outer.Get());
    // The reference went to the outer object, not to the inner one.
    EXPECT_EQ(outerObject->RefCount(), 2u);

    // Every interface leads back to the outer identity.
    ComPtr<IUnknown> fromPersist = persist.As<IUnknown>();
    ComPtr<IUnknown> fromOuter = outer.As<IUnknown>();
    EXPECT_EQ(fromPersist.Get(), fromOuter.Get());
    EXPECT_TRUE(persist.As<IObjectWithSite>());
    EXPECT_FALSE(persist.As<IStream>());

    // Letting go of everything but the inner interface keeps both alive.
    fromPersist.Reset();
    fromOuter.Reset();
    outer.Reset();
    EXPECT_EQ(alive, 1);
    persist.Reset();
    EXPECT_EQ(alive, 0); // the outer went and released its inner object
    EXPECT_EQ(g_moduleLocks.load(), locksBefore);
}

TEST(Aggregation, AnOuterObjectMayOnlyAskForIUnknown)
{
    int alive = 0;
    ComPtr<IObjectWithSite> outer;
    ASSERT_EQ(CreateObject<Outer>(nullptr, IObjectWithSite::iid, outer.OutVoid(), &alive), S_OK);
    ComPtr<IPersist> wrong;
    EXPECT_EQ(CreateObject<Helper>(outer.Get(), IPersist::iid, wrong.OutVoid(), &alive), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(alive, 0);
    ComPtr<IPersist> none;
    EXPECT_EQ(CreateObject<Helper>(nullptr, IObjectWithSite::iid, none.OutVoid(), &alive), E_NOINTERFACE);
    EXPECT_EQ(alive, 0); // made and dropped again
}

TEST(Aggregation, AClassFactoryAndItsLockHoldTheModule)
{
    const long locksBefore = g_moduleLocks.load();
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CreateClassFactory<Plain>(IClassFactory::iid, factory.OutVoid()), S_OK);
    EXPECT_EQ(g_moduleLocks.load(), locksBefore + 1);
    factory->LockServer(1);
    IClassFactory* raw = factory.Detach();
    raw->Release();
    EXPECT_EQ(g_moduleLocks.load(), locksBefore + 1);
    // LockServer(0) without the factory: the module is free again.
    ComPtr<IClassFactory> again;
    ASSERT_EQ(CreateClassFactory<Plain>(IClassFactory::iid, again.OutVoid()), S_OK);
    again->LockServer(0);
    again.Reset();
    EXPECT_EQ(g_moduleLocks.load(), locksBefore);
}
