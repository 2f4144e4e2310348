// The FAT plug-ins against the real tools: extents from mshowfat, clusters in
// use from fsck.fat (both recorded when the images were made), and nothing
// written.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "FatImages.h"
#include "FatReader.h"
#include "common/ImageFacts.h"
#include "platform/Library.h"
#include "platform/Status.h"

namespace {

using fattest::FatImage;
using fstest::Runs;

// mshowfat of every file and directory, as recorded: "::/path <3-8> <10>", or
// "::/path Root directory or empty file"; FAT cluster 2 is our cluster 0.
std::map<std::string, Runs> ChainsFromMshowfat(const std::string& image)
{
    // Lines not starting with "::" are skipped; a path ending in the empty marker gets an entry
    // with no runs, and any other path is the text between "::" and " <".
    std::map<std::string, Runs> chains;
    std::istringstream lines(fattest::Recorded(image, "mshowfat"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("::", 0) != 0)
            continue;
        const std::string empty = " Root directory or empty file";
        if (line.size() > empty.size() && line.compare(line.size() - empty.size(), empty.size(), empty) == 0) {
            // Drops the leading "::" and the trailing marker, leaving the bare path.
            chains[line.substr(2, line.size() - empty.size() - 2)];
            continue;
        }
        std::size_t at = line.find(" <");
        if (at == std::string::npos)
            continue;
        Runs runs;
        for (std::size_t open = line.find('<', at); open != std::string::npos; open = line.find('<', open + 1)) {
            long long first = 0;
            long long last = 0;
            // "<3-8>" gives two fields and the run {1, 6}; "<10>" gives one field, so last = first
            // and the run is {8, 1}.
            int fields = std::sscanf(line.c_str() + open, "<%lld-%lld>", &first, &last);
            if (fields < 1)
                continue;
            if (fields == 1)
                last = first;
            runs.emplace_back(first - 2, last - first + 1);
        }
        chains[line.substr(2, at - 2)] = runs;
    }
    return chains;
}

// Reads the count before the slash in fsck's summary; -1 when the summary is absent, so a missing
// recording fails the comparison instead of matching zero.
int64_t ClustersInUseFromFsck(const std::string& image)
{
    const std::string output = fattest::Recorded(image, "fsck");
    // "... 5 files, 20/80628 clusters"
    std::size_t at = output.find(" files, ");
    long long used = -1;
    if (at == std::string::npos || std::sscanf(output.c_str() + at, " files, %lld/", &used) != 1)
        return -1;
    return used;
}

class FatPluginTest : public ::testing::TestWithParam<FatImage> {
protected:
    void SetUp() override
    {
        // The volume table maps drive F to this image under the image's file system name, so the
        // plug-in opens "\\.\F:" as that image.
        m_image = fattest::ImageFolder() + "/" + GetParam().file;
        fstest::UseVolumeTable(fattest::ImageFolder() + "/table-" + GetParam().file + ".txt", 'F',
                               GetParam().fileSystemName, m_image);
    }
    std::string m_image;
};

TEST_P(FatPluginTest, ExtentsAndClustersInUseAgreeWithTheFatTools)
{
    // A digest taken before the scan, compared at the end to prove that nothing was written.
    uint64_t before = fstest::Digest(m_image);
    fstest::Plugin plugin(fattest::PluginPath(GetParam().plugin));
    ASSERT_NE(plugin.Get(), nullptr) << plugin.Error();
    EXPECT_EQ(std::u16string(plugin->GetFileSystemName()), platform::ToUtf16(GetParam().fileSystemName));
    ASSERT_EQ(plugin->Open(u"\\\\.\\F:"), 0);
    fstest::RecordingSink sink;
    plugin->EnumerateFiles(&sink, &sink, nullptr);

    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.endCalls, 1);
    EXPECT_EQ(sink.wasInterrupted, 0);
    EXPECT_EQ(sink.filesScanned, static_cast<int64_t>(sink.order.size()));
    EXPECT_EQ(sink.clusterSize, 512u);
    EXPECT_TRUE(sink.reports.empty()) << sink.reports.front();
    EXPECT_TRUE(sink.duplicates.empty());
    // fsck.fat's count of used clusters must equal what the walk reported in use.
    EXPECT_EQ(sink.clustersInUse, ClustersInUseFromFsck(m_image));

