#pragma once
// One bit per cluster: an allocation bitmap, or the clusters a walk has given
// to files so far. The bits live in fresh anonymous pages, so a big volume's
// set costs only the pages its set bits fall in (a walk of an 8 TiB volume
// with a few files: kilobytes, not the 256 MiB of its whole map).

#include <bit>
#include <cstddef>
#include <cstdint>

#include "LargePages.h"

namespace fsm {

// The bits set in `words` 64-bit words from `bytes`, on the processor's
// population-count instruction where it has one.
int64_t CountBitsInWords(const uint8_t* bytes, std::size_t words) noexcept;

class ClusterBits {
public:
    void Reset(uint64_t count)
    {
        m_count = 0;
        m_words = nullptr;
        m_pages = LargePages(); // the old set goes before the new one is taken
        if (count == 0)
            return;
        m_pages = LargePages((count + 63) / 64 * sizeof(uint64_t), false);
        m_words = reinterpret_cast<uint64_t*>(m_pages.Data());
        m_count = count;
    }
    uint64_t Count() const noexcept { return m_count; }
    bool Test(uint64_t i) const noexcept { return i < m_count && (m_words[i / 64] >> (i % 64) & 1) != 0; }
    void Set(uint64_t i) noexcept
    {
        if (i < m_count)
            m_words[i / 64] |= uint64_t{1} << (i % 64);
    }
    // Bits [first, first + count), a word at a time; positions past the end are left alone.
    void SetRange(uint64_t first, uint64_t count) noexcept;
    uint64_t CountSet() const noexcept
    {
        return m_count == 0 ? 0
                            : static_cast<uint64_t>(CountBitsInWords(reinterpret_cast<const uint8_t*>(m_words),
                                                                     static_cast<std::size_t>((m_count + 63) / 64)));
    }
    // Sets [first, end), end <= Count(), a word at a time: how many of them
    // were clear, and in *firstSet the first that was set already (Count()
    // when none was).
    uint64_t SetCounting(uint64_t first, uint64_t end, uint64_t* firstSet) noexcept;
    // Bytes [fromByte, fromByte + length) of the set from `bytes` (bit i%8 of
    // byte i/8, as on disk), a word at a time; `fromByte` a multiple of 8.
    // For a set fresh from Reset: words of zeros are not written, so the
    // pages only free clusters fall in stay unbacked. Bits past Count() stay clear.
    void AssignBytes(uint64_t fromByte, const uint8_t* bytes, uint64_t length) noexcept;
    // `count` bits from `first` into `buffer` (bit i%8 of byte i/8); positions
    // past the end are clear.
    void CopyBits(int64_t first, uint32_t count, uint8_t* buffer) const noexcept;

private:
    uint64_t m_count = 0;
    LargePages m_pages;
    uint64_t* m_words = nullptr;
};

} // namespace fsm
