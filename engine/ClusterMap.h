#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

// One bit per cluster (cluster c is bit c % 8 of byte c / 8), marked from file
// extents. The storage only ever grows: a smaller volume reuses a larger map,
// and bytes past what a scan clears keep earlier marks.
//
// Clearing is lazy, a page at a time: a cleared page reads as zeros and is
// really zeroed when it is first marked, so a scan writes each page once
// instead of once to clear it and again to mark it.
class ClusterMap {
public:
    // Makes the map hold at least `bytes` bytes and zeroes the first `bytes`.
    // False when the storage cannot be had or exceeds the machine's memory;
    // the map is then empty.
    bool Prepare(uint64_t bytes) noexcept;

    // Marks clusters [first, first + length) and tells whether any of them was
    // marked already or lies outside the map (those are not marked). Works a
    // byte or word at a time; the result is the cluster-at-a-time one.
    bool Mark(int64_t first, int64_t length) noexcept;

    // Copies bytes [from, from + count) of the map to `out`; the caller keeps
    // the range inside Size().
    void Read(uint64_t from, uint64_t count, uint8_t* out) const noexcept;

    uint64_t Size() const noexcept { return m_size; }

private:
    static constexpr uint64_t kPageBytes = 4096;

    // Zeroes the cleared pages among [firstPage, lastPage].
    void Freshen(uint64_t firstPage, uint64_t lastPage) noexcept;

    std::unique_ptr<uint8_t[], void (*)(void*)> m_bytes{nullptr, &std::free};
    uint64_t m_size = 0;
    uint64_t m_storage = 0; // m_size in whole words
    std::unique_ptr<uint8_t[], void (*)(void*)> m_cleared{nullptr, &std::free}; // one flag per page
    uint64_t m_clearedPages = 0;
};

} // namespace engine