    // Every file and directory mdir listed, and nothing else; the root is
    // not among them.
    std::map<std::string, Runs> oracle = ChainsFromMshowfat(m_image);
    // A recording of fewer than about 200 entries would pass trivially, so the test refuses it.
    ASSERT_GT(oracle.size(), 200u);
    std::vector<std::string> paths;
    for (const auto& [path, runs] : sink.files) {
        // The root is left out here because mshowfat does not list it; whether the walk delivers
        // it is checked separately below.
        if (path != "/")
            paths.push_back(path);
    }
    for (const auto& [path, runs] : oracle)
        EXPECT_EQ(sink.files.count(path), 1u) << path << " is missing from the walk";
    for (const std::string& path : paths) {
        ASSERT_EQ(oracle.count(path), 1u) << path << " is not on the volume";
        Runs expected = oracle[path];
        // mshowfat gives chains run by run; we merge runs that continue on disk.
        Runs merged;
        // Adjacent runs merge when one ends where the next begins: {1, 6} and {7, 2} become {1,
        // 8}, matching how the walk reports them.
        for (auto run : expected) {
            if (!merged.empty() && merged.back().first + merged.back().second == run.first)
                merged.back().second += run.second;
            else
                merged.push_back(run);
        }
        EXPECT_EQ(sink.files[path], merged) << path;
    }

    // What the images were made to hold.
    EXPECT_EQ(sink.files.count("/empty.txt"), 1u);
    EXPECT_TRUE(sink.files["/empty.txt"].empty());
    EXPECT_EQ(sink.files.count("/ünï cödé.txt"), 1u);
    EXPECT_EQ(sink.files.count("/docs/日本語のファイル名.dat"), 1u);
    EXPECT_EQ(sink.files.count("/docs/deep/er/bottom.txt"), 1u);
    EXPECT_GT(sink.files["/big1.bin"].size(), 1u);
    EXPECT_GT(sink.files["/frag"].size(), 1u) << "the directory should be fragmented";
    EXPECT_GT(sink.order.size(), 200u);
    // The walk delivers the root only for the FAT32 image.
    EXPECT_EQ(sink.files.count("/") != 0, std::string(GetParam().file) == "fat32.img");
    for (std::size_t i = 1; i < sink.percents.size(); ++i)
        EXPECT_LE(sink.percents[i - 1], sink.percents[i]);
    EXPECT_EQ(sink.percents.back(), 100);

    // The bitmap holds exactly the clusters in use, and nothing past the end.
    int64_t counted = 0;
    // 8,192 bytes hold 65,536 bits, and the extra byte, preset to 0xAA, must come back unchanged
    // to show that ReadBitmap stayed inside the chunk.
    std::vector<uint8_t> chunk(8192 + 1, 0xAA);
    // The loop runs one chunk past the last cluster, so bits beyond the volume are read and must
    // be clear.
    for (int64_t first = 0; first < sink.totalClusters + 65536; first += 65536) {
        std::fill(chunk.begin(), chunk.end(), 0xAA);
        ASSERT_NE(plugin->ReadBitmap(first, 65536, chunk.data()), 0);
        EXPECT_EQ(chunk[8192], 0xAA) << "wrote past the chunk";
        for (uint32_t i = 0; i < 65536; ++i) {
            // Bit i lives in byte i / 8 at bit i % 8, low bit first.
            if ((chunk[i / 8] >> (i % 8) & 1) != 0) {
                EXPECT_LT(first + i, sink.totalClusters);
                ++counted;
            }
        }
    }
    EXPECT_EQ(counted, sink.clustersInUse);
    for (const auto& [path, runs] : sink.files) {
        for (auto [first, length] : runs) {
            // A one-cluster read must set only bit 0 of the zeroed byte, for the first cluster of
            // every run.
            uint8_t bits[1] = {0};
            ASSERT_NE(plugin->ReadBitmap(first, 1, bits), 0);
            EXPECT_EQ(bits[0], 1) << path << " cluster " << first;
        }
    }
    // A count of 65,537 and a negative first cluster are both refused with 0.
    EXPECT_EQ(plugin->ReadBitmap(0, 65537, chunk.data()), 0);
    EXPECT_EQ(plugin->ReadBitmap(-1, 8, chunk.data()), 0);

