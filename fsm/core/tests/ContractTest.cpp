// The contract every plug-in keeps, checked the same way on each: NTFS (fsm0),
// FAT32 (fsm1), FAT (fsm2), exFAT (fsm3), ext4 (fsm5) and XFS (fsm6), on
// small committed images made by the real tools, and the scripted plug-in
// every front-end test runs on, on a committed script that holds their files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "TestSupport.h"
#include "common/IVelkLevelEngine.h"
#include "fsm/core/FaultySource.h"
#include "fsm/core/ReaderVolume.h"
#include "fsm/exfat/ExfatReader.h"
#include "fsm/ext4/Ext4Reader.h"
#include "fsm/fat/FatReader.h"
#include "fsm/ntfs/NtfsReader.h"
#include "fsm/scripted/ScriptReader.h"
#include "fsm/xfs/XfsReader.h"
#include "platform/Library.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

namespace st = platform::status;

// One row of the contract suite: the plug-in binary to load, the file-system name the volume must
// report, the image to scan, and a reader factory.
struct PluginCase {
    const char* plugin; // under the build's bin folder
    const char16_t* fileSystemName;
    // SetUp joins a name to Images() unless it starts with '/', as the script path does.
    const char* image; // in the unpacked images, or a path of its own
    // Called once per MakeVolume, so each volume gets a reader of its own rather than one shared
    // across tests.
    std::function<std::unique_ptr<fsm::VolumeReader>()> makeReader;
};

// Every row runs through each TEST_P below; the two FAT rows differ only in which FAT widths the
// reader serves, so FAT32 and FAT12/16 images go to different plug-ins.
const PluginCase kCases[] = {
    {"fsm0", u"NTFS", "ntfs.img", [] { return std::make_unique<fsm::ntfs::NtfsReader>(); }},
    {"fsm1", u"FAT32", "fat32.img", [] { return std::make_unique<fsm::fat::FatReader>(fsm::fat::kServesFat32); }},
    {"fsm2", u"FAT", "fat16.img",
     [] { return std::make_unique<fsm::fat::FatReader>(fsm::fat::kServesFat12 | fsm::fat::kServesFat16); }},
    {"fsm3", u"exFAT", "exfat.img", [] { return std::make_unique<fsm::exfat::ExfatReader>(); }},
    {"fsm5", u"ext4", "ext4.img", [] { return std::make_unique<fsm::ext4::Ext4Reader>(); }},
    {"fsm6", u"XFS", "xfs.img", [] { return std::make_unique<fsm::xfs::XfsReader>(); }},
    {"scripted/fsm0", u"VelkScript", VELK_CONTRACT_SCRIPT,
     [] { return std::make_unique<scripted::ScriptReader>(u"VelkScript", u"fsm0"); }},
};

// Both folders come from compile definitions fixed at build time.
std::string Images() { return VELK_CONTRACT_IMAGES; }
std::string Bin() { return VELK_BIN_DIR; }

// The path whose cut at 519 units falls between the halves of a surrogate pair.
std::u16string LongPath()
{
    // Counting units: 1 + 200 + 1 + 200 + 1 + 115 = 518, so the emoji's high surrogate is unit 519
    // and its low one 520; a cut at 519 would split the pair.
    return u"/" + std::u16string(200, u'a') + u"/" + std::u16string(200, u'b') + u"/" + std::u16string(115, u'c') +
           u"\U0001F600tail.txt";
}

// Everything one scan yields, compared field by field between a baseline and a disturbed run.
struct Scan {
    fstest::RecordingSink sink;
    // -1 until RunScan stores the walk's status; 0 means the walk succeeded.
    int status = -1;
    std::vector<std::vector<uint8_t>> bitmap; // one entry per chunk; empty: not available
};

// A whole scan as the engine runs it: the walk, then every bitmap chunk.
void RunScan(IVolume& volume, Scan& scan)
{
    // The walk comes first because BeginVolume sets totalClusters, which bounds the chunk loop; if
    // the walk never begins, totalClusters stays 0 and no chunk is read.
    scan.status = volume.EnumerateFiles(&scan.sink, &scan.sink, nullptr);
    // 65536 clusters at one bit each fill the 8192-byte buffer exactly; 100000 clusters give
    // chunks starting at 0 and 65536.
    for (int64_t first = 0; first < scan.sink.totalClusters; first += 65536) {
        std::vector<uint8_t> chunk(8192);
        // 0 means the chunk was refused; it is stored empty so tests can tell a refusal from a
        // chunk of all-zero bits.
        if (volume.ReadBitmap(first, 65536, chunk.data()) == 0)
            chunk.clear();
        scan.bitmap.push_back(std::move(chunk));
    }
}

