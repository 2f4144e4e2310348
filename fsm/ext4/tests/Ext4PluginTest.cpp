// fsm5 against the peer tools: debugfs and filefrag for extents, dumpe2fs for
// the bitmap and the counts, on the committed images the real tools made,
// with what those tools said of them when they were made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <sstream>
#include <fstream>
#include <iterator>

#include "../Ext4Reader.h"
#include "common/ImageFacts.h"
#include "fsm/core/FaultySource.h"
#include "fsm/core/ReaderVolume.h"
#include "fsm/core/tests/PluginHarness.h"
#include "platform/Status.h"

using namespace fsmtest;

namespace {

const std::string kImages = VELK_EXT4_IMAGES;
const std::string kPlugin = VELK_FSM5_PATH;

std::string Image(const std::string& name) { return kImages + "/" + name + ".img"; }

// What a peer tool said of image `name` when the image was made (<name>.<tool>).
std::string Recorded(const std::string& name, const std::string& tool)
{
    std::ifstream in(kImages + "/" + name + "." + tool);
    EXPECT_TRUE(in) << "no " << tool << " output recorded for " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drive letters the volume table file gives the images; E first.
const std::vector<std::string> kLettered = {"basic", "small1k", "blockmap", "inline", "frag", "bigalloc", "plain", "dirloop",
                                            "crosslink", "badextent", "badrecord", "zerosuper", "zerogroups",
                                            "truncated", "garbage", "longnames", "ext2", "ext3"};

char LetterOf(const std::string& name)
{
    for (std::size_t i = 0; i < kLettered.size(); ++i)
        if (kLettered[i] == name)
            return static_cast<char>('E' + i);
    return '?';
}

std::u16string DevicePath(const std::string& name)
{
    std::u16string path = u"\\\\.\\X:";
    path[4] = static_cast<char16_t>(LetterOf(name));
    return path;
}

class Ext4Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Bytes that are no volume; random, so made here rather than committed.
        std::mt19937 random(5);
        std::vector<uint8_t> garbage(1 << 20);
        for (auto& b : garbage)
            b = static_cast<uint8_t>(random());
        WriteBytes(Image("garbage"), garbage);
        std::vector<std::pair<char, std::string>> drives;
        for (const auto& name : kLettered)
            drives.emplace_back(LetterOf(name), Image(name));
        static std::string table = WriteVolumeTable(kImages + "/volumes.tsv", drives, "ext4");
        ::setenv("VELKLEVEL2_VOLUME_TABLE", table.c_str(), 1);
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Ext4Environment);

struct Scan {
    int openStatus = -1;
    RecordingSink sink;
    RecordingLog log;
};

std::unique_ptr<Scan> ScanImage(Plugin& plugin, const std::string& name)
{
    auto scan = std::make_unique<Scan>();
    scan->openStatus = plugin.Get()->Open(DevicePath(name).c_str());
    if (scan->openStatus == 0)
        plugin.Get()->EnumerateFiles(&scan->sink, &scan->log, nullptr);
    return scan;
}

// debugfs "stat" of each path of <name>.files, in that order, as recorded: the
// data extents (or mapped blocks with their indirect blocks) in logical order,
// leaving out the extent tree's blocks.
std::map<std::string, std::vector<Span>> DebugfsExtents(const std::string& name, const std::vector<std::string>& paths,
                                                        bool indirectOnly = false)
{
    std::istringstream output(Recorded(name, "debugfs"));
    std::map<std::string, std::vector<Span>> result;
    std::string current;
    std::size_t next = 0;
    bool inList = false;
    for (std::string line; std::getline(output, line);) {
        if (line.rfind("debugfs: ", 0) == 0) {
            current = next < paths.size() ? paths[next++] : std::string();
            result[current];
            inList = false;
            continue;
        }
        if (line == "EXTENTS:" || line == "BLOCKS:") {
            inList = true;
            continue;
        }
        if (!inList || line.empty() || line.rfind("TOTAL", 0) == 0) {
            inList = false;
            continue;
        }
        std::istringstream entries(line);
        for (std::string entry; std::getline(entries, entry, ',');) {
            const auto open = entry.find('(');
            const auto colon = entry.find("):");
            if (open == std::string::npos || colon == std::string::npos)
                continue;
            // A block map's indirect blocks belong to the file, in the order
            // listed; an extent tree's blocks (ETB0, ...) do not.
            if (entry.compare(open, 4, "(ETB") == 0)
                continue;
            if (indirectOnly && std::isdigit(static_cast<unsigned char>(entry[open + 1])))
                continue;
            const std::string physical = entry.substr(colon + 2);
            const int64_t lo = std::stoll(physical);
            const auto dash = physical.find('-');
            const int64_t hi = dash == std::string::npos ? lo : std::stoll(physical.substr(dash + 1));
            AddSpan(result[current], lo, hi - lo + 1);
        }
    }
    return result;
}

struct Dumpe2fs {
    int64_t blockCount = 0;
    int64_t freeBlocks = 0;
    int64_t firstBlock = 0;
    int64_t blockSize = 0;
    int64_t clusterSize = 0;
    std::vector<Span> freeRanges;
};

Dumpe2fs ReadDumpe2fs(const std::string& name)
{
    Dumpe2fs d;
    std::istringstream output(Recorded(name, "dumpe2fs"));
    for (std::string line; std::getline(output, line);) {
        auto value = [&](const char* key) { return std::stoll(line.substr(std::strlen(key))); };
        if (line.rfind("Block count:", 0) == 0)
            d.blockCount = value("Block count:");
        else if (line.rfind("Free blocks:", 0) == 0)
            d.freeBlocks = value("Free blocks:");
        else if (line.rfind("Block size:", 0) == 0)
            d.blockSize = value("Block size:");
        else if (line.rfind("Cluster size:", 0) == 0)
            d.clusterSize = value("Cluster size:");
        else if (line.rfind("First block:", 0) == 0)
            d.firstBlock = value("First block:");
        else if (line.rfind("  Free blocks: ", 0) == 0) {
            std::istringstream ranges(line.substr(15));
            for (std::string range; std::getline(ranges, range, ',');) {
                if (range.find_first_of("0123456789") == std::string::npos)
                    continue;
                int64_t lo = std::stoll(range);
                auto dash = range.find('-');
                int64_t hi = dash == std::string::npos ? lo : std::stoll(range.substr(dash + 1));
                d.freeRanges.push_back({lo, hi - lo + 1});
            }
        }
    }
    // With bigalloc, dumpe2fs prints each free range's end as the first block
    // of its last cluster; the whole cluster is free.
    if (d.clusterSize > d.blockSize && d.blockSize > 0) {
        const int64_t ratio = d.clusterSize / d.blockSize;
        for (auto& r : d.freeRanges) {
            const int64_t last = (r.first + r.length - 1) / ratio * ratio + ratio - 1;
            r.length = std::min(last, d.blockCount - 1) - r.first + 1;
        }
    }
    return d;
}

void ExpectBitmapMatches(IVolume* volume, const Dumpe2fs& d)
{
    std::vector<uint8_t> expected(static_cast<std::size_t>(d.blockCount + 65536) / 8 + 1, 0);
    auto set = [&](int64_t b) { expected[static_cast<std::size_t>(b / 8)] |= static_cast<uint8_t>(1u << (b % 8)); };
    auto clear = [&](int64_t b) { expected[static_cast<std::size_t>(b / 8)] &= static_cast<uint8_t>(~(1u << (b % 8))); };
    for (int64_t b = 0; b < d.blockCount; ++b)
        set(b);
    for (const auto& r : d.freeRanges)
        for (int64_t b = r.first; b < r.first + r.length; ++b)
            clear(b);
    // Chunks that start mid-byte, a short last chunk and one past the end.
    std::vector<uint8_t> chunk(8192);
    for (int64_t first = 0; first < d.blockCount + 100; first += 65536 - 3) {
        std::fill(chunk.begin(), chunk.end(), 0xFF);
        const uint32_t count = 65536 - 3;
        ASSERT_NE(volume->ReadBitmap(first, count, chunk.data()), 0) << "chunk at " << first;
        for (uint32_t i = 0; i < count; ++i) {
            const int64_t b = first + i;
            const bool want = (expected[static_cast<std::size_t>(b / 8)] >> (b % 8)) & 1;
            const bool got = (chunk[i / 8] >> (i % 8)) & 1;
            ASSERT_EQ(got, want) << "block " << b;
        }
    }
    EXPECT_EQ(volume->ReadBitmap(0, 65537, chunk.data()), 0) << "a chunk over 65,536 clusters is refused";
}

// A mounted volume being written: a block bitmap block can fail its checksum
// while the kernel rewrites it. It is read again; when it never reads
// consistently the scan says so and the bitmap of that part is not given.
TEST(Ext4Reader, BitmapThatFailsItsChecksumIsReadAgainOrReported)
{
    // 1 KiB blocks, 80 MiB: ten block groups, so the second bitmap chunk
    // (from block 65536) lies in groups 8 and 9 alone.
    const std::string image = Image("live");
    const std::string dump = Recorded("live", "dumpe2fs");
    const std::size_t at = dump.find("Block bitmap at ");
    ASSERT_NE(at, std::string::npos) << dump;
    const uint64_t bitmapBlock = std::stoull(dump.substr(at + 16));

    auto scan = [&](uint64_t garbledReads, RecordingSink& sink, RecordingLog& log, std::vector<int>& chunks) {
        std::unique_ptr<fsm::ByteSource> file;
        ASSERT_EQ(fsm::OpenFileSource(image, &file), 0);
        auto source = std::make_unique<fsm::FaultySource>(std::move(file));
        source->Garble(bitmapBlock * 1024, 1024, garbledReads);
        fsm::ReaderVolume volume(u"ext4", std::make_unique<fsm::ext4::Ext4Reader>());
        ASSERT_EQ(volume.OpenSource(std::move(source), u'E'), 0);
        volume.EnumerateFiles(&sink, &log, nullptr);
        uint8_t bits[8192];
        for (int64_t first = 0; first < sink.totalClusters; first += 65536)
            chunks.push_back(volume.ReadBitmap(first, 65536, bits));
    };

    RecordingSink clean, recovered, broken;
    RecordingLog cleanLog, recoveredLog, brokenLog;
    std::vector<int> cleanChunks, recoveredChunks, brokenChunks;
    scan(0, clean, cleanLog, cleanChunks);
    scan(fsm::ext4::Ext4Reader::kBitmapReads - 1, recovered, recoveredLog, recoveredChunks);
    scan(1000, broken, brokenLog, brokenChunks);

    ASSERT_EQ(cleanChunks, (std::vector<int>{1, 1}));
    EXPECT_TRUE(cleanLog.reports.empty()) << cleanLog.All();
    // Read again until it checks: the same count, the same bitmap, nothing to say.
    EXPECT_EQ(recovered.clustersInUse, clean.clustersInUse);
    EXPECT_EQ(recoveredChunks, cleanChunks);
    EXPECT_TRUE(recoveredLog.reports.empty()) << recoveredLog.All();
    // Never consistent: said plainly, and the chunk over that group is not given.
    EXPECT_TRUE(brokenLog.Mentions("failed its checksum")) << brokenLog.All();
    EXPECT_TRUE(brokenLog.Mentions("blocks in use")) << brokenLog.All();
    EXPECT_EQ(brokenChunks, (std::vector<int>{0, 1}));
}

} // namespace

