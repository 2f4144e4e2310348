/*
 * Implements the out-of-line parts of ClusterBits and ClaimSet: bit counting, range setting,
 * loading from on-disk bytes and copying bits back out. The bulk operations work a 64-bit word at
 * a time, with masks for the partial words at each edge. ClaimSet records claims through
 * ClusterBits and uses SetCounting so that claiming a run both counts the newly claimed clusters
 * and finds the first one already claimed.
 */
#include "ClaimSet.h"
#include "ClusterBits.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Endian.h"

namespace fsm {
namespace {

__attribute__((target("popcnt"))) int64_t CountWithInstruction(const uint8_t* bytes, std::size_t words) noexcept
{
    int64_t total = 0;
    for (std::size_t i = 0; i < words; ++i) {
        uint64_t word;
        // memcpy loads each word without needing `bytes` to be 8-aligned.
        std::memcpy(&word, bytes + 8 * i, 8);
        total += __builtin_popcountll(word);
    }
    return total;
}

int64_t CountPortably(const uint8_t* bytes, std::size_t words) noexcept
{
    int64_t total = 0;
    for (std::size_t i = 0; i < words; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * i, 8);
        total += std::popcount(word);
    }
    return total;
}

} // namespace

int64_t CountBitsInWords(const uint8_t* bytes, std::size_t words) noexcept
{
    // The choice is made once, on the first call, and reused after that.
    static const auto count = __builtin_cpu_supports("popcnt") ? &CountWithInstruction : &CountPortably;
    return count(bytes, words);
}

// *firstSet starts at m_count and is set only by the first overlapping word, because the words are
// visited in ascending order. For first=60 and end=130, the masks are bits 60..63 of word 0, all
// of word 1, and bits 0..1 of word 2.
uint64_t ClusterBits::SetCounting(uint64_t first, uint64_t end, uint64_t* firstSet) noexcept
{
    *firstSet = m_count;
    uint64_t fresh = 0;
    for (uint64_t at = first; at < end;) {
        const uint64_t w = at / 64;
        const uint64_t from = at % 64;
        // `to` is at most end-w*64, so the last word's mask stops at `end` and never sets bits
        // past it.
        const uint64_t to = std::min<uint64_t>(64, end - w * 64); // past the last bit taken in this word
        const uint64_t mask = (to == 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1) & (~uint64_t{0} << from);
        const uint64_t before = m_words[w] & mask;
        if (before != 0 && *firstSet == m_count)
            *firstSet = w * 64 + static_cast<uint64_t>(std::countr_zero(before));
        fresh += static_cast<uint64_t>(std::popcount(mask & ~before));
        m_words[w] |= mask;
        at = w * 64 + to;
    }
    return fresh;
}

void ClusterBits::AssignBytes(uint64_t fromByte, const uint8_t* bytes, uint64_t length) noexcept
{
    // fromByte must be a multiple of 8 so that each 8 input bytes land in exactly one word; any
    // other offset is ignored.
    const uint64_t mapBytes = (m_count + 7) / 8;
    if (fromByte % 8 != 0 || fromByte >= mapBytes)
        return;
    length = std::min(length, mapBytes - fromByte);
    for (uint64_t at = 0; at < length; at += 8) {
        uint64_t word = 0;
        if (length - at >= 8) {
            word = Le64(bytes + at);
        } else {
            for (uint64_t i = 0; i < length - at; ++i)
                word |= uint64_t{bytes[at + i]} << (8 * i);
        }
        const uint64_t w = (fromByte + at) / 8;
        // This clears bits past Count() in the last word. For m_count=100, word 1 keeps only its
        // low 36 bits.
        if (w == m_count / 64 && m_count % 64 != 0)
            word &= (uint64_t{1} << (m_count % 64)) - 1;
        if (word != 0)
            m_words[w] = word;
    }
}

void ClusterBits::SetRange(uint64_t first, uint64_t count) noexcept
{
    if (first >= m_count)
        return;
    // The end is clamped to m_count, and the comparison form avoids overflow in first+count.
    const uint64_t end = count < m_count - first ? first + count : m_count;
    uint64_t at = first;
    // There are three phases: single bits up to a word edge, whole words, then the leftover tail
    // bits.
    for (; at < end && at % 64 != 0; ++at)
        m_words[at / 64] |= uint64_t{1} << (at % 64);
    for (; at + 64 <= end; at += 64)
        m_words[at / 64] = ~uint64_t{0};
    for (; at < end; ++at)
        m_words[at / 64] |= uint64_t{1} << (at % 64);
}

void ClusterBits::CopyBits(int64_t first, uint32_t count, uint8_t* buffer) const noexcept
{
    // The buffer is cleared first, so a start that is negative or out of range, and positions past
    // the end, all come back as zero bits.
    std::memset(buffer, 0, (count + 7) / 8);
    if (first < 0 || static_cast<uint64_t>(first) >= m_count)
        return;
    const auto start = static_cast<uint64_t>(first);
    const uint64_t end = count < m_count - start ? start + count : m_count;
    uint64_t c = start;
    // From a byte edge the words' bytes are the chunk's bytes (the words are
    // kept in the processor's order, which is the disk's here); bits past the
    // set's end are clear in its last word.
    if constexpr (std::endian::native == std::endian::little) {
        if (start % 8 == 0) {
            const uint64_t bytes = (end - start) / 8;
            // Only whole bytes are copied here; the remaining fewer-than-8 bits go through the
            // loop below.
            std::memcpy(buffer, reinterpret_cast<const uint8_t*>(m_words) + start / 8, static_cast<std::size_t>(bytes));
            c = start + bytes * 8;
        }
    }
    for (; c < end; ++c) {
        if ((m_words[c / 64] >> (c % 64) & 1) != 0) {
            const uint64_t i = c - start;
            buffer[i / 8] = static_cast<uint8_t>(buffer[i / 8] | (1u << (i % 8)));
        }
    }
}

// A cluster outside the set is kOutside and is neither recorded nor counted.
Claim ClaimSet::ClaimCluster(int64_t cluster, const RunList& chain)
{
    if (cluster < 0 || static_cast<uint64_t>(cluster) >= m_bits.Count())
        return Claim::kOutside;
    const auto index = static_cast<uint64_t>(cluster);
    if (!m_bits.Test(index)) {
        m_bits.Set(index);
        ++m_claimed;
        return Claim::kNew;
    }
    // Only a cluster claimed before costs the look through this chain.
    return chain.Contains(cluster) ? Claim::kLoop : Claim::kCrossLinked;
}

int64_t ClaimSet::ClaimRun(int64_t first, int64_t length)
{
    if (first < 0 || length <= 0 || static_cast<uint64_t>(first) >= m_bits.Count())
        return -1;
    const auto from = static_cast<uint64_t>(first);
    // The run is clamped to the set's end, so a run that runs past it claims only the clusters
    // that exist.
    const uint64_t end = static_cast<uint64_t>(length) < m_bits.Count() - from ? from + static_cast<uint64_t>(length)
                                                                                : m_bits.Count();
    uint64_t shared = 0;
    m_claimed += m_bits.SetCounting(from, end, &shared);
    // SetCounting reports Count() when no cluster was claimed before, which becomes -1 here.
    return shared < m_bits.Count() ? static_cast<int64_t>(shared) : -1;
}

} // namespace fsm
