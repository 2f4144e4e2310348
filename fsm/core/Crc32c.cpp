/*
 * Computes CRC32C either with the SSE4.2 CRC32 instruction or with a 256-entry table built at
 * compile time. On x86-64 the choice is made once at run time and cached; on other targets the
 * table is always used.
 */
#include "Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace fsm {
namespace {

// The reflected Castagnoli polynomial, one table: for processors without
// the CRC32 instruction.
constexpr std::array<uint32_t, 256> MakeTable() noexcept
{
    std::array<uint32_t, 256> table{};
    // Each entry is the CRC of one byte value after eight shift-and-xor steps.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Software(uint32_t crc, const void* data, std::size_t length) noexcept
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (; length > 0; --length, ++p)
        crc = kTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Hardware(uint32_t crc, const void* data, std::size_t length) noexcept
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t wide = crc;
    // The instruction is fed eight bytes at a time, and the remaining 0 to 7 bytes go through the
    // byte form; the 64-bit result holds the CRC in its low 32 bits.
    for (; length >= 8; length -= 8, p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
    }
    auto narrow = static_cast<uint32_t>(wide);
    for (; length > 0; --length, ++p)
        narrow = _mm_crc32_u8(narrow, *p);
    return narrow;
}

using Function = uint32_t (*)(uint32_t, const void*, std::size_t) noexcept;

Function Chosen() noexcept
{
    // A static local is initialised once and is thread-safe, so the CPU check runs only on the
    // first call.
    static const Function chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") ? &Hardware : &Software;
    }();
    return chosen;
}
#endif

} // namespace

uint32_t Crc32c(uint32_t crc, const void* data, std::size_t length) noexcept
{
#if defined(__x86_64__)
    return Chosen()(crc, data, length);
#else
    return Software(crc, data, length);
#endif
}

bool Crc32cInHardware() noexcept
{
#if defined(__x86_64__)
    return Chosen() != &Software;
#else
    return false;
#endif
}

} // namespace fsm
