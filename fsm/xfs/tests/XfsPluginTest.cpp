// The XFS plug-in against the kernel and xfsprogs: every file's extents equal
// what xfs_bmap read through the kernel, the bytes at them are the file's,
// the blocks in use are what xfs_db's free-space summary leaves, and nothing
// is written. The committed images carry what those tools said when they were
// made; only the image of 100,000 files is made here, through a loop mount.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "XfsImages.h"
#include "XfsReader.h"
#include "common/ImageFacts.h"
#include "fsm/core/ReaderVolume.h"
#include "platform/Library.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

namespace fs = std::filesystem;
using xfstest::Number;

struct XfsTool {
    int64_t blocks;
    int64_t freeBlocks;
    uint32_t blockSize;
};

// The superblock's size and block size, and freesp's free blocks, as xfs_db said.
XfsTool XfsDbOf(const std::string& image)
{
    const std::string said = xfstest::Recorded(image, "xfsdb");
    return {Number(said, "dblocks ="), Number(said, "total free blocks"), static_cast<uint32_t>(Number(said, "blocksize ="))};
}

// Paths of the kinds in `kinds` ("f", "l", "d") that the image's listing names.
std::set<std::string> Listed(const std::string& image, const std::string& kinds)
{
    std::set<std::string> paths;
    std::ifstream in(image + ".list");
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 2 && kinds.find(line[0]) != std::string::npos)
            paths.insert("/" + line.substr(2));
    }
    return paths;
}

// Every path of the walk against xfs_bmap: equal extents, nothing missing or extra.
void ExpectExtentsOfXfsBmap(const fstest::RecordingSink& sink, const std::string& image, uint32_t blockSize)
{
    const std::map<std::string, xfstest::Runs> bmap = xfstest::ReadBmap(image + ".bmap", blockSize);
    ASSERT_FALSE(bmap.empty());
    for (const auto& [path, runs] : bmap) {
        const auto ours = sink.files.find(path);
        if (runs.empty() && Listed(image, "d").count(path) != 0) {
            EXPECT_EQ(ours, sink.files.end()) << path << ": a directory without blocks is not a file";
            continue;
        }
        ASSERT_NE(ours, sink.files.end()) << path;
        EXPECT_EQ(ours->second, runs) << path;
    }
    for (const std::string& path : Listed(image, "l"))
        EXPECT_EQ(sink.files.count(path), 1u) << path;
    // Nothing but the files and directories the kernel shows (the root's blocks too).
    const std::set<std::string> links = Listed(image, "l");
    const std::set<std::string> files = Listed(image, "f");
    for (const auto& [path, runs] : sink.files) {
        if (path != "/" && bmap.count(path) == 0 && links.count(path) == 0 && files.count(path) == 0)
            ADD_FAILURE() << path << " is not on the volume";
    }
    for (const std::string& path : files)
        EXPECT_EQ(sink.files.count(path), 1u) << path;
}

class XfsImages : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        m_image = xfstest::ImageFolder() + "/" + GetParam();
        ASSERT_TRUE(fs::exists(m_image)) << m_image << ": the fixture xfs_images unpacks it";
        fstest::UseVolumeTable(xfstest::ImageFolder() + "/table-" + GetParam() + ".txt", 'X', "XFS", m_image);
    }
    std::string m_image;
};