    const char16_t* details = plugin->GetDetails();
    ASSERT_NE(details, nullptr);
    std::string text = platform::ToUtf8(details);
    // The details text starts with the drive and the label, holds the serial in hex and the
    // cluster size, and ends with a newline.
    EXPECT_EQ(text.rfind("Volume: F:\\\nVolume name: VELK", 0), 0u) << text;
    EXPECT_NE(text.find("Serial number: 1234ABCD\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Cluster size: 512 bytes\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');

    plugin->Close();
    // A second Close must be harmless; once closed, details and bitmap reads must fail.
    plugin->Close();
    EXPECT_EQ(plugin->GetDetails(), nullptr);
    EXPECT_EQ(plugin->ReadBitmap(0, 8, chunk.data()), 0);
    EXPECT_EQ(fstest::Digest(m_image), before) << "a scan changed the image";
}

TEST_P(FatPluginTest, StopsWhenTheEngineSaysSoAndEndsTheWalkInterrupted)
{
    fstest::Plugin plugin(fattest::PluginPath(GetParam().plugin));
    ASSERT_EQ(plugin->Open(u"\\\\.\\F:"), 0);
    fstest::RecordingSink sink;
    // The sink stops the walk after three files; exactly three are delivered and counted, the walk
    // ends interrupted, and End is still called once.
    sink.stopAfter = 3;
    plugin->EnumerateFiles(&sink, &sink, nullptr);
    EXPECT_EQ(sink.order.size(), 3u);
    EXPECT_EQ(sink.filesScanned, 3);
    EXPECT_EQ(sink.wasInterrupted, 1);
    EXPECT_EQ(sink.endCalls, 1);
}

TEST_P(FatPluginTest, VolumeFactsForTheVolumeTableAgreeWithMinfo)
{
    fsm::VolumeFacts facts;
    fsm::fat::FatReader reader;
    ASSERT_EQ(fstest::ReadFactsAt(reader, m_image, &facts), 0);
    EXPECT_EQ(platform::ToUtf8(facts.fileSystemName), GetParam().fileSystemName);
    EXPECT_EQ(facts.serial, 0x1234ABCDu);
    EXPECT_EQ(platform::ToUtf8(facts.label).rfind("VELK", 0), 0u);
    // Free bytes must equal the clusters fsck.fat did not count as used times the cluster size.
    EXPECT_EQ(fstest::FreeBytes(facts),
              static_cast<uint64_t>(facts.totalClusters - ClustersInUseFromFsck(m_image)) * facts.clusterSize);
    const std::string minfo = fattest::Recorded(m_image, "minfo");
    EXPECT_NE(minfo.find("serial number: 1234ABCD"), std::string::npos) << minfo;
    EXPECT_NE(fstest::ReadFactsAt(reader, m_image + ".missing", &facts), 0);

    // The same facts through the export the volume table calls.
    platform::Library fsm4;
    ASSERT_TRUE(fsm4.Load(platform::ToUtf16(fattest::PluginPath("fsm4.so")))) << fsm4.Error();
    // The fsm4 export must give the same totals, serial and label as the reader, kFileNotFound for
    // a missing image and kInvalidParameter for a null path.
    const auto readImageFacts = fsm4.Function<ReadImageFactsFn>("ReadImageFacts");
    ASSERT_NE(readImageFacts, nullptr);
    VelkImageFacts exported{};
    ASSERT_EQ(readImageFacts(m_image.c_str(), &exported), 0);
    EXPECT_EQ(exported.totalBytes, fstest::TotalBytes(facts));
    EXPECT_EQ(exported.freeBytes, fstest::FreeBytes(facts));
    EXPECT_EQ(exported.serial, 0x1234ABCDu);
    EXPECT_EQ(std::u16string(exported.label), facts.label);
    EXPECT_EQ(readImageFacts((m_image + ".missing").c_str(), &exported), platform::status::kFileNotFound);
    EXPECT_EQ(readImageFacts(nullptr, &exported), platform::status::kInvalidParameter);
}

// Test names come from the first five characters of the image file: fat12, fat16 and fat32.
INSTANTIATE_TEST_SUITE_P(Images, FatPluginTest, ::testing::ValuesIn(fattest::kImages),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 5); });

