// Damaged exFAT volumes: a clear status from Open, or a report and a walk
// that goes on. Images are patched in memory copies of the test images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExfatDirectory.h"
#include "ExfatImages.h"
#include "ExfatReader.h"
#include "fsm/core/Endian.h"
#include "platform/Status.h"

namespace {

// Each test starts from a fresh copy of the exFAT image with 4 KiB clusters, opened once so its
// layout and an undamaged walk are at hand to compare with.
class ExfatDamageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bytes = fstest::ReadBytes(exfattest::ImageFolder() + "/exfat4k.img");
        ASSERT_EQ(Open(), 0);
        m_layout = m_reader.Layout();
        m_before = Walk();
    }
    int Open(std::size_t size = 0)
    {
        // The source borrows m_bytes, so patches to the bytes are seen by the next Open. A size of
        // 0 means the whole image; any other size truncates it.
        return m_reader.Open(
            fsm::MakeBorrowedSource(m_bytes.data(), size != 0 ? size : m_bytes.size()));
    }
    fstest::WalkRecorder Walk()
    {
        fstest::WalkRecorder recorder;
        m_reader.Walk(recorder);
        return recorder;
    }
    void SetFat(uint32_t cluster, uint32_t value)
    {
        // Writes a little-endian entry into the FAT at FatByteOffset; the reader must be opened
        // again to see it.
        uint8_t* p = m_bytes.data() + m_layout.FatByteOffset() + cluster * 4;
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The file entry (0x85) of a file whose name fits one name entry.
    uint8_t* FileEntry(const std::u16string& name)
    {
        std::vector<uint8_t> pattern;
        for (char16_t c : name) {
            pattern.push_back(static_cast<uint8_t>(c));
            pattern.push_back(static_cast<uint8_t>(c >> 8));
        }
        // The name is searched as UTF-16LE anywhere in the image, and the first match is taken.
        auto it = std::search(m_bytes.begin(), m_bytes.end(), pattern.begin(), pattern.end());
        if (it == m_bytes.end())
            return nullptr;
        // The name starts 2 bytes into the name entry, which follows the file entry and the stream
        // extension, 64 bytes in all; 0xC0 is checked as the stream extension's type.
        uint8_t* entry = &*it - 2 - 64;
        return entry[0] == 0x85 && entry[32] == 0xC0 ? entry : nullptr;
    }
    void Reseal(uint8_t* set)
    {
        // The set checksum covers the file entry and the secondary-count entries after it, and is
        // stored little-endian in bytes 2 and 3.
        uint16_t sum = fsm::exfat::EntrySetChecksum(set, set[1] + 1u);
        set[2] = static_cast<uint8_t>(sum);
        set[3] = static_cast<uint8_t>(sum >> 8);
    }
    void ResealBoot()
    {
        // The checksum, computed with 512-byte sectors, is written into every 4-byte slot of the
        // twelfth sector.
        uint32_t sum = fsm::exfat::BootChecksum(m_bytes.data(), 512);
        for (std::size_t at = 11 * 512; at < 12 * 512; at += 4) {
            for (int i = 0; i < 4; ++i)
                m_bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
        }
    }
    // Turns the first run's cluster index back into a cluster number.
    uint32_t FirstCluster(const std::string& path) { return static_cast<uint32_t>(m_before.files[path][0].first + 2); }

    std::vector<uint8_t> m_bytes;
    fsm::exfat::ExfatReader m_reader;
    fsm::exfat::ExfatLayout m_layout;
    fstest::WalkRecorder m_before;
};