// Every image the tools made: extents of every regular file as debugfs reads
// them, the counts and the whole bitmap as dumpe2fs has them, every file once,
// and not a byte of the image changed.
class Ext4Oracle : public ::testing::TestWithParam<std::string> {};

TEST_P(Ext4Oracle, AgreesWithDebugfsAndDumpe2fs)
{
    const std::string name = GetParam();
    const auto before = ReadBytes(Image(name));
    Plugin plugin(kPlugin);
    ASSERT_NE(plugin.Get(), nullptr) << plugin.Error();
    auto scan = ScanImage(plugin, name);
    ASSERT_EQ(scan->openStatus, 0);
    const auto& sink = scan->sink;
    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.endCalls, 1);
    EXPECT_EQ(sink.wasInterrupted, 0);
    EXPECT_EQ(sink.filesScanned, sink.calls);
    EXPECT_TRUE(scan->log.reports.empty()) << scan->log.All();

    // The kind the volume is, as blkid names it, whatever the plug-in is called.
    const std::string kind = name == "ext2" ? "ext2" : name == "ext3" || name == "blockmap" ? "ext3" : "ext4";
    EXPECT_NE(platform::ToUtf8(plugin.Get()->GetDetails()).find("\nType: " + kind + "\n"), std::string::npos)
        << platform::ToUtf8(plugin.Get()->GetDetails());
    EXPECT_EQ(Recorded(name, "type"), kind + "\n") << "blkid";

    const Dumpe2fs d = ReadDumpe2fs(name);
    EXPECT_EQ(sink.totalClusters, d.blockCount);
    EXPECT_EQ(sink.clustersInUse, d.blockCount - d.freeBlocks);
    // A listing counts from the group descriptors alone, and counts the same.
    {
        fsm::ext4::Ext4Reader reader;
        std::unique_ptr<fsm::ByteSource> source;
        ASSERT_EQ(fsm::OpenFileSource(Image(name), &source), 0);
        fsm::VolumeFacts listed;
        ASSERT_EQ(reader.ReadFacts(std::move(source), &listed), 0);
        EXPECT_EQ(listed.totalClusters, sink.totalClusters);
        EXPECT_EQ(listed.clustersInUse, sink.clustersInUse);
        EXPECT_FALSE(reader.IsOpen());
    }
    EXPECT_EQ(sink.clusterSize, static_cast<uint32_t>(d.blockSize));
    ExpectBitmapMatches(plugin.Get(), d);

    const auto paths = ReadLines(kImages + "/" + name + ".files");
    ASSERT_FALSE(paths.empty());
    const auto oracle = DebugfsExtents(name, paths);
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(sink.files.count(path)) << "missing from the walk";
        EXPECT_EQ(sink.seen.at(path), 1);
        ASSERT_TRUE(oracle.count(path));
        EXPECT_EQ(sink.files.at(path), oracle.at(path));
        for (const auto& extent : sink.files.at(path))
            EXPECT_TRUE(extent.first >= 0 && extent.first + extent.length <= d.blockCount);
    }
    for (const auto& [path, count] : sink.seen)
        EXPECT_EQ(count, 1) << path << " delivered more than once";
    for (int i = 1; i < static_cast<int>(sink.percents.size()); ++i)
        ASSERT_LE(sink.percents[i - 1], sink.percents[i]);
    EXPECT_LE(sink.percents.back(), 100);
    EXPECT_GE(sink.percents.front(), 0);
    plugin.Get()->Close();
    EXPECT_EQ(ReadBytes(Image(name)), before) << "the scan changed the image";
}

