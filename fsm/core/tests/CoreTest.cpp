// The core's own pieces where the contract suite does not reach them: windows
// into an image, where a path is cut, and how claims tell loops from cross-links.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <vector>

#include "fsm/core/ByteSource.h"
#include "fsm/core/ClaimSet.h"
#include "fsm/core/FaultySource.h"
#include "fsm/core/PathBuilder.h"

namespace {

std::vector<uint8_t> Counting(std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

TEST(ByteSource, AWindowReadsItsPartAndNothingPastTheImage)
{
    std::unique_ptr<fsm::ByteSource> window;
    ASSERT_EQ(fsm::MakeWindow(fsm::MakeMemorySource(Counting(1000)), 100, 200, &window), 0);
    EXPECT_EQ(window->Size(), 200u);
    uint8_t bytes[4] = {};
    ASSERT_EQ(window->Read(196, bytes, 4), 0);
    EXPECT_EQ(bytes[0], 40); // byte 296 of the image
    EXPECT_EQ(window->Read(197, bytes, 4), ENXIO) << "past the window's end";

    EXPECT_EQ(fsm::MakeWindow(fsm::MakeMemorySource(Counting(1000)), 900, 101, &window), ENXIO)
        << "a partition that runs past the image is refused";
    EXPECT_EQ(fsm::MakeWindow(fsm::MakeMemorySource(Counting(1000)), UINT64_MAX, 2, &window), ENXIO);
}

TEST(ByteSource, ShortReadsAreCompletedAndFailuresCounted)
{
    fsm::FaultySource source(fsm::MakeMemorySource(Counting(4096)));
    source.ShortReads(true);
    std::vector<uint8_t> bytes(1000);
    ASSERT_EQ(source.Read(1000, bytes.data(), bytes.size()), 0);
    const std::vector<uint8_t> all = Counting(4096);
    EXPECT_EQ(bytes, std::vector<uint8_t>(all.begin() + 1000, all.begin() + 2000));
    EXPECT_GT(source.Reads(), 5u);
    source.FailRead(source.Reads() + 1, EIO);
    EXPECT_EQ(source.Read(0, bytes.data(), 10), EIO);
    EXPECT_EQ(source.Read(0, bytes.data(), 10), 0) << "only the one read fails";
}

// A pipe named as an image holds no volume, and asking must not wait for a
// writer that never comes.
TEST(ByteSource, AFifoIsRefusedWithoutWaiting)
{
    char dir[] = "/tmp/velk-core-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/image";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<fsm::ByteSource> source;
    EXPECT_EQ(fsm::OpenFileSource(fifo, &source), ENODEV);
    EXPECT_EQ(fsm::OpenImageSource(fifo, &source), 1005);
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}

TEST(PathBuilder, CutsAtARecordsLengthWithoutSplittingAPair)
{
    std::u16string path(518, u'x');
    path += u"\U0001F600"; // its high half is unit 519
    EXPECT_EQ(fsm::RecordUnits(path), 518u);
    path = std::u16string(517, u'x') + u"\U0001F600";
    EXPECT_EQ(fsm::RecordUnits(path), 519u) << "a whole pair fits";
    EXPECT_EQ(fsm::ChildPath(u"/", u"a"), u"/a");
    EXPECT_EQ(fsm::ChildPath(u"", u"a"), u"/a");
    EXPECT_EQ(fsm::ChildPath(u"/a", u"b"), u"/a/b");
    EXPECT_EQ(fsm::ChildPath(std::u16string(600, u'x'), u"b").size(), 519u);
}

TEST(ClusterBits, BytesAreTakenBitForBitInPiecesAndNothingPastTheEnd)
{
    std::vector<uint8_t> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    bytes[8] = bytes[9] = 0; // a word of zeros in the middle
    for (std::size_t i = 8; i < 16; ++i)
        bytes[i] = 0;
    bytes.back() = 0xFF; // bits past the count must not count
    for (uint64_t count : {1, 7, 8, 63, 64, 65, 130, 319}) {
        fsm::ClusterBits bits;
        bits.Reset(count);
        // In two pieces, the first ending on a word's edge, the second longer
        // than the set.
        bits.AssignBytes(0, bytes.data(), 16);
        bits.AssignBytes(16, bytes.data() + 16, bytes.size() - 16);
        uint64_t set = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const bool expected = (bytes[i / 8] >> (i % 8) & 1) != 0;
            EXPECT_EQ(bits.Test(i), expected) << count << " " << i;
            set += expected ? 1 : 0;
        }
        EXPECT_EQ(bits.CountSet(), set) << count;
        // Copied out again from a byte edge and from inside a byte: the same bits.
        for (int64_t first : {0, 8, 3, 61}) {
            uint8_t out[48];
            std::fill(std::begin(out), std::end(out), 0xAA);
            bits.CopyBits(first, 300, out);
            for (uint64_t i = 0; i < 300; ++i) {
                const uint64_t c = static_cast<uint64_t>(first) + i;
                ASSERT_EQ((out[i / 8] >> (i % 8) & 1) != 0, c < count && bits.Test(c)) << count << " " << first << " " << i;
            }
        }
    }
}

// A run is claimed a word at a time: the first cluster claimed before and the
// count of new ones are those a cluster-at-a-time claim gives, wherever the
// run starts and ends.
TEST(ClaimSet, RunsClaimAsClusterByClusterWould)
{
    const int64_t total = 300;
    for (int64_t first = -2; first < total + 2; first += 3) {
        for (int64_t length : {0, 1, 2, 63, 64, 65, 130, 400}) {
            fsm::ClaimSet claims;
            claims.Reset(total);
            std::vector<bool> reference(total, false);
            for (int64_t c : {5, 64, 127, 128, 200, 299}) {
                claims.ClaimRun(c, 1);
                reference[static_cast<std::size_t>(c)] = true;
            }
            int64_t expected = -1;
            uint64_t fresh = 0;
            for (int64_t c = first; c < first + length && c >= 0 && c < total; ++c) {
                if (reference[static_cast<std::size_t>(c)]) {
                    if (expected < 0)
                        expected = c;
                } else {
                    reference[static_cast<std::size_t>(c)] = true;
                    ++fresh;
                }
            }
            const uint64_t before = claims.Claimed();
            ASSERT_EQ(claims.ClaimRun(first, length), expected) << first << "+" << length;
            ASSERT_EQ(claims.Claimed() - before, fresh) << first << "+" << length;
        }
    }
}

TEST(ClaimSet, LoopsEndAChainCrossLinksDoNot)
{
    fsm::ClaimSet claims;
    claims.Reset(100);
    fsm::RunList first;
    for (int64_t c : {10, 11, 12}) {
        ASSERT_EQ(claims.ClaimCluster(c, first), fsm::Claim::kNew);
        first.Append(c, 1);
    }
    EXPECT_EQ(claims.ClaimCluster(11, first), fsm::Claim::kLoop);
    fsm::RunList second;
    EXPECT_EQ(claims.ClaimCluster(12, second), fsm::Claim::kCrossLinked);
    EXPECT_EQ(claims.ClaimCluster(100, second), fsm::Claim::kOutside);
    EXPECT_EQ(claims.ClaimRun(40, 5), -1);
    EXPECT_EQ(claims.ClaimRun(42, 5), 42);
    EXPECT_EQ(claims.Claimed(), 3u + 5u + 2u);
}

} // namespace
