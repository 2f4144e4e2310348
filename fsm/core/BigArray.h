#pragma once
// An array for a table that is read whole from the volume (a FAT): not
// zero-filled first, and backed by huge pages where the kernel allows it, so
// reading megabytes into it takes a few page faults instead of one per 4 KiB.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <type_traits>

namespace fsm {

template <typename T>
class BigArray {
    static_assert(std::is_trivial_v<T>);

public:
    // `count` elements, left uninitialised; throws std::bad_alloc.
    void Allocate(std::size_t count)
    {
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        if (count > SIZE_MAX / sizeof(T) - kHuge)
            throw std::bad_alloc();
        std::size_t bytes = count * sizeof(T);
        void* memory = nullptr;
        if (bytes >= kHuge) {
            bytes = (bytes + kHuge - 1) / kHuge * kHuge;
            memory = std::aligned_alloc(kHuge, bytes);
            if (memory != nullptr)
                ::madvise(memory, bytes, MADV_HUGEPAGE); // advice only: fine if refused
        } else {
            memory = std::malloc(bytes == 0 ? 1 : bytes);
        }
        if (memory == nullptr)
            throw std::bad_alloc();
        m_data.reset(static_cast<T*>(memory));
    }
    void Reset() noexcept { m_data.reset(); }

    explicit operator bool() const noexcept { return m_data != nullptr; }
    T* Data() noexcept { return m_data.get(); }
    const T* Data() const noexcept { return m_data.get(); }
    T& operator[](std::size_t i) noexcept { return m_data.get()[i]; }
    const T& operator[](std::size_t i) const noexcept { return m_data.get()[i]; }

private:
    struct Free {
        void operator()(T* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<T, Free> m_data;
};

} // namespace fsm
