#include "RunCounter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "bitmaps are read a word at a time");

namespace engine {

namespace {

// Bits are taken a block at a time so that every per-block table stays in the
// first-level cache and positions fit 32 bits whatever the caller feeds.
constexpr size_t kBlockWords = 64;
constexpr size_t kBlockBits = kBlockWords * 64;
constexpr size_t kStartsWritten = 4;

inline double Square(int64_t n) noexcept
{
    const double d = static_cast<double>(n);
    return d * d;
}

// One block's run boundaries. A set bit k of change[i] means bit 64i + k
// differs from the bit before it (the bit before the block's first is the
// last one fed).
struct Block {
    uint64_t change[kBlockWords];
    uint32_t changed[kBlockWords + 8];  // indices of the words with a change; spare for whole-vector writes
    uint32_t starts[kBlockBits + 16]; // where each new run starts; spare for the unrolled and vector writes
};

inline uint64_t Change(uint64_t word, uint64_t before) noexcept
{
    return word ^ ((word << 1) | (before >> 63));
}

inline uint64_t LoadWord(const uint8_t* bits, size_t index) noexcept
{
    uint64_t word;
    std::memcpy(&word, bits + index * 8, 8);
    return word;
}

// The word of a block that ends partway, `width` bits of it valid (0 < width
// < 64). The bits past them repeat the last valid one, so they make no change.
inline uint64_t LoadTail(const uint8_t* bits, size_t index, size_t width) noexcept
{
    uint64_t word = 0;
    std::memcpy(&word, bits + index * 8, (width + 7) / 8);
    const uint64_t valid = (uint64_t{1} << width) - 1;
    return ((word >> (width - 1)) & 1u) != 0 ? word | ~valid : word & valid;
}

// Appends word `index`'s change to the block, and the index to the list of
// changed words when it has one, without branching on it.
inline __attribute__((always_inline)) size_t Take(Block& block, size_t changed, size_t index, uint64_t change) noexcept
{
    block.change[index] = change;
    block.changed[changed] = static_cast<uint32_t>(index);
    return changed + (change != 0 ? 1 : 0);
}

// The positions of the changes of the listed words, in order; returns their
// number. Most changed words of a real bitmap have a few changes: that many
// positions are written for every word, and only what it has is counted.
inline __attribute__((always_inline)) size_t ListStarts(Block& block, size_t changed) noexcept
{
    size_t found = 0;
    for (size_t j = 0; j < changed; ++j) {
        const uint32_t i = block.changed[j];
        uint64_t change = block.change[i];
        const uint32_t base = i * 64;
        const size_t n = static_cast<size_t>(std::popcount(change));
        uint32_t* starts = block.starts + found;
        for (size_t k = 0; k < kStartsWritten; ++k) {
            starts[k] = base + static_cast<uint32_t>(std::countr_zero(change));
            change &= change - 1;
        }
        for (size_t k = kStartsWritten; k < n; ++k) {
            starts[k] = base + static_cast<uint32_t>(std::countr_zero(change));
            change &= change - 1;
        }
        found += n;
    }
    return found;
}

// Fills block.starts from bits [0, count), count <= kBlockBits, that follow a
// bit of value `previous`; returns how many runs start in them.
using FindStartsFunction = size_t (*)(Block&, const uint8_t*, size_t, unsigned) noexcept;

size_t FindStartsPortable(Block& block, const uint8_t* bits, size_t count, unsigned previous) noexcept
{
    const size_t whole = count / 64;
    uint64_t before = uint64_t{previous} << 63;
    size_t changed = 0;
    for (size_t i = 0; i < whole; ++i) {
        const uint64_t word = LoadWord(bits, i);
        changed = Take(block, changed, i, Change(word, before));
        before = word;
    }
    if (count % 64 != 0)
        changed = Take(block, changed, whole, Change(LoadTail(bits, whole, count % 64), before));
    return ListStarts(block, changed);
}

// The vector ways take the first whole word alone (its change depends on the
// bit fed before) and the words after their last whole vector one at a time.
inline __attribute__((always_inline)) size_t TakeFirst(Block& block, const uint8_t* bits, size_t whole,
                                                      unsigned previous) noexcept
{
    return whole > 0 ? Take(block, 0, 0, Change(LoadWord(bits, 0), uint64_t{previous} << 63)) : 0;
}

inline __attribute__((always_inline)) size_t TakeRest(Block& block, size_t changed, const uint8_t* bits, size_t i,
                                                     size_t count, unsigned previous) noexcept
{
    const size_t whole = count / 64;
    for (; i < whole; ++i)
        changed = Take(block, changed, i, Change(LoadWord(bits, i), LoadWord(bits, i - 1)));
    if (count % 64 != 0) {
        const uint64_t before = whole > 0 ? LoadWord(bits, whole - 1) : uint64_t{previous} << 63;
        changed = Take(block, changed, whole, Change(LoadTail(bits, whole, count % 64), before));
    }
    return changed;
}

#if defined(__x86_64__)

// For each mask of four words' "has a change", the indices of those words.
struct ChangedLanes {
    alignas(16) uint32_t lanes[16][4];
    constexpr ChangedLanes() : lanes{}
    {
        for (unsigned mask = 0; mask < 16; ++mask) {
            unsigned n = 0;
            for (unsigned lane = 0; lane < 4; ++lane)
                if ((mask >> lane) & 1u)
                    lanes[mask][n++] = lane;
        }
    }
};
constexpr ChangedLanes kChangedLanes;

// Four words at a time: their changes at once, and the changed ones listed
// through a table instead of one at a time.
__attribute__((target("avx2,bmi,popcnt"))) size_t FindStartsAvx2(Block& block, const uint8_t* bits, size_t count,
                                                                 unsigned previous) noexcept
{
    const size_t whole = count / 64;
    size_t changed = TakeFirst(block, bits, whole, previous);
    size_t i = whole > 0 ? 1 : 0;
    for (; i + 4 <= whole; i += 4) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + i * 8));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + i * 8 - 8));
        const __m256i change = _mm256_xor_si256(
            words, _mm256_or_si256(_mm256_slli_epi64(words, 1), _mm256_srli_epi64(before, 63)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block.change + i), change);
        const unsigned none =
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(change, _mm256_setzero_si256()))));
        const unsigned some = ~none & 15u;
        const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kChangedLanes.lanes[some]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block.changed + changed),
                         _mm_add_epi32(lanes, _mm_set1_epi32(static_cast<int>(i))));
        changed += static_cast<size_t>(std::popcount(some));
    }
    changed = TakeRest(block, changed, bits, i, count, previous);
    return ListStarts(block, changed);
}

