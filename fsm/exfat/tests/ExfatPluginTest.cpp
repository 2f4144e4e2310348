// The exFAT plug-in against independent readers: every file's bytes at our
// extents equal the bytes the FUSE driver wrote, counts and clusters in use
// agree with fsck.exfat and dump.exfat (recorded when the images were made),
// and nothing is written.

#include <gtest/gtest.h>

#include <filesystem>

#include "ExfatImages.h"
#include "ExfatReader.h"
#include "fsm/core/ReaderVolume.h"
#include "fsm/core/Endian.h"
#include "common/ImageFacts.h"
#include "platform/Library.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

namespace fs = std::filesystem;

// The number after `label` (and any blanks) in a tool's output; -1 if none.
int64_t Number(const std::string& text, const std::string& label)
{
    // Finds the first occurrence of the label; the leading blank in " %lld" skips any spaces or
    // newlines before the digits. For example, "Free Clusters: 120" with label "Free Clusters:"
    // gives 120, and a missing label or missing number gives -1.
    std::size_t at = text.find(label);
    long long value = -1;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + label.size(), " %lld", &value) != 1)
        return -1;
    return value;
}

class ExfatPluginTest : public ::testing::TestWithParam<const char*> {
protected:
    // Each test opens drive E or the image itself, so the path and its volume table are set up per
    // parameter. The table file is named after the image, for example table-exfat4k.img.txt.
    void SetUp() override
    {
        m_image = exfattest::ImageFolder() + "/" + GetParam();
        fstest::UseVolumeTable(exfattest::ImageFolder() + "/table-" + GetParam() + ".txt", 'E', "exFAT", m_image);
    }
    std::string m_image;
};

