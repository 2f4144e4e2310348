// Entry sets checked several at a time must give exactly what checking them
// one by one gives, including sets that cross from one read into the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ExfatDirectory.h"

namespace {

using fsm::exfat::EntrySetChecksum;
using fsm::exfat::EntrySetParser;
using fsm::exfat::SetEvent;
using fsm::exfat::SetKind;

TEST(ExfatEntrySetTest, ChecksumsSideBySideEqualTheSerialSum)
{
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(17 * 19 * 32);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    // Every length, a lone set, partly and fully used lanes; sets start at odd addresses.
    for (unsigned entries = 1; entries <= 19; ++entries) {
        for (unsigned count : {1u, 5u, 8u, 9u, 16u}) {
            const uint8_t* sets[16];
            for (unsigned i = 0; i < count; ++i)
                sets[i] = bytes.data() + 1 + (i * 7 % 16) * 19 * 32 + entries;
            uint16_t sums[16] = {};
            fsm::exfat::EntrySetChecksums(sets, entries, count, sums);
            for (unsigned i = 0; i < count; ++i)
                EXPECT_EQ(sums[i], EntrySetChecksum(sets[i], entries))
                    << entries << " entries, lane " << i << " of " << count;
        }
    }
}

struct Seen {
    SetKind kind;
    std::u16string problem;
    std::u16string name;
    bool operator==(const Seen&) const = default;
};

// Feeds `directory` a block at a time through one buffer, as the walk does.
std::vector<Seen> Parse(const std::vector<uint8_t>& directory, std::size_t block, bool prepare)
{
    EntrySetParser parser;
    std::vector<Seen> seen;
    std::vector<uint8_t> buffer(block);
    for (std::size_t at = 0; at < directory.size(); at += block) {
        std::memcpy(buffer.data(), directory.data() + at, block);
        if (prepare)
            parser.Prepare(buffer.data(), block);
        for (std::size_t e = 0; e < block; e += 32) {
            SetEvent event;
            SetKind kind = parser.Feed(buffer.data() + e, &event);
            if (kind != SetKind::kNone || event.problem != nullptr)
                seen.push_back({kind, event.problem != nullptr ? event.problem : u"",
                                kind == SetKind::kFile ? event.file.name : u""});
        }
    }
    return seen;
}

TEST(ExfatEntrySetTest, PreparedBlocksGiveTheSameEventsAsEntryByEntry)
{
    std::mt19937 random(11);
    std::vector<uint8_t> directory;
    auto entry = [&](uint8_t type) {
        std::size_t at = directory.size();
        directory.resize(at + 32);
        for (std::size_t i = 1; i < 32; ++i)
            directory[at + i] = static_cast<uint8_t>(random());
        directory[at] = type;
        return at;
    };
    for (int set = 0; set < 400; ++set) {
        const unsigned nameLength = 1 + random() % 60;
        const unsigned names = (nameLength + 14) / 15;
        const std::size_t start = entry(0x85);
        directory[start + 1] = static_cast<uint8_t>(1 + names);
        const std::size_t stream = entry(0xC0);
        directory[stream + 3] = static_cast<uint8_t>(nameLength);
        for (unsigned n = 0; n < names; ++n)
            entry(0xC1);
        const uint16_t sum = EntrySetChecksum(directory.data() + start, 2 + names);
        directory[start + 2] = static_cast<uint8_t>(sum);
        directory[start + 3] = static_cast<uint8_t>(sum >> 8);
        switch (random() % 12) {
        case 0: // a name byte changed after sealing
            directory[directory.size() - 20] ^= 0x10;
            break;
        case 1: // the stored sum itself is wrong
            directory[start + 2] ^= 0x01;
            break;
        case 2: // cut short by the next set
            directory.resize(directory.size() - 32);
            break;
        case 3: // a deleted set in between
            entry(0x05);
            entry(0x40);
            break;
        default:
            break;
        }
    }
    // Whole blocks, so every size below splits the sets at different places.
    directory.resize((directory.size() / 4096 + 1) * 4096);
    const std::vector<Seen> expected = Parse(directory, 4096, false);
    ASSERT_GT(expected.size(), 400u);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [](const Seen& s) { return s.problem == u"entry set checksum does not match"; }));
    for (std::size_t block : {std::size_t{512}, std::size_t{4096}, directory.size()})
        EXPECT_EQ(Parse(directory, block, true), expected) << block;
}

} // namespace