TEST_F(ExfatDamageTest, BootRegionsThatAreNotToBeTrustedAreRefused)
{
    // The first 12 sectors are saved and restored before each case, so one case's patch never
    // leaks into the next.
    std::vector<uint8_t> good(m_bytes.begin(), m_bytes.begin() + 12 * 512);
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<uint8_t> bytes;
        bool reseal;
        int status;
    } cases[] = {
        {"zeroed boot sector (the backup region is not used)", 0, std::vector<uint8_t>(512, 0), false, 1005},
        {"a field that must be zero", 20, {1}, true, 1005},
        {"boot checksum that does not match", 100, {0x99}, false, 1392},
        {"sector size shift of 13", 108, {13}, true, 1392},
        {"cluster heap past the volume", 92, {0xFF, 0xFF, 0xFF, 0x00}, true, 1392},
        {"FAT too small", 84, {1, 0, 0, 0}, true, 1392},
        {"root cluster outside the heap", 96, {0xFF, 0xFF, 0, 0}, true, 1392},
        {"three FATs", 110, {3}, true, 1392},
    };
    for (const Case& c : cases) {
        std::copy(good.begin(), good.end(), m_bytes.begin());
        std::copy(c.bytes.begin(), c.bytes.end(), m_bytes.begin() + static_cast<long>(c.offset));
        // Cases that change a field reseal the checksum, so the field is what gets refused; the
        // checksum case stays unsealed, so its mismatch is what gets refused.
        if (c.reseal)
            ResealBoot();
        EXPECT_EQ(Open(), c.status) << c.name;
        // Every refusal leaves a reason and a closed reader.
        EXPECT_FALSE(m_reader.RefusalReason().empty()) << c.name;
        EXPECT_FALSE(m_reader.IsOpen()) << c.name;
    }
}

TEST_F(ExfatDamageTest, TruncatedImageOrMissingBitmapGivesAStatus)
{
    // Cutting off the last 4096 bytes gives a corruption status, while a 300-byte source is not
    // recognised as a volume at all.
    EXPECT_EQ(Open(m_bytes.size() - 4096), platform::status::kFileCorrupt);
    EXPECT_EQ(Open(300), platform::status::kUnrecognizedVolume);
    // The root's bitmap entry marked unused.
    uint8_t* root = m_bytes.data() + m_layout.ClusterOffset(m_layout.rootCluster);
    // Clearing the entry type's high bit marks the bitmap entry unused; only the root's first 8
    // entries are searched.
    for (int i = 0; i < 8; ++i) {
        if (root[i * 32] == 0x81)
            root[i * 32] = 0x01;
    }
    EXPECT_EQ(Open(), platform::status::kFileCorrupt);
}

TEST_F(ExfatDamageTest, ChainLoopAndCrossLinkAreReportedAndTheWalkGoesOn)
{
    ASSERT_GT(m_before.files["/big1.bin"].size(), 1u) << "big1.bin should be fragmented, so chained";
    uint32_t first = FirstCluster("/big1.bin");
    // big1.bin's first FAT entry now points to itself, so the second cluster of its chain is its
    // first again.
    SetFat(first, first);
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder looped = Walk();
    EXPECT_TRUE(looped.Damaged("/big1.bin: cluster chain loops back on itself"));
    // Only the first cluster is kept, and every file is still delivered.
    EXPECT_EQ(looped.files["/big1.bin"], (fstest::Runs{{first - 2, 1}}));
    EXPECT_EQ(looped.files.size(), m_before.files.size());

    // big1.bin now runs on into big2.bin's chain. The root's files are delivered before /docs is
    // read, so big2 is the one reported as cross-linked.
    SetFat(first, FirstCluster("/docs/big2.bin"));
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder crossed = Walk();
    EXPECT_TRUE(crossed.Damaged("/docs/big2.bin: cluster is cross-linked with another file"));
    // Still delivered whole, shared clusters included, so the engine sees the overlap.
    EXPECT_EQ(crossed.files["/docs/big2.bin"], m_before.files["/docs/big2.bin"]);
    EXPECT_EQ(crossed.files.size(), m_before.files.size());
}