TEST_P(ExfatPluginTest, FilesBitmapAndCountsAgreeWithTheExfatTools)
{
    // Taken before the plug-in touches the image, so that the last check can show the scan wrote
    // nothing.
    uint64_t before = fstest::Digest(m_image);
    fstest::Plugin plugin(exfattest::PluginPath());
    ASSERT_NE(plugin.Get(), nullptr) << plugin.Error();
    EXPECT_EQ(std::u16string(plugin->GetFileSystemName()), u"exFAT");
    ASSERT_EQ(plugin->Open(u"\\\\.\\E:"), 0);
    fstest::RecordingSink sink;
    plugin->EnumerateFiles(&sink, &sink, nullptr);
    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.endCalls, 1);
    EXPECT_EQ(sink.wasInterrupted, 0);
    EXPECT_EQ(sink.filesScanned, static_cast<int64_t>(sink.order.size()));
    // The streamed message is only evaluated when the expectation fails, so front() is only read
    // when there is a report.
    EXPECT_TRUE(sink.reports.empty()) << sink.reports.front();
    EXPECT_TRUE(sink.duplicates.empty());
    EXPECT_EQ(sink.percents.back(), 100);

    std::string dump = exfattest::Recorded(m_image, "dump");
    EXPECT_EQ(sink.totalClusters, Number(dump, "Total Clusters:"));
    // The dump gives free clusters, so the count in use is derived from them: 1000 total and 880
    // free should give 120 in use.
    EXPECT_EQ(sink.clustersInUse, sink.totalClusters - Number(dump, "Free Clusters:"));
    EXPECT_EQ(sink.clusterSize, static_cast<uint32_t>(Number(dump, "Cluster size:")));
    std::string fsck = exfattest::Recorded(m_image, "fsck");
    int64_t directories = 0;
    int64_t files = 0;
    std::vector<uint8_t> image = fstest::ReadBytes(m_image);
    fs::path tree = m_image + ".files";
    // Byte 88 of the boot sector is the cluster heap offset in sectors. For example, 2048 sectors
    // with cluster 3 at 4096 bytes per cluster gives 2048*512 + 3*4096 = 1060864.
    auto heap = [&](int64_t cluster) {
        // Cluster 0 of ours is the first cluster of the heap.
        return static_cast<std::size_t>(fsm::Le32(image.data() + 88)) * 512 +
               static_cast<std::size_t>(cluster) * sink.clusterSize;
    };
    // Byte 108 is the bytes-per-sector shift; 9 means 512-byte sectors, which is what the heap
    // lambda multiplies by.
    ASSERT_EQ(image[108], 9) << "the heap offset above counts 512-byte sectors";
    for (const auto& [path, runs] : sink.files) {
        // Dropping the leading "/" lets the path join under the extracted tree. The root becomes
        // an empty path, which is why "/" is tested on its own.
        fs::path copy = tree / fs::u8path(path.substr(1));
        if (path == "/" || fs::is_directory(copy)) {
            ++directories;
            EXPECT_FALSE(runs.empty()) << path;
            continue;
        }
        ++files;
        ASSERT_TRUE(fs::exists(copy)) << path;
        std::vector<uint8_t> expected = fstest::ReadBytes(copy.string());
        int64_t clusters = 0;
        std::vector<uint8_t> found;
        // Runs are joined in order. A 5000-byte file with 4096-byte clusters must own 2 clusters,
        // and its 8192 bytes are cut to 5000 before comparing.
        for (auto [first, length] : runs) {
            clusters += length;
            auto at = image.begin() + static_cast<long>(heap(first));
            found.insert(found.end(), at, at + length * sink.clusterSize);
        }
        EXPECT_EQ(clusters, static_cast<int64_t>((expected.size() + sink.clusterSize - 1) / sink.clusterSize))
            << path;
        found.resize(std::min(found.size(), expected.size()));
        EXPECT_TRUE(found == expected) << path << ": the bytes at our extents are not the file's";
    }
    // The directory and file counts are taken from the labels fsck.exfat printed when the image
    // was made.
    EXPECT_EQ(directories, Number(fsck, "clean. directories"));
    EXPECT_EQ(files, Number(fsck, ", files"));

    EXPECT_TRUE(sink.files["/empty.txt"].empty());
    EXPECT_EQ(sink.files.count("/ünï cödé.txt"), 1u);
    EXPECT_EQ(sink.files.count("/docs/日本語のファイル名.dat"), 1u);
    EXPECT_EQ(sink.files.count("/docs/deep/er/bottom.txt"), 1u);
    EXPECT_EQ(sink.files.count("/extended.bin"), 1u);
    EXPECT_GT(sink.files["/big1.bin"].size(), 1u);
    EXPECT_GT(sink.files["/frag"].size(), 1u) << "the directory should be fragmented";

    int64_t counted = 0;
    std::vector<uint8_t> chunk(8192);
    // Each call covers 65536 clusters, one bit each, least significant bit first in each byte. The
    // bound reaches one chunk past the end, so bits beyond the last cluster must read as clear.
    for (int64_t first = 0; first < sink.totalClusters + 65536; first += 65536) {
        ASSERT_NE(plugin->ReadBitmap(first, 65536, chunk.data()), 0);
        for (uint32_t i = 0; i < 65536; ++i) {
            if ((chunk[i / 8] >> (i % 8) & 1) != 0) {
                EXPECT_LT(first + i, sink.totalClusters);
                ++counted;
            }
        }
    }
    EXPECT_EQ(counted, sink.clustersInUse);
    // The buffer starts as all ones. Nine bits from three clusters before the end give three real
    // bits and six past the end, so every bit above bit 2, including all of the second byte, must
    // come back cleared.
    uint8_t tail[2] = {0xFF, 0xFF};
    ASSERT_NE(plugin->ReadBitmap(sink.totalClusters - 3, 9, tail), 0);
    EXPECT_EQ(tail[0] & ~0x07, 0) << "bits past the last cluster are clear";
    EXPECT_EQ(tail[1], 0);

    std::string details = platform::ToUtf8(plugin->GetDetails());
    // An rfind at position 0 returning 0 is a starts-with check.
    EXPECT_EQ(details.rfind("Volume: E:\\\nVolume name: VELKEX\nSerial number: 1234ABCD\nType: exFAT\n", 0), 0u)
        << details;
    EXPECT_EQ(details.back(), '\n');
    plugin->Close();
    // Close is called twice so that a repeated Close is exercised before the digest is compared.
    plugin->Close();
    EXPECT_EQ(fstest::Digest(m_image), before) << "a scan changed the image";
}

