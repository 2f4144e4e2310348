#pragma once
// Zeroed memory for a walk's big tables (a FAT, NTFS record tables), in 2 MiB pages where the kernel
// grants them. A million-record walk fills tens of megabytes; in 4 KiB pages
// that is thousands of page faults, each dearer than the parsing of a record
// (on a paravirtualised machine, about 18 us a fault against 0.3 ms for a
// whole 2 MiB page). The caller says which: in small pages the memory is
// taken a page at a time as it is first touched, so a small volume does not
// pay 2 MiB for a few kilobytes.

#include <cstddef>
#include <cstdint>

namespace fsm {

class LargePages {
public:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    LargePages() noexcept = default;
    // `bytes` of zeroed memory, in huge pages (whole ones: the size is rounded
    // up to 2 MiB) or small ones; throws std::bad_alloc when there is none.
    LargePages(std::size_t bytes, bool huge);
    // Huge pages pay once a table fills at least half of one.
    static bool WorthHuge(std::size_t bytes) noexcept { return bytes >= kHugePage / 2; }
    ~LargePages();
    LargePages(LargePages&& other) noexcept;
    LargePages& operator=(LargePages&& other) noexcept;
    LargePages(const LargePages&) = delete;
    LargePages& operator=(const LargePages&) = delete;

    uint8_t* Data() const noexcept { return m_data; }
    std::size_t Size() const noexcept { return m_size; }

private:
    void Release() noexcept;

    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;   // what was asked for
    std::size_t m_mapped = 0; // what is mapped at m_data
};

} // namespace fsm