TEST_F(ExfatDamageTest, RootChainThatLoopsStillOpens)
{
    // Back onto itself at once, and back to its tenth cluster after a long chain.
    const uint32_t root = m_layout.rootCluster;
    const std::u16string label = m_reader.Facts().label;
    ASSERT_FALSE(label.empty());
    // With length 1 the root's FAT entry points to itself. With 150 the chain runs down from
    // clusterCount and its last cluster points back to the tenth; 150 is past the 64 clusters kept
    // in a vector, so the bit set is used.
    for (uint32_t length : {1u, 150u}) {
        uint32_t cluster = root;
        uint32_t tenth = root;
        for (uint32_t i = 1; i < length; ++i) {
            const uint32_t next = m_layout.clusterCount + 1 - i;
            SetFat(cluster, next);
            cluster = next;
            if (i == 9)
                tenth = cluster;
        }
        SetFat(cluster, tenth);
        // Both a full open and a facts-only read must still find the root's label.
        EXPECT_EQ(Open(), 0) << length;
        fsm::VolumeFacts facts;
        EXPECT_EQ(m_reader.ReadFacts(fsm::MakeBorrowedSource(m_bytes.data(), m_bytes.size()), &facts), 0) << length;
        EXPECT_EQ(facts.label, label) << length;
    }
}

TEST_F(ExfatDamageTest, BadEntrySetsAreReported)
{
    uint8_t* bottom = FileEntry(u"bottom.txt");
    ASSERT_NE(bottom, nullptr);
    // Byte 66 is the low byte of the name entry's first character. The set now fails its checksum
    // but is still delivered, under the changed name and with the old runs.
    bottom[64 + 2] = 'B'; // the name changes, the checksum does not
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder after = Walk();
    EXPECT_TRUE(after.Damaged("/docs/deep/er/Bottom.txt: entry set checksum does not match"));
    EXPECT_EQ(after.files["/docs/deep/er/Bottom.txt"], m_before.files["/docs/deep/er/bottom.txt"]);

    uint8_t* empty = FileEntry(u"empty.txt");
    ASSERT_NE(empty, nullptr);
    // A secondary count of 0 is reported against the directory, the file is dropped, and the rest
    // of the root is still walked.
    empty[1] = 0; // no secondaries
    ASSERT_EQ(Open(), 0);
    after = Walk();
    EXPECT_TRUE(after.Damaged("/: file entry has a bad secondary count"));
    EXPECT_EQ(after.files.count("/empty.txt"), 0u);
    EXPECT_EQ(after.files.count("/big1.bin"), 1u);
}

TEST_F(ExfatDamageTest, ContiguousRunsOutsideTheHeapOrOnFreeClustersAreReported)
{
    uint8_t* bottom = FileEntry(u"bottom.txt");
    ASSERT_NE(bottom, nullptr);
    // Byte 1 of the stream extension holds its flags, which must include NoFatChain.
    ASSERT_NE(bottom[32 + 1] & fsm::exfat::kFlagNoFatChain, 0) << "a small file should be one contiguous run";
    uint8_t* stream = bottom + 32;
    // Bytes 20 to 23 of the stream extension hold the first cluster; only its low 16 bits change
    // here, to 0xFFF0.
    stream[20] = 0xF0;
    stream[21] = 0xFF;
    Reseal(bottom);
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder after = Walk();
    EXPECT_TRUE(after.Damaged("/docs/deep/er/bottom.txt: contiguous run reaches outside the volume"));
    EXPECT_TRUE(after.files["/docs/deep/er/bottom.txt"].empty());

    // Pointed at the last cluster, which nothing uses.
    uint32_t last = m_layout.clusterCount + 1;
    // All four bytes are written this time, for a cluster inside the heap that the bitmap marks
    // free; it is reported and still delivered.
    stream[20] = static_cast<uint8_t>(last);
    stream[21] = static_cast<uint8_t>(last >> 8);
    stream[22] = 0;
    stream[23] = 0;
    Reseal(bottom);
    ASSERT_EQ(Open(), 0);
    after = Walk();
    EXPECT_TRUE(after.Damaged("/docs/deep/er/bottom.txt: file uses a cluster the allocation bitmap marks free"));
    EXPECT_EQ(after.files["/docs/deep/er/bottom.txt"], (fstest::Runs{{last - 2, 1}}));
}

} // namespace