INSTANTIATE_TEST_SUITE_P(Images, Ext4Oracle, ::testing::Values("basic", "small1k", "blockmap", "inline", "bigalloc", "frag",
                                                                   "longnames", "ext2", "ext3"));

// What the tree holds: the hard link comes once, the empty file, inline files
// and the directories that own blocks; a path that is not ASCII arrives intact.
TEST(Ext4Walk, DeliversTheTreeAsDesigned)
{
    Plugin plugin(kPlugin);
    auto scan = ScanImage(plugin, "basic");
    ASSERT_EQ(scan->openStatus, 0);
    const auto& files = scan->sink.files;
    EXPECT_EQ(files.count("/docs/original.txt") + files.count("/docs/hardlink.txt"), 1u);
    ASSERT_TRUE(files.count("/empty.txt"));
    EXPECT_TRUE(scan->sink.nullExtents.at("/empty.txt"));
    EXPECT_TRUE(files.count("/docs/naïve – 日本語.txt"));
    ASSERT_TRUE(files.count("/"));
    EXPECT_FALSE(files.at("/").empty());
    ASSERT_TRUE(files.count("/big"));
    int64_t dirBlocks = 0;
    for (const auto& e : files.at("/big"))
        dirBlocks += e.length;
    EXPECT_GT(dirBlocks, 1) << "a directory of 240 entries spans several blocks";
    EXPECT_FALSE(files.count("/empty-dir") && files.at("/empty-dir").empty());
    ASSERT_TRUE(files.count("/docs/long-link"));
    EXPECT_EQ(files.at("/docs/long-link").size(), 1u);
    ASSERT_TRUE(files.count("/sparse.bin"));
    int64_t sparseBlocks = 0;
    for (const auto& e : files.at("/sparse.bin"))
        sparseBlocks += e.length;
    EXPECT_EQ(sparseBlocks, 4) << "holes are skipped: two written parts of two blocks each remain";
    EXPECT_TRUE(files.count("/<8>")) << "the journal owns blocks";

    Plugin inlinePlugin(kPlugin);
    auto inlined = ScanImage(inlinePlugin, "inline");
    ASSERT_EQ(inlined->openStatus, 0);
    ASSERT_TRUE(inlined->sink.files.count("/docs/note-1.txt"));
    EXPECT_TRUE(inlined->sink.nullExtents.at("/docs/note-1.txt")) << "inline data owns no blocks";
}

