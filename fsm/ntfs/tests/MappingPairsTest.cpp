// Our decoding of mapping pairs must give what the library's decoder gives,
// element for element, and refuse what it refuses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../MftRecord.h"

namespace {

// Both decoders get the same cluster geometry: 4096 bytes is 1 << 12, and each case's allocation
// is its cluster count times this.
constexpr uint32_t kClusterSize = 4096;
constexpr uint32_t kClusterBits = 12;

// Writes `value` little-endian into the eight bytes from `at`; the vector must already hold them.
void Put64(std::vector<uint8_t>& bytes, std::size_t at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A non-resident attribute of `length` bytes with `pairs` from offset 0x40.
// The buffer runs past the attribute, as a record does: the library may look
// one byte beyond a field that ends the attribute.
std::vector<uint8_t> Attribute(const std::vector<uint8_t>& pairs, uint32_t length, int64_t lowestVcn,
                               int64_t highestVcn, int64_t allocated, uint16_t pairsOffset = 0x40)
{
    // Sized to the larger of the declared length and 0x40 plus the pairs, then 32 zero bytes more,
    // so pairs longer than the declared length still fit and reads just past the end stay in
    // bounds.
    std::vector<uint8_t> attr(std::max<std::size_t>(length, 0x40 + pairs.size()) + 32, 0);
    attr[0] = 0x80;
    attr[4] = static_cast<uint8_t>(length);
    attr[5] = static_cast<uint8_t>(length >> 8);
    // A non-zero byte 8 marks the attribute non-resident; the random test sometimes clears it.
    attr[8] = 1;
    // Header fields as both decoders read them: lowest vcn at 0x10, highest vcn at 0x18, pairs
    // offset at 0x20, allocated bytes at 0x28.
    Put64(attr, 0x10, static_cast<uint64_t>(lowestVcn));
    Put64(attr, 0x18, static_cast<uint64_t>(highestVcn));
    attr[0x20] = static_cast<uint8_t>(pairsOffset);
    attr[0x21] = static_cast<uint8_t>(pairsOffset >> 8);
    Put64(attr, 0x28, static_cast<uint64_t>(allocated));
    if (!pairs.empty())
        std::memcpy(attr.data() + 0x40, pairs.data(), pairs.size());
    return attr;
}

struct Decoded {
    bool ok = false;
    std::vector<fsm::Run> runs;
};

// A null runlist from ntfs-3g counts as a refusal; otherwise elements are copied up to the
// zero-length terminator and the list is released with free.
Decoded Library(const std::vector<uint8_t>& attr)
{
    ntfs_volume volume{};
    volume.cluster_size = kClusterSize;
    volume.cluster_size_bits = kClusterBits;
    runlist_element* rl = ntfs_mapping_pairs_decompress(&volume, reinterpret_cast<const ATTR_RECORD*>(attr.data()), nullptr);
    Decoded decoded;
    if (rl == nullptr)
        return decoded;
    decoded.ok = true;
    for (const runlist_element* run = rl; run->length != 0; ++run)
        decoded.runs.push_back({run->lcn, run->length});
    std::free(rl);
    return decoded;
}

// The length is read back from bytes 4 and 5, so both decoders see the same declared length. Runs
// are cleared on refusal because the library reports none, and partial output must not be
// compared.
Decoded Ours(const std::vector<uint8_t>& attr)
{
    Decoded decoded;
    const uint32_t length = attr[4] | (attr[5] << 8);
    decoded.ok = fsm::ntfs::DecodeMappingPairs(attr.data(), length, kClusterSize, kClusterBits, decoded.runs);
    if (!decoded.ok)
        decoded.runs.clear();
    return decoded;
}

// The outcome and the count use ASSERT so a mismatch returns before the loop indexes runs that may
// not exist.
void ExpectSame(const std::vector<uint8_t>& attr, const char* what)
{
    const Decoded library = Library(attr);
    const Decoded ours = Ours(attr);
    ASSERT_EQ(ours.ok, library.ok) << what;
    ASSERT_EQ(ours.runs.size(), library.runs.size()) << what;
    for (std::size_t i = 0; i < ours.runs.size(); ++i) {
        EXPECT_EQ(ours.runs[i].first, library.runs[i].first) << what << " run " << i;
        EXPECT_EQ(ours.runs[i].length, library.runs[i].length) << what << " run " << i;
    }
}

TEST(MappingPairs, DecodesAsTheLibraryDoes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> pairs;
        uint32_t length;
        int64_t lowestVcn, highestVcn, allocated;
        bool ok;
    };
    // 0x21 0x10 0x00 0x01: 16 clusters at 256; 0x11 0x08 0xF0: 8 clusters 16 back.
    const std::vector<Case> cases = {
        {"two runs, one backwards", {0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0xF0, 0}, 0x48, 0, 23, 24 * 4096, true},
        {"a hole between runs", {0x11, 0x04, 0x20, 0x01, 0x04, 0x11, 0x04, 0x10, 0}, 0x50, 0, 11, 12 * 4096, true},
        {"no highest vcn given", {0x11, 0x04, 0x20, 0}, 0x48, 0, 0, 4 * 4096, true},
        {"more extents follow", {0x11, 0x04, 0x20, 0}, 0x48, 0, 3, 100 * 4096, true},
        {"not the first extent", {0x11, 0x04, 0x20, 0}, 0x48, 10, 13, 0, true},
        {"an empty hole is dropped", {0x11, 0x04, 0x20, 0x01, 0x00, 0x11, 0x04, 0x40, 0}, 0x50, 0, 7, 8 * 4096, true},
        {"a length of nine bytes", {0x19, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0x01, 0}, 0x50, 1, 0, 0, true},
        {"an empty run on disk", {0x11, 0x04, 0x20, 0x11, 0x00, 0x01, 0}, 0x48, 0, 3, 4 * 4096, false},
        {"runs past the allocation", {0x11, 0x04, 0x20, 0}, 0x48, 0, 0, 3 * 4096, false},
        {"highest vcn past the allocation", {0x11, 0x04, 0x20, 0}, 0x48, 0, 3, 2 * 4096, false},
        {"highest vcn not where the runs end", {0x11, 0x04, 0x20, 0}, 0x48, 0, 4, 8 * 4096, false},
        {"negative length", {0x11, 0xFF, 0x20, 0}, 0x48, 0, 0, 0, false},
        {"no length", {0x10, 0x20, 0}, 0x48, 0, 0, 0, false},
        {"cluster before the volume", {0x11, 0x04, 0xFE, 0}, 0x48, 0, 0, 0, false},
        {"no terminating zero", {0x11, 0x04, 0x20, 0x11, 0x04, 0x20, 0x11, 0x04}, 0x48, 0, 0, 0, false},
        {"a field that ends the attribute", {0x11, 0x04, 0x20, 0x11, 0x04, 0x20, 0x21, 0x04, 0x20}, 0x48, 0, 0, 0, false},
        {"negative lowest vcn", {0x11, 0x04, 0x20, 0}, 0x48, -1, 0, 0, false},
    };
    // Each case is checked twice: against its own expected outcome, and run for run against the
    // library. For the first case, 0x21 means a 1-byte length and a 2-byte offset: 16 clusters at
    // 256. Then 0x11 with 0xF0 gives 8 clusters at 256 - 16 = 240. That makes 24 clusters, so the
    // highest vcn is 23.
    for (const Case& c : cases) {
        const auto attr = Attribute(c.pairs, c.length, c.lowestVcn, c.highestVcn, c.allocated);
        EXPECT_EQ(Ours(attr).ok, c.ok) << c.what;
        ExpectSame(attr, c.what);
    }
    // The pairs offset 0x50 lies beyond the declared length 0x48; only agreement with the library
    // is required here.
    ExpectSame(Attribute({0}, 0x48, 0, 0, 0, 0x50), "pairs offset past the end");
}

// Random pairs, mostly well-formed, with every header field sometimes wrong.
TEST(MappingPairs, RandomInputsMatchTheLibrary)
{
    // A fixed seed makes the failing round reported below reproducible.
    std::mt19937_64 random(12345);
    auto below = [&](uint64_t n) { return random() % n; };
    bool sawDecoded = false, sawRefused = false, sawMoreExtents = false;
    for (int round = 0; round < 200000; ++round) {
        std::vector<uint8_t> pairs;
        const int runs = static_cast<int>(below(6));
        for (int i = 0; i < runs; ++i) {
            // One run in eight takes any nibble from 0 to 15 for each field width, past eight
            // bytes too. The others use 1 to 3 length bytes and 0 to 3 offset bytes.
            const bool wide = below(8) == 0;
            const auto lengthBytes = static_cast<uint8_t>(wide ? below(16) : 1 + below(3));
            const auto lcnBytes = static_cast<uint8_t>(wide ? below(16) : below(4));
            pairs.push_back(static_cast<uint8_t>(lengthBytes | (lcnBytes << 4)));
            for (int b = 0; b < lengthBytes + lcnBytes; ++b)
                pairs.push_back(static_cast<uint8_t>(below(4) == 0 ? random() : below(3)));
        }
        // One list in ten has no terminating zero.
        if (below(10) != 0)
            pairs.push_back(0);
        // The length is rounded up to a multiple of 8: five pair bytes give 0x45, which becomes
        // 0x48. One in six instead takes a length from 0x40 up to eight past the pairs, and may
        // cut them short.
        uint32_t length = static_cast<uint32_t>((0x40 + pairs.size() + 7) / 8 * 8);
        if (below(6) == 0)
            length = static_cast<uint32_t>(0x40 + below(pairs.size() + 9));
        // Built first with zero header fields, only to learn from the library how many clusters
        // the runs cover.
        std::vector<uint8_t> attr = Attribute(pairs, length, 0, 0, 0);
        // Highest vcn and allocation from what the library decodes, then disturbed.
        const Decoded plain = Library(attr);
        // Unsigned: wide fields make sums that wrap, as they do in the decoders.
        uint64_t clusters = 0;
        for (const fsm::Run& run : plain.runs)
            clusters += static_cast<uint64_t>(run.length);
        // One attribute in eight gets a lowest vcn from -1 to 3.
        const int64_t lowest = below(8) == 0 ? static_cast<int64_t>(below(5)) - 1 : 0;
        const uint64_t end = static_cast<uint64_t>(lowest) + clusters;
        // The highest vcn is usually end - 1. One in six is shifted by -1, 0 or +1, since below(3)
        // - 1 wraps to -1 when unsigned. One in four is zero.
        int64_t highest = below(4) == 0 ? 0 : static_cast<int64_t>(end - 1 + (below(6) == 0 ? below(3) - 1 : 0));
        // The allocation is end - 1, end or end + 1 clusters, and one in twenty is random.
        int64_t allocated = static_cast<int64_t>((end + below(3) - 1) * kClusterSize);
        if (below(20) == 0)
            allocated = static_cast<int64_t>(random());
        if (below(50) == 0)
            highest = static_cast<int64_t>(random());
        // One in thirty moves the pairs offset anywhere in 0 to 0x5F.
        attr = Attribute(pairs, length, lowest, highest, allocated, below(30) == 0 ? static_cast<uint16_t>(below(0x60)) : 0x40);
        if (below(40) == 0)
            attr[8] = 0;
        ExpectSame(attr, "random");
        const Decoded ours = Ours(attr);
        (ours.ok ? sawDecoded : sawRefused) = true;
        // Records whether any accepted result ended with a run whose first cluster is -2.
        sawMoreExtents |= ours.ok && !ours.runs.empty() && ours.runs.back().first == -2;
        // Stops at the first failing round and names it, instead of repeating failures for up to
        // 200000 rounds.
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
    // Agreement proves little unless the inputs were both accepted and refused, and reached the -2
    // ending.
    EXPECT_TRUE(sawDecoded && sawRefused && sawMoreExtents); // the inputs reach every outcome
}

} // namespace
