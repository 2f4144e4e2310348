// The CRC32C on the processor's instruction against libext2fs's own, on
// lengths and alignments that exercise the 8-byte steps and the byte tail.

#include <gtest/gtest.h>

#include <ext2fs/ext2fs.h>

#include <random>
#include <vector>

#include "fsm/core/Crc32c.h"

TEST(Crc32c, MatchesTheLibraryOnEveryLengthAndAlignment)
{
    std::mt19937 random(20261212);
    std::vector<uint8_t> bytes(600);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    for (std::size_t offset = 0; offset < 9; ++offset) {
        for (std::size_t length = 0; length + offset <= bytes.size(); length += 1 + length / 8) {
            const uint32_t seed = random();
            EXPECT_EQ(fsm::Crc32c(seed, bytes.data() + offset, length),
                      ext2fs_crc32c_le(seed, bytes.data() + offset, length))
                << "offset " << offset << " length " << length;
        }
    }
    // The check value of the standard CRC32C, with the inversions the raw form leaves out.
    const char nine[] = "123456789";
    EXPECT_EQ(~fsm::Crc32c(~0u, nine, 9), 0xE3069283u);
}