// fsm1 serves FAT32 only and fsm2 FAT12/16 only; fsm4 reads every type.
TEST(FatPlugins, EachServesItsOwnFatTypes)
{
    struct Case {
        const char* plugin;
        const char* image;
        int status;
    } cases[] = {
        {"fsm1.so", "fat32.img", 0},  {"fsm1.so", "fat16.img", 1005}, {"fsm1.so", "fat12.img", 1005},
        {"fsm2.so", "fat32.img", 1005}, {"fsm2.so", "fat16.img", 0},  {"fsm2.so", "fat12.img", 0},
        {"fsm4.so", "fat32.img", 0},  {"fsm4.so", "fat16.img", 0},    {"fsm4.so", "fat12.img", 0},
    };
    // One table file serves all cases; each case maps drive G to its own image before the plug-in
    // opens it.
    std::string table = fattest::ImageFolder() + "/table-types.txt";
    for (const Case& c : cases) {
        fstest::UseVolumeTable(table, 'G', "FAT", fattest::ImageFolder() + "/" + c.image);
        fstest::Plugin plugin(fattest::PluginPath(c.plugin));
        ASSERT_NE(plugin.Get(), nullptr) << plugin.Error();
        EXPECT_EQ(plugin->Open(u"\\\\.\\G:"), c.status) << c.plugin << " " << c.image;
    }
    fstest::Plugin fsm4(fattest::PluginPath("fsm4.so"));
    EXPECT_EQ(std::u16string(fsm4->GetFileSystemName()), u"FAT");
}

// A FAT32 of 64,496 clusters as mkfs.fat -F 32 makes it on 32 MiB (fewer than
// the 65,525 of the cluster-count rule; mtools writes none, so its files came
// in through fusefat): fsm1 serves it, fsm2 leaves it, and the walk counts
// what fsck.fat counted.
TEST(FatPlugins, SmallFat32FilledThroughFusefat)
{
    const std::string image = fattest::ImageFolder() + "/small32.img";
    const std::string fsck = fattest::Recorded(image, "fsck");
    // The recorded fsck output must show 64,496 data clusters, so the test runs on the small FAT32
    // it describes.
    EXPECT_NE(fsck.find("64496 data clusters"), std::string::npos) << fsck;
    const std::string table = fattest::ImageFolder() + "/table-small32.txt";
    fstest::UseVolumeTable(table, 'S', "FAT32", image);
    fstest::Plugin fsm2(fattest::PluginPath("fsm2.so"));
    EXPECT_EQ(fsm2->Open(u"\\\\.\\S:"), platform::status::kUnrecognizedVolume);
    fstest::Plugin fsm1(fattest::PluginPath("fsm1.so"));
    ASSERT_EQ(fsm1->Open(u"\\\\.\\S:"), 0);
    fstest::RecordingSink sink;
    fsm1->EnumerateFiles(&sink, &sink, nullptr);
    EXPECT_TRUE(sink.reports.empty()) << sink.reports.front();
    EXPECT_GT(sink.clustersInUse, 500);
    EXPECT_EQ(sink.clustersInUse, ClustersInUseFromFsck(image));
    EXPECT_EQ(sink.files.count("/docs/deep/late.bin"), 1u);
    EXPECT_EQ(sink.files.count("/docs/f39.txt"), 1u);
    // The walk finds f39.txt and no f40.txt.
    EXPECT_EQ(sink.files.count("/docs/f40.txt"), 0u);
    fsm1->Close();
}

TEST(FatPlugins, OpenFailuresAreWin32Statuses)
{
    std::string table = fattest::ImageFolder() + "/table-open.txt";
    fstest::Plugin plugin(fattest::PluginPath("fsm1.so"));
    fstest::RecordingSink sink;
    // Enumeration before any Open must fail without calling Begin, and Close on a plug-in with
    // nothing open must be harmless.
    EXPECT_NE(plugin->EnumerateFiles(&sink, &sink, nullptr), 0) << "nothing is open yet";
    EXPECT_EQ(sink.beginCalls, 0);
    plugin->Close();

    fstest::UseVolumeTable(table, 'H', "FAT32", fattest::ImageFolder() + "/no-such.img");
    EXPECT_EQ(plugin->Open(u"\\\\.\\H:"), platform::status::kFileNotFound);
    // Q is not in the table, so the drive is invalid; a path not of the "\\.\X:" form, and a null
    // one, are invalid parameters.
    EXPECT_EQ(plugin->Open(u"\\\\.\\Q:"), platform::status::kInvalidDrive);
    EXPECT_EQ(plugin->Open(u"C:\\"), platform::status::kInvalidParameter);
    EXPECT_EQ(plugin->Open(nullptr), platform::status::kInvalidParameter);
    fstest::UseVolumeTable(table, 'H', "FAT32", fattest::ImageFolder());
    EXPECT_EQ(plugin->Open(u"\\\\.\\H:"), platform::status::kUnrecognizedVolume) << "a folder is no volume";
}

} // namespace
