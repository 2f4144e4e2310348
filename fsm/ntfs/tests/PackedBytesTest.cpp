// The walk's byte store: what goes in comes out, also across a block's end.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../PackedBytes.h"

namespace {

using fsm::ntfs::PackedBytes;

TEST(PackedBytes, SpansAndVarintsReadBackAcrossABlockEnd)
{
    PackedBytes store;
    // Fill to three bytes short of the first block's end, then a name that
    // straddles it, then a varint that starts in the second block.
    const uint64_t lead = PackedBytes::kBlockBytes - 3;
    std::vector<uint8_t> filler(1 << 16, 0xAB);
    for (uint64_t left = lead; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, filler.size()));
        store.Append(filler.data(), n);
        left -= n;
    }
    const uint8_t name[] = {'a', 0, 'b', 0, 0xAC, 0x20}; // "ab€" two bytes a unit
    store.Append(name, sizeof name);
    store.PushVarint(300);
    ASSERT_EQ(store.Size(), lead + sizeof name + 2);

    PackedBytes::Reader reader(store, lead - 2);
    uint8_t scratch[2 * 255];
    const uint8_t* inside = reader.Span(2, scratch);
    EXPECT_NE(inside, scratch) << "two bytes within one block are read where they lie";
    EXPECT_EQ(inside[0], 0xAB);
    const uint8_t* straddling = reader.Span(sizeof name, scratch);
    EXPECT_EQ(straddling, scratch);
    EXPECT_EQ(std::vector<uint8_t>(straddling, straddling + sizeof name), std::vector<uint8_t>(name, name + sizeof name));
    EXPECT_EQ(reader.NextVarint(), 300u);
    EXPECT_EQ(reader.Position(), store.Size());
}

} // namespace
