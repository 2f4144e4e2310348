/*
 * Maps private anonymous memory, which the kernel hands out zero-filled, and gives it one owner at
 * a time. The constructor rounds the size up, maps it and, for huge pages, trims the mapping to a
 * 2 MiB boundary. Release unmaps exactly the length that was mapped. The move operations hand the
 * mapping over and leave the source empty, so only one destructor ever unmaps it.
 */
#include "LargePages.h"

#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace fsm {
namespace {

// Adds unit - 1 before dividing, so any remainder rounds up: 5000 in 4096-byte pages gives 8192,
// and 4096 stays 4096.
std::size_t RoundUp(std::size_t value, std::size_t unit) noexcept { return (value + unit - 1) / unit * unit; }

} // namespace

LargePages::LargePages(std::size_t bytes, bool huge)
{
    // A zero-byte request maps nothing and leaves Data() null.
    if (bytes == 0)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = huge ? RoundUp(bytes, kHugePage) : RoundUp(bytes, page);
    // Near SIZE_MAX, rounding up wraps around to a value below `bytes`, which this catches.
    if (length < bytes)
        throw std::bad_alloc();
    // A huge page must start on a 2 MiB boundary: map one more and trim.
    const std::size_t extra = huge ? kHugePage : 0;
    if (length + extra < length)
        throw std::bad_alloc();
    void* mapped = ::mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(mapped);
    if (huge) {
        const auto address = reinterpret_cast<uintptr_t>(start);
        // If mmap returned an address 1 MiB past a 2 MiB boundary, head is 1 MiB. That first 1 MiB
        // is unmapped here, and the 1 MiB after the aligned length is unmapped below, leaving
        // exactly `length` aligned bytes. An address already on a boundary gives head 0, and the
        // whole extra 2 MiB is cut from the tail.
        const std::size_t head = RoundUp(address, kHugePage) - address;
        if (head != 0)
            ::munmap(start, head);
        if (extra - head != 0)
            ::munmap(start + head + length, extra - head);
        start += head;
        // Only advice: without it (or without huge pages) the memory still works.
        ::madvise(start, length, MADV_HUGEPAGE);
    }
    m_data = start;
    m_size = bytes;
    // Kept apart from m_size because munmap must be given the rounded length that was actually
    // mapped.
    m_mapped = length;
}

LargePages::~LargePages() { Release(); }

LargePages::LargePages(LargePages&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{
}

LargePages& LargePages::operator=(LargePages&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void LargePages::Release() noexcept
{
    if (m_data != nullptr)
        ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

} // namespace fsm