// Each test checks the image exists, records its digest first and compares it after, so any scan
// that writes to the image fails the test.
class Contract : public testing::TestWithParam<PluginCase> {
protected:
    void SetUp() override
    {
        const std::string image = GetParam().image;
        m_image = image.front() == '/' ? image : Images() + "/" + image;
        ASSERT_TRUE(std::filesystem::exists(m_image)) << m_image;
        m_digest = fstest::Digest(m_image);
    }
    void TearDown() override
    {
        // After a fatal failure such as a missing image there is no digest worth comparing.
        if (!HasFatalFailure()) {
            EXPECT_EQ(fstest::Digest(m_image), m_digest) << "a scan changed the image";
        }
    }
    // Each call builds a fresh reader through the case's factory, so no reader state carries
    // between volumes.
    fsm::ReaderVolume MakeVolume() const { return fsm::ReaderVolume(GetParam().fileSystemName, GetParam().makeReader()); }
    // Wraps the image file in a FaultySource that counts reads and can fail one or cut them short;
    // EXPECT is used because ASSERT can't appear in a function that returns a value.
    std::unique_ptr<fsm::FaultySource> Faulty() const
    {
        std::unique_ptr<fsm::ByteSource> file;
        EXPECT_EQ(fsm::OpenFileSource(m_image, &file), 0);
        return std::make_unique<fsm::FaultySource>(std::move(file));
    }

    std::string m_image;
    uint64_t m_digest = 0;
};

// Before an open, after a failed open and after Close, the volume answers alike: kNotReady for a
// walk, kInvalidParameter for a null file sink, 0 from ReadBitmap, null details.
TEST_P(Contract, ClosedVolumeAndMissingTargetsAnswerAlike)
{
    fsm::ReaderVolume volume = MakeVolume();
    fstest::RecordingSink sink;
    EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), st::kNotReady);
    EXPECT_EQ(sink.beginCalls + sink.endCalls, 0) << "no walk begins without a volume";
    EXPECT_EQ(volume.EnumerateFiles(nullptr, &sink, nullptr), st::kInvalidParameter);
    uint8_t chunk[16] = {};
    // 0 marks the bitmap as unavailable, the same value RunScan treats as a refused chunk.
    EXPECT_EQ(volume.ReadBitmap(0, 64, chunk), 0);
    EXPECT_EQ(volume.GetDetails(), nullptr);
    volume.Close();
    volume.Close();

    // Each failed open must leave the volume closed, which the walk after the three opens checks.
    EXPECT_EQ(volume.OpenTarget("", u'E'), st::kNotReady) << "a letter with nothing behind it";
    EXPECT_EQ(volume.OpenTarget(m_image + ".missing", u'E'), st::kFileNotFound);
    EXPECT_EQ(volume.OpenTarget(Images(), u'E'), st::kUnrecognizedVolume) << "a folder holds no volume";
    EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), st::kNotReady);

    ASSERT_EQ(volume.OpenTarget(m_image, u'E'), 0);
    EXPECT_NE(volume.GetDetails(), nullptr);
    // The null-sink check comes before any walk begins even on an open volume, so beginCalls is
    // still 0 below.
    EXPECT_EQ(volume.EnumerateFiles(nullptr, &sink, nullptr), st::kInvalidParameter) << "a walk with nowhere to go";
    volume.Close();
    EXPECT_EQ(volume.GetDetails(), nullptr);
    EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), st::kNotReady);
    EXPECT_EQ(sink.beginCalls, 0);

    // The plug-in itself, loaded as mountx loads it, answers the same.
    fstest::Plugin plugin(Bin() + "/" + GetParam().plugin);
    // Error() carries the loader's message when the binary could not be loaded.
    ASSERT_NE(plugin.Get(), nullptr) << plugin.Error();
    EXPECT_EQ(std::u16string(plugin->GetFileSystemName()), GetParam().fileSystemName);
    EXPECT_EQ(plugin->EnumerateFiles(&sink, &sink, nullptr), st::kNotReady);
    EXPECT_EQ(plugin->EnumerateFiles(nullptr, &sink, nullptr), st::kInvalidParameter);
    EXPECT_EQ(plugin->Open(nullptr), st::kInvalidParameter);
    EXPECT_EQ(plugin->GetDetails(), nullptr);
}