// The positions of bits 0 to 63, one byte each.
struct BitIndices {
    alignas(64) uint8_t bytes[64];
    constexpr BitIndices() : bytes{}
    {
        for (unsigned k = 0; k < 64; ++k)
            bytes[k] = static_cast<uint8_t>(k);
    }
};
constexpr BitIndices kBitIndices;

// GCC 12's own headers trip its uninitialised-use warning on the 512-bit casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight words at a time, the changed ones packed by the processor; a changed
// word's change positions come out of one byte compress, sixteen at a store.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,popcnt"))) size_t
FindStartsAvx512(Block& block, const uint8_t* bits, size_t count, unsigned previous) noexcept
{
    const size_t whole = count / 64;
    size_t changed = TakeFirst(block, bits, whole, previous);
    size_t i = whole > 0 ? 1 : 0;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (; i + 8 <= whole; i += 8) {
        const __m512i words = _mm512_loadu_si512(bits + i * 8);
        const __m512i before = _mm512_loadu_si512(bits + i * 8 - 8);
        // (word << 1) and (before >> 63) share no bit, so the change is a three-way xor.
        const __m512i change =
            _mm512_ternarylogic_epi64(words, _mm512_slli_epi64(words, 1), _mm512_srli_epi64(before, 63), 0x96);
        _mm512_storeu_si512(block.change + i, change);
        const __mmask8 some = _mm512_test_epi64_mask(change, change);
        const __m256i indices = _mm256_maskz_compress_epi32(some, _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(i))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block.changed + changed), indices);
        changed += static_cast<size_t>(std::popcount(static_cast<unsigned>(some)));
    }
    changed = TakeRest(block, changed, bits, i, count, previous);

    const __m512i positions = _mm512_load_si512(kBitIndices.bytes);
    size_t found = 0;
    for (size_t j = 0; j < changed; ++j) {
        const uint32_t index = block.changed[j];
        const uint64_t word = block.change[index];
        const size_t n = static_cast<size_t>(std::popcount(word));
        const __m512i packed = _mm512_maskz_compress_epi8(word, positions);
        const __m512i base = _mm512_set1_epi32(static_cast<int>(index * 64));
        _mm512_storeu_si512(block.starts + found, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed)), base));
        if (n > 16) [[unlikely]] {
            alignas(64) uint8_t rest[64];
            _mm512_store_si512(rest, packed);
            for (size_t k = 16; k < n; ++k)
                block.starts[found + k] = index * 64 + rest[k];
        }
        found += n;
    }
    return found;
}