TEST_P(XfsImages, ExtentsBlocksAndBytesAgreeWithTheKernelAndXfsDb)
{
    const uint64_t before = fstest::Digest(m_image);
    const XfsTool tool = XfsDbOf(m_image);
    fstest::Plugin plugin(xfstest::PluginPath());
    ASSERT_NE(plugin.Get(), nullptr) << plugin.Error();
    EXPECT_EQ(std::u16string(plugin->GetFileSystemName()), u"XFS");
    ASSERT_EQ(plugin->Open(u"\\\\.\\X:"), 0);
    fstest::RecordingSink sink;
    EXPECT_EQ(plugin->EnumerateFiles(&sink, &sink, nullptr), 0) << testing::PrintToString(sink.reports);
    EXPECT_EQ(sink.wasInterrupted, 0);
    EXPECT_TRUE(sink.duplicates.empty());
    EXPECT_EQ(sink.clusterSize, tool.blockSize);
    EXPECT_EQ(sink.totalClusters, tool.blocks);
    EXPECT_EQ(sink.clustersInUse, tool.blocks - tool.freeBlocks) << "blocks in use, by xfs_db freesp";

    // The reflinked copy shares blocks with its original, and the log says so.
    const bool reflink = std::string(GetParam()) == "xfs4k.img";
    if (reflink) {
        ASSERT_EQ(sink.reports.size(), 1u) << testing::PrintToString(sink.reports);
        EXPECT_NE(sink.reports[0].find("reflink"), std::string::npos) << sink.reports[0];
    } else {
        EXPECT_TRUE(sink.reports.empty()) << testing::PrintToString(sink.reports);
    }
    ExpectExtentsOfXfsBmap(sink, m_image, tool.blockSize);

    EXPECT_GT(sink.files["/frag/a"].size(), 50u) << "written in turns: hundreds of extents, a B+tree fork";
    EXPECT_GT(sink.files["/wide"].size(), 0u) << "600 entries need a directory of several blocks";
    EXPECT_TRUE(sink.files["/empty.txt"].empty());
    EXPECT_EQ(sink.files.count("/docs/日本語のファイル名.dat"), 1u);
    EXPECT_EQ(sink.files.count("/ünï cödé.txt"), 1u);
    EXPECT_EQ(sink.files.count("/long-link"), 1u);
    if (reflink) {
        EXPECT_NE(sink.files["/frag/a-copy"], sink.files["/frag/a"]) << "a block of the copy was rewritten";
    }

    // The bytes at our extents are the file's, where the file has no holes.
    const std::vector<uint8_t> image = fstest::ReadBytes(m_image);
    std::size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_image + ".files")) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        const std::string path = "/" + fs::relative(entry.path(), m_image + ".files").string();
        const std::vector<uint8_t> expected = fstest::ReadBytes(entry.path().string());
        std::vector<uint8_t> found;
        for (auto [first, length] : sink.files[path])
            found.insert(found.end(), image.begin() + first * tool.blockSize,
                         image.begin() + (first + length) * tool.blockSize);
        if (found.size() < expected.size() || found.size() >= expected.size() + tool.blockSize)
            continue; // sparse
        found.resize(expected.size());
        EXPECT_TRUE(found == expected) << path << ": the bytes at our extents are not the file's";
        ++checked;
    }
    EXPECT_GT(checked, 600u);

    // The bitmap holds exactly the blocks in use, and nothing past the volume.
    int64_t counted = 0;
    std::vector<uint8_t> chunk(8192);
    for (int64_t first = 0; first < sink.totalClusters; first += 65536) {
        ASSERT_NE(plugin->ReadBitmap(first, 65536, chunk.data()), 0);
        for (uint32_t i = 0; i < 65536; ++i)
            counted += (chunk[i / 8] >> (i % 8)) & 1;
    }
    EXPECT_EQ(counted, sink.clustersInUse);
    for (const auto& [path, runs] : sink.files) {
        for (auto [first, length] : runs) {
            uint8_t bit = 0;
            ASSERT_NE(plugin->ReadBitmap(first, 1, &bit), 0);
            EXPECT_EQ(bit, 1) << path << " block " << first << " is in use";
        }
    }
    uint8_t tail[2] = {0xFF, 0xFF};
    ASSERT_NE(plugin->ReadBitmap(sink.totalClusters - 3, 9, tail), 0);
    EXPECT_EQ(tail[0] & ~0x07, 0) << "bits past the last block are clear";
    EXPECT_EQ(tail[1], 0);

    const std::string details = platform::ToUtf8(plugin->GetDetails());
    EXPECT_EQ(details.rfind("Volume: X:\\\nVolume name: VELKXFS\nSerial number: 1234ABCD\nType: XFS\n", 0), 0u)
        << details;
    plugin->Close();
    EXPECT_EQ(fstest::Digest(m_image), before) << "a scan changed the image";
}

TEST_P(XfsImages, VolumeFactsForTheVolumeTable)
{
    const XfsTool tool = XfsDbOf(m_image);
    fsm::VolumeFacts facts;
    fsm::xfs::XfsReader reader;
    ASSERT_EQ(fstest::ReadFactsAt(reader, m_image, &facts), 0);
    EXPECT_EQ(facts.fileSystemName, u"XFS");
    EXPECT_EQ(facts.label, u"VELKXFS");
    EXPECT_EQ(facts.serial, 0x1234ABCDu);
    EXPECT_EQ(fstest::FreeBytes(facts), static_cast<uint64_t>(tool.freeBlocks) * tool.blockSize);

    platform::Library fsm6;
    ASSERT_TRUE(fsm6.Load(platform::ToUtf16(xfstest::PluginPath()))) << fsm6.Error();
    const auto readImageFacts = fsm6.Function<ReadImageFactsFn>("ReadImageFacts");
    ASSERT_NE(readImageFacts, nullptr);
    VelkImageFacts exported{};
    ASSERT_EQ(readImageFacts(m_image.c_str(), &exported), 0);
    EXPECT_EQ(exported.totalBytes, fstest::TotalBytes(facts));
    EXPECT_EQ(exported.freeBytes, fstest::FreeBytes(facts));
    EXPECT_EQ(std::u16string(exported.label), u"VELKXFS");
}

// What a user runs: the image is probed as XFS and measured through fsm6.
TEST_P(XfsImages, VelkScanImageMeasuresIt)
{
    const fstest::CommandResult scan =
        fstest::RunCommand(std::string(VELK_BIN_DIR) + "/velk scan --json --image '" + m_image + "'", false);
    EXPECT_EQ(scan.exitCode, 0) << scan.output;
    EXPECT_NE(scan.output.find("\"files_scanned\""), std::string::npos) << scan.output;
}

INSTANTIATE_TEST_SUITE_P(Images, XfsImages, ::testing::ValuesIn(xfstest::kImages),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).size() - 4); });

// 100,000 files (folders copied by cp, which reflinks): every extent equals
// xfs_bmap's, the blocks in use xfs_db's.
TEST(XfsManyFilesNeedsRoot, HundredThousandFilesAgreeWithXfsBmap)
{
    if (!xfstest::MakeManyFiles().empty())
        GTEST_SKIP() << xfstest::MakeManyFiles();
    const std::string image = xfstest::ManyFilesImage();
    const XfsTool tool = XfsDbOf(image);
    fsm::ReaderVolume volume(u"XFS", std::make_unique<fsm::xfs::XfsReader>());
    ASSERT_EQ(volume.OpenTarget(image, u'X'), 0);
    fstest::RecordingSink sink;
    EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), 0) << testing::PrintToString(sink.reports);
    // cp copies by reflink where it can: the copies' shared blocks are said, nothing else.
    for (const std::string& report : sink.reports)
        EXPECT_NE(report.find("reflink"), std::string::npos) << report;
    EXPECT_EQ(sink.clustersInUse, tool.blocks - tool.freeBlocks);
    EXPECT_EQ(Listed(image, "f").size(), 100000u);
    ExpectExtentsOfXfsBmap(sink, image, tool.blockSize);
    volume.Close();
}

} // namespace