TEST_P(ExfatPluginTest, StopsWhenTheEngineSaysSo)
{
    fstest::Plugin plugin(exfattest::PluginPath());
    ASSERT_EQ(plugin->Open(u"\\\\.\\E:"), 0);
    fstest::RecordingSink sink;
    // The root is delivered first, so stopping after one file leaves only "/" seen.
    sink.stopAfter = 1;
    plugin->EnumerateFiles(&sink, &sink, nullptr);
    EXPECT_EQ(sink.order, std::vector<std::string>{"/"});
    EXPECT_EQ(sink.filesScanned, 1);
    EXPECT_EQ(sink.wasInterrupted, 1);
}

TEST_P(ExfatPluginTest, VolumeFactsForTheVolumeTable)
{
    fsm::VolumeFacts facts;
    fsm::exfat::ExfatReader reader;
    ASSERT_EQ(fstest::ReadFactsAt(reader, m_image, &facts), 0);
    EXPECT_EQ(facts.fileSystemName, u"exFAT");
    EXPECT_EQ(facts.label, u"VELKEX");
    EXPECT_EQ(facts.serial, 0x1234ABCDu);
    std::string dump = exfattest::Recorded(m_image, "dump");
    // Free bytes must equal the dumped free clusters times the cluster size.
    EXPECT_EQ(fstest::FreeBytes(facts), static_cast<uint64_t>(Number(dump, "Free Clusters:")) * facts.clusterSize);

    // The same facts through the export the volume table calls.
    platform::Library fsm3;
    ASSERT_TRUE(fsm3.Load(platform::ToUtf16(exfattest::PluginPath()))) << fsm3.Error();
    const auto readImageFacts = fsm3.Function<ReadImageFactsFn>("ReadImageFacts");
    ASSERT_NE(readImageFacts, nullptr);
    VelkImageFacts exported{};
    ASSERT_EQ(readImageFacts(m_image.c_str(), &exported), 0);
    EXPECT_EQ(exported.totalBytes, fstest::TotalBytes(facts));
    EXPECT_EQ(exported.freeBytes, fstest::FreeBytes(facts));
    EXPECT_EQ(exported.serial, 0x1234ABCDu);
    EXPECT_EQ(std::u16string(exported.label), u"VELKEX");
}

// A FAT too large to load whole (a terabyte volume's) is read in blocks as the
// chains reach it: the same walk, the same bitmap, the same words.
TEST_P(ExfatPluginTest, FatReadInBlocksGivesTheSameScan)
{
    struct Result {
        fstest::RecordingSink sink;
        std::vector<std::vector<uint8_t>> bitmap;
    };
    // An ASSERT inside this lambda returns only from the lambda, so a failed open leaves that
    // result empty for the comparisons below.
    auto scan = [&](uint64_t wholeFatBytes, Result& result) {
        fsm::ReaderVolume volume(u"exFAT", std::make_unique<fsm::exfat::ExfatReader>(wholeFatBytes));
        ASSERT_EQ(volume.OpenTarget(m_image, u'E'), 0);
        volume.EnumerateFiles(&result.sink, &result.sink, nullptr);
        for (int64_t first = 0; first < result.sink.totalClusters; first += 65536) {
            std::vector<uint8_t> chunk(8192);
            ASSERT_NE(volume.ReadBitmap(first, 65536, chunk.data()), 0);
            result.bitmap.push_back(std::move(chunk));
        }
    };
    Result whole, blocks;
    scan(fsm::exfat::ExfatReader::kWholeFatBytes, whole);
    // A threshold of 0 makes every FAT too large to load whole, forcing the block-by-block path.
    scan(0, blocks);
    ASSERT_FALSE(whole.sink.files.empty());
    EXPECT_EQ(blocks.sink.files, whole.sink.files);
    EXPECT_EQ(blocks.sink.order, whole.sink.order);
    EXPECT_EQ(blocks.sink.reports, whole.sink.reports);
    EXPECT_EQ(blocks.sink.clustersInUse, whole.sink.clustersInUse);
    EXPECT_EQ(blocks.bitmap, whole.bitmap);
}

// The name generator drops the four characters ".img", so the instances are named exfat4k and
// exfat512.
INSTANTIATE_TEST_SUITE_P(Images, ExfatPluginTest, ::testing::ValuesIn(exfattest::kImages),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).size() - 4); });

} // namespace