#pragma GCC diagnostic pop

#endif

#if defined(__x86_64__)
bool Has256() noexcept
{
    __builtin_cpu_init(); // may run before the library's own start-up code
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

bool Has512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}
#endif

FindStartsFunction ChooseFindStarts(RunCounter::Instructions instructions) noexcept
{
    using Instructions = RunCounter::Instructions;
#if defined(__x86_64__)
    if ((instructions == Instructions::Best || instructions == Instructions::Vector512) && Has512())
        return &FindStartsAvx512;
    if ((instructions == Instructions::Best || instructions == Instructions::Vector256) && Has256())
        return &FindStartsAvx2;
#else
    (void)instructions;
#endif
    return &FindStartsPortable;
}

const FindStartsFunction kBestFindStarts = ChooseFindStarts(RunCounter::Instructions::Best);

} // namespace

RunCounter::RunCounter(Instructions instructions) noexcept : m_instructions(instructions) {}

void RunCounter::Feed(const uint8_t* bits, size_t count) noexcept
{
    if (count == 0)
        return;
    if (m_state == State::None)
        m_state = (bits[0] & 1u) != 0 ? State::Used : State::Free;

    // The open run's kind is "current"; runs alternate, so the other kind is
    // always the next. Squares are added run by run, in order, exactly as one
    // bit at a time would add them.
    bool used = m_state == State::Used;
    int64_t run = used ? m_usedRun : m_freeRun;
    double squares[2] = {used ? m_usedSquares : m_freeSquares, used ? m_freeSquares : m_usedSquares};
    int64_t counts[2] = {(used ? m_usedCount : m_freeCount) - run, used ? m_freeCount : m_usedCount};

    const FindStartsFunction findStarts =
        m_instructions == Instructions::Best ? kBestFindStarts : ChooseFindStarts(m_instructions);
    Block block;
    for (size_t at = 0; at < count; at += kBlockBits) {
        const size_t bitsHere = std::min(count - at, kBlockBits);
        const size_t found = findStarts(block, bits + at / 8, bitsHere, used ? 1u : 0u);

        // `start` is where the open run began, relative to this block.
        int64_t start = -run;
        double current = squares[0], other = squares[1];
        int64_t currentCount = counts[0], otherCount = counts[1];
        size_t j = 0;
        for (; j + 2 <= found; j += 2) {
            const int64_t first = static_cast<int64_t>(block.starts[j]);
            const int64_t second = static_cast<int64_t>(block.starts[j + 1]);
            current += Square(first - start);
            currentCount += first - start;
            other += Square(second - first);
            otherCount += second - first;
            start = second;
        }
        if (j < found) {
            const int64_t first = static_cast<int64_t>(block.starts[j]);
            current += Square(first - start);
            currentCount += first - start;
            start = first;
            std::swap(current, other);
            std::swap(currentCount, otherCount);
            used = !used;
        }
        squares[0] = current;
        squares[1] = other;
        counts[0] = currentCount;
        counts[1] = otherCount;
        run = static_cast<int64_t>(bitsHere) - start;
    }

    counts[0] += run; // the open run, as counted so far
    m_state = used ? State::Used : State::Free;
    m_usedRun = used ? run : 0;
    m_freeRun = used ? 0 : run;
    m_usedSquares = used ? squares[0] : squares[1];
    m_freeSquares = used ? squares[1] : squares[0];
    m_usedCount = used ? counts[0] : counts[1];
    m_freeCount = used ? counts[1] : counts[0];
}

void RunCounter::CloseRun() noexcept
{
    if (m_state == State::Free)
        m_freeSquares += Square(m_freeRun);
    else if (m_state == State::Used)
        m_usedSquares += Square(m_usedRun);
}

double RunCounter::UsedFactor() const noexcept
{
    if (m_usedSquares == 0.0)
        return 0.0;
    const double used = static_cast<double>(m_usedCount);
    return used * (used / m_usedSquares);
}

double RunCounter::FreeFactor() const noexcept
{
    if (m_freeSquares == 0.0)
        return 0.0;
    const double free = static_cast<double>(m_freeCount);
    return free * (free / m_freeSquares);
}

} // namespace engine