TEST(Ext4Walk, FragmentedDirectoryAndFiles)
{
    Plugin plugin(kPlugin);
    auto scan = ScanImage(plugin, "frag");
    ASSERT_EQ(scan->openStatus, 0);
    ASSERT_TRUE(scan->sink.files.count("/spread"));
    EXPECT_GT(scan->sink.files.at("/spread").size(), 1u);
    EXPECT_GT(scan->sink.files.at("/big1.bin").size(), 4u);
}

// Spans sorted and joined: the blocks a file holds, whatever their order.
std::vector<Span> Blocks(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.first < y.first; });
    std::vector<Span> joined;
    for (const auto& span : spans)
        AddSpan(joined, span.first, span.length);
    return joined;
}

// filefrag reads the extents through the kernel (FIEMAP), not libext2fs: its
// output was recorded on a read-only loop mount when the image was made. It
// gives a block map's data blocks alone; the walk gives its indirect blocks
// too, which debugfs lists.
class Ext4Filefrag : public ::testing::TestWithParam<std::string> {};

TEST_P(Ext4Filefrag, AgreesWithFilefragThroughTheKernel)
{
    const std::string name = GetParam();
    const auto paths = ReadLines(kImages + "/" + name + ".files");
    std::istringstream output(Recorded(name, "filefrag"));

    std::map<std::string, std::vector<Span>> oracle;
    std::string current;
    for (std::string line; std::getline(output, line);) {
        if (line.rfind("File size of .", 0) == 0) {
            current = line.substr(14, line.find(" is ") - 14);
            oracle[current];
            continue;
        }
        int64_t index, l0, l1, p0, p1, length;
        if (std::sscanf(line.c_str(), " %ld: %ld.. %ld: %ld.. %ld: %ld:", &index, &l0, &l1, &p0, &p1, &length) == 6)
            AddSpan(oracle[current], p0, length);
    }
    const bool blockMapped = name != "frag";
    const auto indirect = blockMapped ? DebugfsExtents(name, paths, true) : decltype(oracle){};
    Plugin plugin(kPlugin);
    auto scan = ScanImage(plugin, name);
    ASSERT_EQ(scan->openStatus, 0);
    ASSERT_EQ(oracle.size(), paths.size());
    bool anyIndirect = false;
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(scan->sink.files.count(path));
        if (!blockMapped) {
            EXPECT_EQ(scan->sink.files.at(path), oracle.at(path));
            continue;
        }
        auto expected = oracle.at(path);
        for (const auto& span : indirect.at(path)) {
            expected.push_back(span);
            anyIndirect = true;
        }
        EXPECT_EQ(Blocks(scan->sink.files.at(path)), Blocks(expected));
    }
    EXPECT_EQ(anyIndirect, blockMapped);
}