// Counts reads into the test's own counter (the reader owns and frees the
// source) and fails read number `failAt`.
class CountingSource final : public fsm::ByteSource {
public:
    CountingSource(std::unique_ptr<fsm::ByteSource> inner, uint64_t failAt, uint64_t* reads)
        : m_inner(std::move(inner)), m_failAt(failAt), m_reads(reads)
    {
    }
    uint64_t Size() const noexcept override { return m_inner->Size(); }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        *got = 0;
        // The counter is incremented before the compare, so the first read is number 1 and a
        // failAt of 0 never fails.
        if (++*m_reads == m_failAt)
            return EIO;
        const int error = m_inner->Read(offset, buffer, length);
        // A read is counted as done only when the inner read succeeded.
        if (error == 0)
            *got = length;
        return error;
    }

private:
    std::unique_ptr<fsm::ByteSource> m_inner;
    uint64_t m_failAt;
    uint64_t* m_reads;
};

TEST_F(ExfatDamageTest, FactsReadWithoutTheWholeFatAgreeOrFail)
{
    // The volume table's facts skip loading the FAT; they must be what a
    // full open finds, and a read that fails on the way is never a success.
    const fsm::VolumeFacts full = m_reader.Facts();
    auto factsWith = [this](uint64_t failAt, fsm::VolumeFacts* facts, uint64_t* reads) {
        *reads = 0;
        fsm::exfat::ExfatReader reader;
        return reader.ReadFacts(
            std::make_unique<CountingSource>(fsm::MakeBorrowedSource(m_bytes.data(), m_bytes.size()), failAt, reads),
            facts);
    };
    fsm::VolumeFacts facts;
    uint64_t reads = 0;
    // A run with no failure counts the reads a facts-only open makes, and each of those reads is
    // then failed in turn.
    ASSERT_EQ(factsWith(0, &facts, &reads), 0);
    ASSERT_GT(reads, 0u);
    EXPECT_EQ(facts.clustersInUse, full.clustersInUse);
    EXPECT_EQ(facts.totalClusters, full.totalClusters);
    EXPECT_EQ(facts.label, full.label);
    for (uint64_t n = 1; n <= reads; ++n) {
        fsm::VolumeFacts failed;
        uint64_t ignored = 0;
        // Each single failed read must give a non-zero status, wherever in the open it falls.
        EXPECT_NE(factsWith(n, &failed, &ignored), 0) << "read " << n << " failed and nothing said so";
    }
}

namespace {

// Memory that fails every read touching [failAt, failAt + failLength), read
// from one thread or from two (which lets the walk read directories ahead).
class RangeFailSource final : public fsm::ByteSource {
public:
    RangeFailSource(const std::vector<uint8_t>& bytes, bool concurrent, uint64_t failAt, uint64_t failLength)
        : m_bytes(bytes), m_concurrent(concurrent), m_failAt(failAt), m_failLength(failLength)
    {
    }
    uint64_t Size() const noexcept override { return m_bytes.size(); }
    bool ConcurrentReads() const noexcept override { return m_concurrent; }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        *got = 0;
        // Half-open ranges overlap when each starts before the other ends; with failAt and
        // failLength both 0 nothing matches, so every read succeeds.
        if (offset < m_failAt + m_failLength && m_failAt < offset + length)
            return EIO;
        std::memcpy(buffer, m_bytes.data() + offset, length);
        *got = length;
        return 0;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    bool m_concurrent;
    uint64_t m_failAt;
    uint64_t m_failLength;
};

// Every event in the order it came, progress included; stops after `stopAfter` files.
struct OrderedSink final : fsm::WalkSink {
    bool OnFile(int percent, std::u16string_view path, const fsm::RunList& runs) override
    {
        std::string line = std::to_string(percent) + " " + platform::ToUtf8(path);
        for (const fsm::Run& run : runs.Runs())
            line += " " + std::to_string(run.first) + "+" + std::to_string(run.length);
        events.push_back(line);
        // With stopAfter 0 every file continues; with stopAfter 1 the first file returns false, so
        // the walk stops after one file.
        return stopAfter == 0 || ++files < stopAfter;
    }
    void OnDamage(const void*, std::size_t, std::u16string_view text) override
    {
        events.push_back("! " + platform::ToUtf8(text));
    }
    uint64_t stopAfter = 0;
    uint64_t files = 0;
    std::vector<std::string> events;
};

} // namespace