TEST_P(Contract, WalkGivesPathsProgressAndStopsWhereAsked)
{
    fsm::ReaderVolume volume = MakeVolume();
    ASSERT_EQ(volume.OpenTarget(m_image, u'E'), 0);
    fstest::RecordingSink sink;
    ASSERT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), 0) << testing::PrintToString(sink.reports);
    EXPECT_TRUE(sink.reports.empty()) << testing::PrintToString(sink.reports);
    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.endCalls, 1);
    EXPECT_EQ(sink.wasInterrupted, 0);
    // The count given at EndFiles must match the number of AddFile calls.
    EXPECT_EQ(sink.filesScanned, static_cast<int64_t>(sink.order.size()));
    EXPECT_GT(sink.clustersInUse, 0);
    EXPECT_LE(sink.clustersInUse, sink.totalClusters);
    EXPECT_TRUE(sink.duplicates.empty()) << testing::PrintToString(sink.duplicates);

    for (const char* path : {"/a.txt", "/dir/b.bin", "/dir/sub/c.txt", "/dir/f6.dat"})
        EXPECT_EQ(sink.files.count(path), 1u) << path;
    EXPECT_FALSE(sink.files["/dir/b.bin"].empty());
    const std::u16string longPath = LongPath();
    // The stored path keeps 518 units, dropping the high half with the cut; see LongPath.
    EXPECT_EQ(sink.files.count(platform::ToUtf8(longPath.substr(0, 518))), 1u)
        << "cut at 519 units, less the high half of the pair";
    for (const std::string& path : sink.order) {
        EXPECT_EQ(path.front(), '/') << path;
        // Counted in UTF-16 units, the unit the cut uses, not UTF-8 bytes.
        EXPECT_LE(platform::ToUtf16(path).size(), 519u) << path;
    }
    ASSERT_FALSE(sink.percents.empty());
    EXPECT_TRUE(std::is_sorted(sink.percents.begin(), sink.percents.end()));
    EXPECT_GE(sink.percents.front(), 0);
    EXPECT_LE(sink.percents.back(), 100);

    const std::size_t files = sink.order.size();
    ASSERT_GE(files, 5u);
    // Stopping on the last file still counts as interrupted, since the sink asked to stop rather
    // than the walk running out.
    for (std::size_t stopAfter : {std::size_t{1}, files / 2, files}) {
        fstest::RecordingSink stopped;
        stopped.stopAfter = stopAfter;
        // The same open volume is walked again, and each walk starts over from the first file.
        volume.EnumerateFiles(&stopped, &stopped, nullptr);
        EXPECT_EQ(stopped.order.size(), stopAfter);
        EXPECT_EQ(stopped.filesScanned, static_cast<int64_t>(stopAfter));
        EXPECT_EQ(stopped.wasInterrupted, 1) << "stopped after " << stopAfter;
        EXPECT_EQ(stopped.endCalls, 1);
        // A stopped walk gives the full walk's files in the same order, up to the stop.
        EXPECT_EQ(std::vector<std::string>(sink.order.begin(), sink.order.begin() + static_cast<long>(stopAfter)),
                  stopped.order);
    }
}