INSTANTIATE_TEST_SUITE_P(Images, Ext4Filefrag, ::testing::Values("frag", "ext2", "ext3"));

// The damaged-image table: a clear status, or the walk ends and says what it met.
struct Damage {
    const char* image;
    int openStatus;
    const char* reportWord; // null: no report expected
};

class Ext4Damage : public ::testing::TestWithParam<Damage> {};

TEST_P(Ext4Damage, ClearStatusOrReport)
{
    const Damage damage = GetParam();
    const auto before = ReadBytes(Image(damage.image));
    Plugin plugin(kPlugin);
    auto scan = ScanImage(plugin, damage.image);
    EXPECT_EQ(scan->openStatus, damage.openStatus);
    if (damage.openStatus == 0) {
        EXPECT_EQ(scan->sink.endCalls, 1);
        for (const auto& [path, count] : scan->sink.seen)
            EXPECT_EQ(count, 1) << path;
        if (damage.reportWord != nullptr) {
            EXPECT_TRUE(scan->log.Mentions(damage.reportWord)) << scan->log.All();
        }
        std::vector<uint8_t> chunk(8192);
        plugin.Get()->ReadBitmap(0, 65536, chunk.data());
    } else {
        EXPECT_EQ(plugin.Get()->GetDetails(), nullptr);
    }
    plugin.Get()->Close();
    EXPECT_EQ(ReadBytes(Image(damage.image)), before);
}

