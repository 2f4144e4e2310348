#include "ClusterMarks.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Int128.h"

namespace engine {

bool ClusterMarks::Prepare(uint64_t bytes) noexcept
{
    if (bytes > m_size) {
        m_bytes.reset();
        m_size = 0;
        // A map larger than the machine's memory would only be paged to death
        // (or killed) later: refuse it now. calloc hands back zeroed pages
        // without touching them first.
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0 && bytes > static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize))
            return false;
        // Whole words, so that marking may read and write the map a word at a
        // time; the padding is never marked.
        void* storage = std::calloc(static_cast<size_t>((bytes + 7) / 8 * 8), 1);
        if (storage == nullptr)
            return false;
        try {
            m_dirty.assign(static_cast<size_t>((bytes + kStretchBytes * 64 - 1) / (kStretchBytes * 64)), 0);
        } catch (...) {
            std::free(storage);
            return false;
        }
        m_bytes.reset(static_cast<uint8_t*>(storage));
        m_size = bytes;
        return true;
    }
    const uint64_t stretches = (bytes + kStretchBytes - 1) / kStretchBytes;
    for (uint64_t w = 0; w < m_dirty.size() && w * 64 < stretches; ++w) {
        for (uint64_t bits = m_dirty[w]; bits != 0; bits &= bits - 1) {
            const uint64_t stretch = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
            if (stretch >= stretches)
                break;
            const uint64_t from = stretch * kStretchBytes;
            std::memset(m_bytes.get() + from, 0, static_cast<size_t>(std::min(kStretchBytes, bytes - from)));
            // A stretch cut by `bytes` keeps its marks past it: still dirty.
            if (from + kStretchBytes <= bytes)
                m_dirty[w] &= ~(uint64_t{1} << (stretch % 64));
        }
    }
    return true;
}

namespace {

// The map is read and written as little-endian 64-bit words: word w holds
// clusters 64w to 64w + 63, the same bits as bytes 8w to 8w + 7. Returns the
// bits of `mask` that were set already.
inline uint64_t TestAndSet(uint8_t* word, uint64_t mask) noexcept
{
    uint64_t value;
    std::memcpy(&value, word, 8);
    const uint64_t marked = value | mask;
    std::memcpy(word, &marked, 8);
    return value & mask;
}

// Sets `count` whole words; returns the OR of what they held.
inline uint64_t SetWords(uint8_t* words, uint64_t count) noexcept
{
    uint64_t seen = 0;
    uint64_t w = 0;
#if defined(__SSE2__)
    // Two words a store: long extents are the bulk of the bytes marked.
    __m128i wide = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(-1);
    for (; w + 2 <= count; w += 2) {
        __m128i* at = reinterpret_cast<__m128i*>(words + w * 8);
        wide = _mm_or_si128(wide, _mm_loadu_si128(at));
        _mm_storeu_si128(at, ones);
    }
    seen = static_cast<uint64_t>(_mm_cvtsi128_si64(wide)) | static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(wide, wide)));
#endif
    constexpr uint64_t kAllSet = ~uint64_t{0};
    for (; w < count; ++w) {
        uint64_t value;
        std::memcpy(&value, words + w * 8, 8);
        seen |= value;
        std::memcpy(words + w * 8, &kAllSet, 8);
    }
    return seen;
}

} // namespace

// Sets clusters [from, last] of the map, all inside it, and tells whether any
// was set already. The first and last words are taken whether or not they are
// one word, so that a short extent costs no branch on where it falls.
bool ClusterMarks::SetRange(uint64_t from, uint64_t last) noexcept
{
    const uint64_t firstWord = from / 64;
    const uint64_t lastWord = last / 64;
    const uint64_t head = ~uint64_t{0} << (from % 64);
    const uint64_t tail = ~uint64_t{0} >> (63 - last % 64);
    const uint64_t oneWord = uint64_t{0} - static_cast<uint64_t>(firstWord == lastWord);
    uint8_t* words = m_bytes.get();
    const uint64_t firstStretch = firstWord * 8 / kStretchBytes;
    const uint64_t lastStretch = lastWord * 8 / kStretchBytes;
    m_dirty[firstStretch / 64] |= uint64_t{1} << (firstStretch % 64);
    for (uint64_t s = firstStretch + 1; s <= lastStretch; ++s)
        m_dirty[s / 64] |= uint64_t{1} << (s % 64);
    // File systems lay extents out mostly in ascending order: ask early for
    // what the next one will likely touch.
    __builtin_prefetch(words + lastWord * 8 + 384, 1);
    // In one word the head takes the whole range and the tail nothing.
    uint64_t seen = TestAndSet(words + firstWord * 8, head & (tail | ~oneWord));
    seen |= SetWords(words + (firstWord + 1) * 8, lastWord > firstWord ? lastWord - firstWord - 1 : 0);
    seen |= TestAndSet(words + lastWord * 8, tail & ~oneWord);
    return seen != 0;
}

bool ClusterMarks::Mark(int64_t first, int64_t length) noexcept
{
    // The map holds fewer than 2^63 bits (it fits in memory).
    const uint64_t mapBits = m_size * 8;
    if (first >= 0 && length > 0 && static_cast<uint64_t>(first) < mapBits &&
        static_cast<uint64_t>(length) <= mapBits - static_cast<uint64_t>(first))
        return SetRange(static_cast<uint64_t>(first), static_cast<uint64_t>(first) + static_cast<uint64_t>(length) - 1);

    // An extent that reaches outside the map: what lies inside is marked.
    if (length <= 0)
        return false;
    const Int128 begin = first;
    const Int128 end = begin + length; // exclusive; cannot overflow in 128 bits
    const Int128 lo = begin < 0 ? 0 : begin;
    const Int128 hi = end > static_cast<Int128>(mapBits) ? static_cast<Int128>(mapBits) : end;
    if (lo < hi)
        SetRange(static_cast<uint64_t>(lo), static_cast<uint64_t>(hi) - 1);
    return true;
}

} // namespace engine