// Every read the plug-in makes fails once in turn, and every failure is said
// as a read error: the open fails with the read-fault status, or the walk
// returns it, or the bitmap chunk it hit is refused. Whatever is not said is
// exactly what an undisturbed scan delivers. Short reads change nothing.
TEST_P(Contract, FailingReadsAreToldNeverHidden)
{
    fsm::ReaderVolume volume = MakeVolume();
    // The baseline also runs through a FaultySource with no fault set, so Reads() gives the number
    // of reads a whole scan makes, which bounds the loop below.
    auto counted = Faulty();
    fsm::FaultySource* counter = counted.get();
    ASSERT_EQ(volume.OpenSource(std::move(counted), u'E'), 0);
    Scan baseline;
    RunScan(volume, baseline);
    const uint64_t reads = counter->Reads();
    ASSERT_EQ(baseline.status, 0);
    ASSERT_TRUE(baseline.sink.reports.empty()) << testing::PrintToString(baseline.sink.reports);

    {
        auto shortSource = Faulty();
        // Each read returns less than asked; the source layer must complete them, so the result
        // equals the baseline.
        shortSource->ShortReads(true);
        // Opening again on the same volume replaces the earlier source.
        ASSERT_EQ(volume.OpenSource(std::move(shortSource), u'E'), 0);
        Scan scan;
        RunScan(volume, scan);
        EXPECT_EQ(scan.status, 0);
        EXPECT_EQ(scan.sink.files, baseline.sink.files) << "short reads";
        EXPECT_EQ(scan.bitmap, baseline.bitmap);
    }

    // Every read up to 120, then a sample of the rest.
    std::vector<uint64_t> failures;
    // Every read from 1 through 120, then steps of reads/80 (at least 1): with 4000 reads that is
    // 170, 220 and so on up to 4000.
    for (uint64_t n = 1; n <= reads; n += n < 120 ? 1 : std::max<uint64_t>(1, reads / 80))
        failures.push_back(n);
    for (uint64_t n : failures) {
        auto source = Faulty();
        fsm::FaultySource* faulty = source.get();
        // Only the n-th read fails, with EIO; reads before and after it succeed.
        source->FailRead(n, EIO);
        const int status = volume.OpenSource(std::move(source), u'E');
        // A fault in the open must give the read-fault status and leave the volume closed.
        if (status != 0) {
            EXPECT_EQ(status, st::kReadFault) << "read " << n << " broke the open and was named otherwise";
            EXPECT_EQ(volume.GetDetails(), nullptr) << "read " << n;
            fstest::RecordingSink sink;
            EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), st::kNotReady);
            continue;
        }
        Scan scan;
        RunScan(volume, scan);
        EXPECT_EQ(scan.sink.beginCalls, 1) << "read " << n;
        EXPECT_EQ(scan.sink.endCalls, 1) << "read " << n;
        // A refused chunk was stored empty by RunScan.
        const bool chunkRefused =
            std::any_of(scan.bitmap.begin(), scan.bitmap.end(), [](const auto& chunk) { return chunk.empty(); });
        if (scan.status != 0) {
            EXPECT_EQ(scan.status, st::kReadFault) << "read " << n;
            EXPECT_FALSE(scan.sink.reports.empty()) << "read " << n << ": the walk failed without a word";
        }
        // The fault fired only if this source saw at least n reads; then the walk's status or a
        // refused chunk must show it.
        if (faulty->Reads() >= n) {
            EXPECT_TRUE(scan.status != 0 || chunkRefused) << "read " << n << " failed and nothing said so";
        }
        // A walk that reports success must deliver exactly the baseline's files and in-use count,
        // with no interruption.
        if (scan.status == 0) {
            EXPECT_EQ(scan.sink.files, baseline.sink.files) << "read " << n << " changed the files unsaid";
            EXPECT_EQ(scan.sink.clustersInUse, baseline.sink.clustersInUse) << "read " << n;
            EXPECT_EQ(scan.sink.wasInterrupted, 0) << "read " << n;
        }
        // The shorter list bounds the loop, since a scan whose walk failed may yield fewer chunks.
        for (std::size_t i = 0; i < scan.bitmap.size() && i < baseline.bitmap.size(); ++i) {
            if (!scan.bitmap[i].empty()) {
                EXPECT_EQ(scan.bitmap[i], baseline.bitmap[i]) << "read " << n << ", bitmap chunk " << i;
            }
        }
    }
}

// A range of the bitmap that starts and ends anywhere holds the bits the whole
// chunk holds there, and nothing past its end.
TEST_P(Contract, BitmapRangesStartAnywhere)
{
    fsm::ReaderVolume volume = MakeVolume();
    ASSERT_EQ(volume.OpenTarget(m_image, u'E'), 0);
    fstest::RecordingSink sink;
    ASSERT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), 0);
    // At most one chunk's worth of clusters, so the whole range fits the 8192-byte buffer.
    const auto count = static_cast<uint32_t>(std::min<int64_t>(sink.totalClusters, 65536));
    std::vector<uint8_t> whole(8192);
    // 1 marks a successful read, as against the 0 of a refused one.
    ASSERT_EQ(volume.ReadBitmap(0, count, whole.data()), 1);
    // Cluster i sits in byte i/8 at bit i%8, lowest first: cluster 13 is bit 5 of byte 1.
    const auto bit = [](const std::vector<uint8_t>& bits, int64_t i) { return (bits[i / 8] >> (i % 8)) & 1; };
    for (const int64_t first : {int64_t{1}, int64_t{3}, int64_t{13}, int64_t{count / 2 + 5}}) {
        // 1001 = 125 * 8 + 1, so the last byte of a full-length range has 7 bits past its end.
        const auto length = static_cast<uint32_t>(std::min<int64_t>(count - first, 1001));
        // Prefilled with ones so that stray bits past the range show as set.
        std::vector<uint8_t> part(8192, 0xFF);
        ASSERT_EQ(volume.ReadBitmap(first, length, part.data()), 1) << first;
        int64_t differ = 0;
        for (int64_t i = 0; i < length; ++i)
            differ += bit(part, i) != bit(whole, first + i);
        EXPECT_EQ(differ, 0) << "range from cluster " << first;
        // Rounds up to a whole byte: for 1001 this gives 1008, so bits 1001 to 1007 must be
        // cleared.
        for (int64_t i = length; i < (length + 7) / 8 * 8; ++i)
            EXPECT_EQ(bit(part, i), 0) << "bit past the range, from cluster " << first;
    }
}