INSTANTIATE_TEST_SUITE_P(
    Images, Ext4Damage,
    ::testing::Values(Damage{"zerosuper", platform::status::kUnrecognizedVolume, nullptr},
                      Damage{"garbage", platform::status::kUnrecognizedVolume, nullptr},
                      Damage{"truncated", platform::status::kFileCorrupt, nullptr},
                      Damage{"zerogroups", platform::status::kFileCorrupt, nullptr},
                      Damage{"dirloop", 0, "more than one directory"}, Damage{"crosslink", 0, "cross-linked"},
                      Damage{"badextent", 0, "extent"}, Damage{"badrecord", 0, "failed its checks"}),
    [](const auto& info) { return std::string(info.param.image); });

TEST(Ext4Volume, OpenStatusesAndTheClosedVolume)
{
    Plugin plugin(kPlugin);
    IVolume* volume = plugin.Get();
    EXPECT_EQ(std::u16string(volume->GetFileSystemName()), u"ext4");
    EXPECT_EQ(volume->Open(u"\\\\.\\Y:"), platform::status::kInvalidDrive);
    EXPECT_EQ(volume->GetDetails(), nullptr);
    uint8_t chunk[16] = {};
    EXPECT_EQ(volume->ReadBitmap(0, 64, chunk), 0);
    RecordingSink sink;
    RecordingLog log;
    EXPECT_EQ(volume->EnumerateFiles(&sink, &log, nullptr), platform::status::kNotReady);
    EXPECT_EQ(sink.beginCalls, 0) << "no walk begins without a volume";
    EXPECT_EQ(sink.calls, 0);
    volume->Close();
    volume->Close();

    ASSERT_EQ(volume->Open(DevicePath("small1k").c_str()), 0);
    const std::u16string details = volume->GetDetails();
    const std::string text = platform::ToUtf8(details);
    EXPECT_EQ(text.rfind(std::string("Volume: ") + LetterOf("small1k") + ":\\\nVolume name: small\n", 0), 0u) << text;
    EXPECT_NE(text.find("Type: ext4\nSize: 0.02 GB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Block groups: 2\n"), std::string::npos) << text;
    EXPECT_EQ(details.back(), u'\n');
    // Block 0 of a 1 KiB-block volume lies outside the bitmap and counts as in use.
    ASSERT_NE(volume->ReadBitmap(0, 8, chunk), 0);
    EXPECT_EQ(chunk[0] & 1, 1);
    volume->Close();
    volume->Close();
    EXPECT_EQ(volume->GetDetails(), nullptr);
}

