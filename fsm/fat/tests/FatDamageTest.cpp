// Damaged FAT volumes: a clear status from Open, or a report and a walk that
// goes on. Images are patched in memory copies of the test images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "FatImages.h"
#include "FatReader.h"
#include "fsm/core/Endian.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

// Keeps a writable copy of one test image, a reader opened over it, and the layout and walk of the
// image before any patch, so each test can change a few bytes, reopen and compare against the
// undamaged walk.
class FatDamageTest : public ::testing::Test {
protected:
    // The layout and m_before come from the image as loaded, so Load must run before any patch;
    // the cluster and entry helpers below read them.
    void Load(const char* file)
    {
        m_bytes = fstest::ReadBytes(fattest::ImageFolder() + "/" + file);
        ASSERT_FALSE(m_bytes.empty());
        ASSERT_EQ(Open(), 0);
        m_layout = m_reader.Layout();
        m_before = Walk();
    }
    int Open(std::size_t size = 0)
    {
        // A size of 0 means the whole buffer; a smaller size hands the reader a shortened view of
        // the same bytes, as the truncation test does. Each call opens again over m_bytes as it is
        // now, so patches made since Load are seen.
        std::size_t length = size != 0 ? size : m_bytes.size();
        return m_reader.Open(fsm::MakeBorrowedSource(m_bytes.data(), length));
    }
    fstest::WalkRecorder Walk()
    {
        fstest::WalkRecorder recorder;
        m_reader.Walk(recorder);
        return recorder;
    }
    // The first FAT copy holds 4 bytes per entry, so cluster 5 sits at FatOffset(0) + 20; only the
    // first copy is patched, and this spacing fits FAT32 images only.
    uint8_t* FatEntry32(uint32_t cluster) { return m_bytes.data() + m_layout.FatOffset(0) + cluster * 4; }
    void SetFat32(uint32_t cluster, uint32_t value)
    {
        // Writes the value low byte first, all 32 bits, so 0x0FFFFFF7 becomes F7 FF FF 0F.
        uint8_t* p = FatEntry32(cluster);
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The directory entry with this 11-byte short name.
    uint8_t* ShortEntry(const char* name11)
    {
        // The search starts at the data area so that a match in the boot sector or the FAT is not
        // taken; it returns the first match, or nullptr when the name is absent.
        auto begin = m_bytes.begin() + static_cast<long>(m_layout.dataOffset);
        auto it = std::search(begin, m_bytes.end(), name11, name11 + 11);
        return it == m_bytes.end() ? nullptr : &*it;
    }
    // Walk runs count from data cluster 0, which is FAT entry 2, hence the +2; the run comes from
    // the walk recorded by Load.
    uint32_t FirstFatCluster(const std::string& path) { return static_cast<uint32_t>(m_before.files[path][0].first + 2); }
    uint32_t LastFatCluster(const std::string& path)
    {
        auto run = m_before.files[path].back();
        // The last cluster of the last run, in FAT numbering: a run {10, 4} covers 10 to 13, so
        // the entry is 13 + 2 = 15.
        return static_cast<uint32_t>(run.first + run.second - 1 + 2);
    }

    std::vector<uint8_t> m_bytes;
    fsm::fat::FatReader m_reader;
    fsm::fat::FatLayout m_layout;
    fstest::WalkRecorder m_before;
};

TEST_F(FatDamageTest, BootSectorsThatAreNotToBeTrustedAreRefused)
{
    Load("fat32.img");
    // The undamaged boot sector, restored before each case so that every case carries exactly one
    // change.
    std::vector<uint8_t> good(m_bytes.begin(), m_bytes.begin() + 512);
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"zeroed boot sector (a backup exists and is not used)", 0, std::vector<uint8_t>(512, 0)},
        {"no jump instruction", 0, {0x00}},
        {"zero bytes per sector", 11, {0, 0}},
        {"bytes per sector not a power of two", 11, {0x00, 0x03}},
        {"three sectors per cluster", 13, {3}},
        {"no FAT", 16, {0}},
        {"no reserved sectors", 14, {0, 0}},
        {"a 16-bit FAT size and no fixed root area", 22, {0x10, 0x00}},
        {"a FAT32 layout with a fixed root area", 17, {0x00, 0x02}},
        {"a FAT too small for its clusters", 36, {0x10, 0, 0, 0}},
        {"root cluster outside the volume", 44, {0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        std::copy(good.begin(), good.end(), m_bytes.begin());
        // The case's bytes overlay the restored sector at their offset; for instance, offset 11 is
        // the bytes-per-sector field.
        std::copy(c.bytes.begin(), c.bytes.end(), m_bytes.begin() + static_cast<long>(c.offset));
        EXPECT_EQ(Open(), platform::status::kUnrecognizedVolume) << c.name;
        EXPECT_FALSE(m_reader.RefusalReason().empty()) << c.name;
        EXPECT_FALSE(m_reader.IsOpen()) << c.name;
    }
}

// The boot sector's shape says FAT32; only a volume of the 16-bit shape goes
// by its cluster count, and one past 65,524 clusters cannot be numbered by it.
TEST_F(FatDamageTest, TheBootSectorsShapeDecidesTheFatType)
{
    Load("fat32.img");
    // 32 MiB of this FAT32: fewer clusters than the cluster-count rule gives FAT32.
    m_bytes[32] = 0x00, m_bytes[33] = 0x00, m_bytes[34] = 0x01, m_bytes[35] = 0x00;
    // Bytes 32 to 35 now give 0x00010000 = 65,536 sectors, 32 MiB at 512 bytes a sector, yet the
    // volume still opens as FAT32.
    ASSERT_EQ(Open(), 0) << m_reader.RefusalReason();
    EXPECT_EQ(m_reader.Layout().type, fsm::fat::FatType::kFat32);
    EXPECT_LT(m_reader.Layout().clusterCount, 65525u);
    EXPECT_EQ(platform::ToUtf8(m_reader.Facts().fileSystemName), "FAT32");
    // A reader built to serve only FAT12 and FAT16 must refuse the same bytes, because the shape,
    // not the small cluster count, makes them FAT32.
    fsm::fat::FatReader fat16Only(fsm::fat::kServesFat12 | fsm::fat::kServesFat16);
    EXPECT_EQ(fat16Only.Open(fsm::MakeBorrowedSource(m_bytes.data(), m_bytes.size())),
              platform::status::kUnrecognizedVolume);

    Load("fat16.img");
    EXPECT_EQ(m_reader.Layout().type, fsm::fat::FatType::kFat16);
    // 160,000 sectors of one sector each: more clusters than FAT16 can number.
    m_bytes[19] = 0, m_bytes[20] = 0;
    // With the 16-bit sector count zeroed, the 32-bit count 0x00027100 = 160,000 sectors applies;
    // at one sector a cluster that is past the 65,524 a 16-bit layout can number.
    m_bytes[32] = 0x00, m_bytes[33] = 0x71, m_bytes[34] = 0x02, m_bytes[35] = 0x00;
    EXPECT_EQ(Open(), platform::status::kUnrecognizedVolume);
    EXPECT_EQ(m_reader.RefusalReason(), "more clusters than a 16-bit FAT layout can number");
}

TEST_F(FatDamageTest, TruncatedImagesGiveAStatus)
{
    Load("fat32.img");
    // A volume cut short after a valid boot sector is corrupt; 300 bytes do not even hold a boot
    // sector, so the volume goes unrecognized.
    EXPECT_EQ(Open(m_bytes.size() - 512), platform::status::kFileCorrupt);
    EXPECT_EQ(Open(m_bytes.size() / 2), platform::status::kFileCorrupt);
    EXPECT_EQ(Open(300), platform::status::kUnrecognizedVolume);
}

TEST_F(FatDamageTest, ChainThatLoopsIsReportedAndEndsItsFile)
{
    Load("fat32.img");
    uint32_t first = FirstFatCluster("/big1.bin");
    // The last entry now points back at the first, so following the chain would circle forever;
    // the file keeps its runs as walked before, each cluster once.
    SetFat32(LastFatCluster("/big1.bin"), first);
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder after = Walk();
    EXPECT_TRUE(after.Damaged("/big1.bin: cluster chain loops back on itself")) << after.damage.size();
    EXPECT_EQ(after.files["/big1.bin"], m_before.files["/big1.bin"]);
    EXPECT_EQ(after.files.size(), m_before.files.size()) << "the walk goes on";
}

TEST_F(FatDamageTest, CrossLinkedChainIsReportedOnTheLaterFile)
{
    Load("fat32.img");
    // big1's chain now runs on into big2's clusters, and the report lands on big2, the file whose
    // chain meets clusters already claimed.
    SetFat32(LastFatCluster("/big1.bin"), FirstFatCluster("/docs/big2.bin"));
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder after = Walk();
    EXPECT_TRUE(after.Damaged("/docs/big2.bin: cluster chain is cross-linked with another file"));
    // Still delivered whole, shared clusters included, so the engine sees the overlap.
    EXPECT_EQ(after.files["/docs/big2.bin"], m_before.files["/docs/big2.bin"]);
    EXPECT_EQ(after.files.size(), m_before.files.size());
    // fsck.fat sees the same damage in the same image.
    std::string patched = fattest::ImageFolder() + "/crosslinked.img";
    fstest::WriteBytes(patched, m_bytes);
    // fsck.fat -n checks without writing; a nonzero exit means it also found the patched image
    // damaged. The copy is removed afterwards.
    fstest::CommandResult fsck = fstest::RunCommand("fsck.fat -n '" + patched + "'");
    EXPECT_NE(fsck.exitCode, 0) << fsck.output;
    std::remove(patched.c_str());
}

TEST_F(FatDamageTest, DirectoryPointingAtAnAncestorDoesNotLoopTheWalk)
{
    Load("fat32.img");
    uint8_t* deep = ShortEntry("DEEP       ");
    ASSERT_NE(deep, nullptr);
    uint32_t root = m_layout.rootCluster;
    // Bytes 20 to 21 hold the high half and 26 to 27 the low half of an entry's first cluster;
    // pointing deep at the root makes it an ancestor of itself.
    deep[20] = static_cast<uint8_t>(root >> 16);
    deep[21] = static_cast<uint8_t>(root >> 24);
    deep[26] = static_cast<uint8_t>(root);
    deep[27] = static_cast<uint8_t>(root >> 8);
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder after = Walk();
    // The walk reports deep and skips its contents, so bottom.txt vanishes while files outside the
    // loop are still delivered.
    EXPECT_TRUE(after.Damaged("/docs/deep: cluster chain is cross-linked"));
    EXPECT_EQ(after.files.count("/docs/deep/er/bottom.txt"), 0u);
    EXPECT_EQ(after.files.count("/big1.bin"), 1u);
}

TEST_F(FatDamageTest, ChainValuesOutsideTheVolumeFreeOrBadEndTheChain)
{
    Load("fat32.img");
    uint32_t first = FirstFatCluster("/big1.bin");
    struct Case {
        uint32_t value;
        const char* report;
    } cases[] = {
        {0x0FFFFFF0, "cluster chain points outside the volume"},
        {1, "cluster chain points outside the volume"},
        {0x0FFFFFF7, "cluster chain runs into a bad cluster"},
    };
    // Each case starts from the unpatched bytes so that damage does not pile up.
    std::vector<uint8_t> pristine = m_bytes;
    for (const Case& c : cases) {
        m_bytes = pristine;
        SetFat32(first, c.value);
        ASSERT_EQ(Open(), 0);
        fstest::WalkRecorder after = Walk();
        EXPECT_TRUE(after.Damaged(std::string("/big1.bin: ") + c.report)) << c.report;
        EXPECT_EQ(after.files["/big1.bin"], (fstest::Runs{{first - 2, 1}})) << c.report;
        EXPECT_EQ(after.files.size(), m_before.files.size());
    }
    m_bytes = pristine;
    // A free entry after the first cluster ends the file with no runs at all, unlike the cases
    // above, where the first cluster is kept.
    SetFat32(first, 0);
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder after = Walk();
    EXPECT_TRUE(after.Damaged("/big1.bin: cluster chain runs into a free cluster"));
    EXPECT_TRUE(after.files["/big1.bin"].empty());
}

TEST_F(FatDamageTest, FileSizeThatDisagreesWithItsChainIsReported)
{
    Load("fat16.img");
    uint8_t* entry = ShortEntry("BOTTOM  TXT");
    ASSERT_NE(entry, nullptr);
    entry[28] = 0;
    // The size field at bytes 28 to 31 now reads 0x4000 = 16,384 bytes; with 512-byte clusters a
    // one-cluster chain holds 512. The runs stay as they were.
    entry[29] = 0x40; // 16 KiB in a one-cluster chain
    ASSERT_EQ(Open(), 0);
    fstest::WalkRecorder after = Walk();
    EXPECT_TRUE(after.Damaged("/docs/deep/er/bottom.txt: cluster chain is shorter than the file size"));
    EXPECT_EQ(after.files["/docs/deep/er/bottom.txt"], m_before.files["/docs/deep/er/bottom.txt"]);
}

} // namespace
