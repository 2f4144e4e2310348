#pragma once
// Object identity and lifetime: an owning interface pointer, QueryInterface
// answered from a table of (interface id, offset), objects that can be
// aggregated, and class factories. Every object and every class factory holds
// one lock on the module that made it, which DllCanUnloadNow looks at.

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "sidebar/com/Interfaces.h"

namespace com {

// Owns one reference: AddRef on copy, Release on destruction.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr copy(other);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr moved(std::move(other));
        std::swap(m_p, moved.m_p);
        return *this;
    }
    // Takes over a reference the caller already owns.
    static ComPtr Adopt(T* p)
    {
        ComPtr result;
        result.m_p = p;
        return result;
    }
    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    // For out parameters: releases what is held first.
    T** Out()
    {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    template <class U>
    ComPtr<U> As() const
    {
        ComPtr<U> result;
        if (m_p)
            m_p->QueryInterface(U::iid, result.OutVoid());
        return result;
    }

private:
    T* m_p = nullptr;
};

struct InterfaceEntry {
    const IID* iid;
    std::ptrdiff_t offset; // of the interface's table pointer inside the object
};

// Finds iid in the table, AddRefs through the found interface.
VELK_API HRESULT QueryFromTable(void* object, const InterfaceEntry* table, size_t count, REFIID iid, void** out);

// The module's lock count; each shared object that includes this header gets
// its own copy (hidden visibility), which is what makes it per module.
__attribute__((visibility("hidden"))) inline std::atomic<long> g_moduleLocks{0};
inline void LockModule() { ++g_moduleLocks; }
inline void UnlockModule() { --g_moduleLocks; }
inline HRESULT ModuleCanUnloadNow() { return g_moduleLocks.load() == 0 ? S_OK : S_FALSE; }

// An object implementing Ifaces..., aggregatable: when made with an outer
// unknown, the interfaces' IUnknown operations go to the outer object and the
// outer object holds the inner, non-delegating unknown. Derived classes may
// define `static std::vector<InterfaceEntry> MakeTable(Derived*)` to add
// entries (an interface answered under a base's identifier) to DefaultTable.
template <class Derived, class... Ifaces>
class ComObject : public Ifaces... {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override { return m_controlling->QueryInterface(iid, out); }
    ULONG AddRef() override { return m_controlling->AddRef(); }
    ULONG Release() override { return m_controlling->Release(); }

    // The non-delegating unknown: what an outer object keeps, and the
    // identity of an object that is not aggregated.
    IUnknown* Inner() noexcept { return &m_inner; }
    IUnknown* Outer() const noexcept { return m_outer; }
    // The outer unknown when aggregated, else the object's own identity: what
    // an object hands as outer to the helpers it aggregates in turn.
    IUnknown* Controlling() const noexcept { return m_controlling; }
    bool IsAggregated() const noexcept { return m_outer != nullptr; }
    ULONG RefCount() const noexcept { return m_refs; }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

protected:
    explicit ComObject(IUnknown* outer = nullptr)
        : m_outer(outer), m_controlling(outer ? outer : &m_inner)
    {
        m_inner.owner = this;
        LockModule();
    }
    virtual ~ComObject() { UnlockModule(); }

    template <class I>
    static InterfaceEntry Entry(Derived* self, const IID& iid)
    {
        return {&iid, reinterpret_cast<char*>(static_cast<I*>(self)) - reinterpret_cast<char*>(self)};
    }
    static std::vector<InterfaceEntry> DefaultTable(Derived* self) { return {Entry<Ifaces>(self, Ifaces::iid)...}; }
    static std::vector<InterfaceEntry> MakeTable(Derived* self) { return DefaultTable(self); }

    // Interfaces that the table does not hold; an object that hands requests
    // on to an aggregated helper overrides this.
    virtual HRESULT QueryMissing(REFIID, void** out)
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }

    // Called once the last reference is gone, before the object is deleted;
    // the count is held at one meanwhile, so the object may still hand itself
    // out as a plain pointer without being deleted twice.
    virtual void FinalRelease() {}

private:
    HRESULT InnerQueryInterface(REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IUnknown::iid) {
            *out = &m_inner;
            m_inner.AddRef();
            return S_OK;
        }
        Derived* self = static_cast<Derived*>(this);
        static const std::vector<InterfaceEntry> table = Derived::MakeTable(self);
        HRESULT hr = QueryFromTable(self, table.data(), table.size(), iid, out);
        if (hr == E_NOINTERFACE)
            hr = QueryMissing(iid, out);
        return hr;
    }
    ULONG InnerAddRef() { return ++m_refs; }
    ULONG InnerRelease()
    {
        ULONG left = --m_refs;
        if (left == 0) {
            m_refs = 1;
            FinalRelease();
            delete this;
        }
        return left;
    }

    struct InnerUnknown final : IUnknown {
        ComObject* owner = nullptr;
        HRESULT QueryInterface(REFIID iid, void** out) override { return owner->InnerQueryInterface(iid, out); }
        ULONG AddRef() override { return owner->InnerAddRef(); }
        ULONG Release() override { return owner->InnerRelease(); }
    };

    IUnknown* m_outer;
    IUnknown* m_controlling;
    InnerUnknown m_inner;
    ULONG m_refs = 0;
};

// Makes T (constructed from (outer, args...)) and hands out iid. The rules of
// aggregation: an outer object may only ask for IUnknown.
template <class T, class... Args>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** out, Args&&... args)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer && !(iid == IUnknown::iid))
        return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T(outer, std::forward<Args>(args)...);
    if (!object)
        return E_OUTOFMEMORY;
    IUnknown* inner = object->Inner();
    inner->AddRef();
    HRESULT hr = inner->QueryInterface(iid, out);
    inner->Release(); // deletes the object when the query failed
    return hr;
}

// The class factory of T: CreateInstance makes a T, LockServer holds the module.
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
public:
    explicit ClassFactory(IUnknown* outer) : ComObject<ClassFactory<T>, IClassFactory>(outer) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        return CreateObject<T>(outer, iid, out);
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }
};

// One row of a server's class map, for DllGetClassObject.
struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*createFactory)(REFIID iid, void** out);
};
template <class T>
HRESULT CreateClassFactory(REFIID iid, void** out)
{
    return CreateObject<ClassFactory<T>>(nullptr, iid, out);
}
VELK_API HRESULT GetClassObjectFromMap(const ClassEntry* map, size_t count, REFCLSID clsid, REFIID iid, void** out);

} // namespace com