TEST(Ext4Volume, StopsWhenTheEngineSaysSo)
{
    Plugin plugin(kPlugin);
    ASSERT_EQ(plugin.Get()->Open(DevicePath("basic").c_str()), 0);
    RecordingSink sink;
    sink.stopAfter = 3;
    RecordingLog log;
    plugin.Get()->EnumerateFiles(&sink, &log, nullptr);
    EXPECT_EQ(sink.calls, 3);
    EXPECT_EQ(sink.filesScanned, 3);
    EXPECT_EQ(sink.wasInterrupted, 1);
    EXPECT_EQ(sink.endCalls, 1);
}

TEST(Ext4Volume, ImageFactsForTheVolumeTable)
{
    platform::Library library;
    ASSERT_TRUE(library.Load(platform::ToUtf16(kPlugin.substr(0, kPlugin.size() - 3))));
    auto read = library.Function<ReadImageFactsFn>("ReadImageFacts");
    ASSERT_NE(read, nullptr);
    VelkImageFacts facts{};
    ASSERT_EQ(read(Image("basic").c_str(), &facts), 0);
    const Dumpe2fs d = ReadDumpe2fs("basic");
    EXPECT_EQ(facts.totalBytes, static_cast<uint64_t>(d.blockCount) * 4096);
    EXPECT_EQ(facts.freeBytes, static_cast<uint64_t>(d.freeBlocks) * 4096);
    EXPECT_EQ(std::u16string(facts.label), u"basic");
    const std::string uuid = Recorded("basic", "uuid");
    EXPECT_EQ(facts.serial, std::stoul(uuid.substr(0, 8), nullptr, 16));
    EXPECT_EQ(read(Image("garbage").c_str(), &facts), platform::status::kUnrecognizedVolume);
    EXPECT_EQ(read((kImages + "/no-such.img").c_str(), &facts), platform::status::kFileNotFound);
}

// Random damage to the metadata of a real volume, read from memory: whatever
// the bytes say, the reader ends with a status or a walk, never a crash or a
// read outside the image (ASan/UBSan builds check the latter).
TEST(Ext4Reader, SurvivesRandomMetadataDamage)
{
    const auto pristine = ReadBytes(Image("plain"));
    ASSERT_GT(pristine.size(), 2u << 20);
    std::mt19937 random(4);
    struct NullSink final : fsm::WalkSink {
        bool OnFile(int, std::u16string_view, const fsm::RunList&) override { return true; }
        void OnDamage(const void*, std::size_t, std::u16string_view) override {}
    } sink;
    for (int round = 0; round < 120; ++round) {
        auto bytes = pristine;
        const int flips = 1 + static_cast<int>(random() % 64);
        for (int i = 0; i < flips; ++i)
            bytes[1024 + random() % (2u << 20)] = static_cast<uint8_t>(random());
        fsm::ext4::Ext4Reader reader;
        if (reader.Open(fsm::MakeMemorySource(std::move(bytes))) != 0)
            continue;
        reader.Walk(sink);
        std::vector<uint8_t> chunk(8192);
        reader.ReadBitmap(0, 65536, chunk.data());
    }
}