TEST_F(ExfatDamageTest, DirectoriesReadAheadGiveTheSameEventsAsReadInTurn)
{
    struct Outcome {
        std::vector<std::string> events;
        int64_t files;
        bool stopped;
    };
    // Each walk opens a fresh reader on the same bytes; the two runs compared differ only in
    // whether the source allows concurrent reads.
    auto walk = [this](bool concurrent, uint64_t failAt, uint64_t failLength, uint64_t stopAfter) {
        fsm::exfat::ExfatReader reader;
        EXPECT_EQ(reader.Open(std::make_unique<RangeFailSource>(m_bytes, concurrent, failAt, failLength)), 0);
        OrderedSink sink;
        sink.stopAfter = stopAfter;
        const fsm::WalkResult result = reader.Walk(sink);
        return Outcome{sink.events, result.files, result.stopped};
    };
    auto expectSame = [&](uint64_t failAt, uint64_t failLength, uint64_t stopAfter) {
        const Outcome inTurn = walk(false, failAt, failLength, stopAfter);
        const Outcome ahead = walk(true, failAt, failLength, stopAfter);
        EXPECT_EQ(ahead.events, inTurn.events) << failAt << " " << stopAfter;
        EXPECT_EQ(ahead.files, inTurn.files);
        EXPECT_EQ(ahead.stopped, inTurn.stopped);
        return ahead;
    };

    // The directories of the image (nested ones too) and their clusters.
    const Outcome whole = walk(false, 0, 0, 0);
    std::vector<std::string> directories;
    // A path counts as a directory when some other path lies below it. The root is skipped, and
    // empty directories are not included.
    for (const auto& [path, runs] : m_before.files) {
        if (path == "/")
            continue; // read when the volume is opened
        const std::string below = path + "/";
        if (std::any_of(m_before.files.begin(), m_before.files.end(),
                        [&](const auto& other) { return other.first.size() > below.size() && other.first.starts_with(below); }))
            directories.push_back(path);
    }
    ASSERT_GE(directories.size(), 4u);
    expectSame(0, 0, 0);
    // Stopping after 1, 3 or 40 files, or after the last file, must end both walks at the same
    // event.
    for (uint64_t stopAfter : {uint64_t{1}, uint64_t{3}, uint64_t{40}, static_cast<uint64_t>(whole.files)})
        expectSame(0, 0, stopAfter);
    // A read that fails in the first, a middle or the last cluster of a
    // directory: the same files before it, the same report, the same walk after it.
    int reported = 0;
    for (const std::string& directory : directories) {
        std::vector<int64_t> clusters;
        for (const auto& [first, length] : m_before.files[directory]) {
            for (int64_t c = first; c < first + length; ++c)
                clusters.push_back(c);
        }
        for (const int64_t c : {clusters.front(), clusters[clusters.size() / 2], clusters.back()}) {
            // A one-byte failure at a cluster's start fails every read that covers that cluster;
            // run.first values are indexes, so 2 is added to get the cluster number.
            const Outcome failed = expectSame(m_layout.ClusterOffset(static_cast<uint32_t>(c + 2)), 1, 0);
            reported += static_cast<int>(std::count_if(failed.events.begin(), failed.events.end(), [](const std::string& e) {
                return e.find("directory cannot be read") != std::string::npos;
            }));
        }
    }
    // A failure in a cluster after the end entry may go unreported, so the total over all
    // directories only has to reach one report per directory.
    EXPECT_GE(reported, static_cast<int>(directories.size()));
}