// Each instance is named after its plug-in path with '/' made '_', since gtest names can't hold a
// slash: scripted/fsm0 becomes scripted_fsm0.
INSTANTIATE_TEST_SUITE_P(Plugins, Contract, testing::ValuesIn(kCases), [](const testing::TestParamInfo<PluginCase>& info) {
    std::string name = info.param.plugin;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
});

// A FAT entry that sends one file's chain into another's: both files come with
// the shared clusters, and the engine warns of the overlap (and keeps the
// plug-in's report).
TEST(CrossLinks, FatEntryIntoAnotherFileGivesTheEnginesOverlapWarning)
{
    const std::string pristine = Images() + "/fat32.img";
    std::vector<uint8_t> bytes = fstest::ReadBytes(pristine);
    ASSERT_FALSE(bytes.empty());
    fsm::fat::FatReader reader;
    // Read in memory first to learn where the two files lie and how the FAT is laid out, before
    // any byte is changed.
    ASSERT_EQ(reader.Open(fsm::MakeBorrowedSource(bytes.data(), bytes.size())), 0);
    fstest::WalkRecorder walk;
    reader.Walk(walk);
    const fsm::fat::FatLayout layout = reader.Layout();
    reader.Close();
    ASSERT_EQ(walk.files["/a.txt"].size(), 1u);
    ASSERT_FALSE(walk.files["/dir/b.bin"].empty());
    // +2 turns the reader's cluster index into a FAT entry number, since FAT's data clusters start
    // at 2.
    const auto from = static_cast<uint32_t>(walk.files["/a.txt"].front().first + 2);
    const auto into = static_cast<uint32_t>(walk.files["/dir/b.bin"].front().first + 2);
    // Every FAT copy gets the same change, so the cross-link is seen whichever copy is read; the
    // 4-byte little-endian entry sends a.txt's chain into b.bin's first cluster.
    for (uint32_t fat = 0; fat < layout.fatCount; ++fat) {
        uint8_t* entry = bytes.data() + layout.FatOffset(fat) + uint64_t{from} * 4;
        for (int i = 0; i < 4; ++i)
            entry[i] = static_cast<uint8_t>(into >> (8 * i));
    }
    // A temporary copy keeps the committed image unchanged; mkstemp creates a uniquely named file,
    // closed at once because WriteBytes reopens it by name.
    char name[] = "/tmp/velk-crosslink-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    fstest::WriteBytes(name, bytes);

    platform::Library engineLibrary;
    // The engine is loaded from its own library and given the volume to analyze.
    ASSERT_TRUE(engineLibrary.Load(platform::ToUtf16(Bin() + "/vk2eng"))) << engineLibrary.Error();
    const auto create = engineLibrary.Function<CreateVelkLevelEngineFn>("CreateVelkLevelEngine");
    const auto destroy = engineLibrary.Function<FreeVelkLevelEngineFn>("FreeVelkLevelEngine");
    ASSERT_TRUE(create != nullptr && destroy != nullptr);
    IVelkLevelEngine* engine = nullptr;
    create(&engine);
    ASSERT_NE(engine, nullptr);

    fsm::ReaderVolume volume(u"FAT32", std::make_unique<fsm::fat::FatReader>(fsm::fat::kServesFat32));
    ASSERT_EQ(volume.OpenTarget(name, u'E'), 0);
    engine->AnalyzeVolume(&volume, nullptr);
    const char16_t* warning = nullptr;
    // A nonzero return means the engine found clusters claimed by more than one file.
    EXPECT_NE(engine->GetOverlapWarning(&warning), 0);
    EXPECT_EQ(engine->IsInterrupted(), 0);
    bool reported = false;
    // The plug-in's own cross-linked report must survive among the engine's volume log lines.
    for (int64_t i = 0; i < engine->GetVolumeLogCount(); ++i)
        reported = reported || platform::ToUtf8(engine->GetVolumeLogMessage(i)).find("cross-linked") != std::string::npos;
    EXPECT_TRUE(reported) << "the plug-in's report is kept";
    volume.Close();
    destroy(&engine);
    std::remove(name);
}

} // namespace
