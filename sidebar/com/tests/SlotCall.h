#pragma once
// Calls an interface operation by its slot position, the way a caller built
// against the binary layout does: through the table of virtual functions, with
// the object as the first argument (the Itanium C++ ABI of this platform).
#include "sidebar/com/Types.h"

template <class... Args>
com::HRESULT CallSlot(void* object, int slot, Args... args)
{
    using Fn = com::HRESULT (*)(void*, Args...);
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(table[slot])(object, args...);
}
