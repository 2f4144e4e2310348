/*
 * Checks and writes the CRC32C that v5 XFS metadata carries, computed with the four-byte CRC field
 * taken as zero and kept inverted and little-endian.
 */
#include "XfsFormat.h"

#include "fsm/core/Crc32c.h"

#include <array>
#include <cstring>


namespace fsm::xfs {
namespace {

uint32_t Sum(const uint8_t* data, std::size_t length, std::size_t crcOffset) noexcept
{
    static constexpr uint8_t kZero[4] = {};
    // The CRC runs over the bytes before the field, then four zero bytes in its place, then the
    // rest, so whatever the field holds never affects the sum.
    uint32_t crc = Crc32c(0xFFFFFFFFu, data, crcOffset);
    crc = Crc32c(crc, kZero, 4);
    crc = Crc32c(crc, data + crcOffset + 4, length - crcOffset - 4);
    return ~crc;
}

} // namespace

bool ChecksumGood(const uint8_t* data, std::size_t length, std::size_t crcOffset) noexcept
{
    // A buffer too short to hold the field fails the check.
    if (length < crcOffset + 4)
        return false;
    // The stored value is little-endian, unlike the rest of the structure.
    const uint32_t stored = static_cast<uint32_t>(data[crcOffset]) | (static_cast<uint32_t>(data[crcOffset + 1]) << 8) |
                            (static_cast<uint32_t>(data[crcOffset + 2]) << 16) |
                            (static_cast<uint32_t>(data[crcOffset + 3]) << 24);
    return Sum(data, length, crcOffset) == stored;
}

void SealChecksum(uint8_t* data, std::size_t length, std::size_t crcOffset) noexcept
{
    // Too short a buffer is left untouched.
    if (length < crcOffset + 4)
        return;
    const uint32_t sum = Sum(data, length, crcOffset);
    for (int i = 0; i < 4; ++i)
        data[crcOffset + static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
}

} // namespace fsm::xfs
