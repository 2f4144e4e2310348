// fsm0 against the peer tools: ntfsinfo for runlists and counts, ntfscat for
// $Bitmap, on the committed images made by mkntfs and filled through ntfs-3g,
// with what those tools said of them when they were made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "../NtfsReader.h"
#include "common/ImageFacts.h"
#include "fsm/core/tests/PluginHarness.h"
#include "platform/Status.h"

using namespace fsmtest;

namespace {

const std::string kImages = VELK_NTFS_IMAGES;
const std::string kPlugin = VELK_FSM0_PATH;

std::string Image(const std::string& name) { return kImages + "/" + name + ".img"; }

// The order fixes the drive letters: LetterOf gives 'E' plus the index, so basic is E:, frag is F:
// and parentloop is M:. Any other name gives '?'.
const std::vector<std::string> kLettered = {"basic", "frag", "zeroboot", "truncated", "garbage", "badrecord",
                                            "badrunlist", "crosslink", "parentloop"};

char LetterOf(const std::string& name)
{
    for (std::size_t i = 0; i < kLettered.size(); ++i)
        if (kLettered[i] == name)
            return static_cast<char>('E' + i);
    return '?';
}

std::u16string DevicePath(const std::string& name)
{
    // The literal is \\.\X: and index 4 holds the X, which is replaced with the image's letter,
    // giving \\.\E: for basic.
    std::u16string path = u"\\\\.\\X:";
    path[4] = static_cast<char16_t>(LetterOf(name));
    return path;
}

// What a peer tool said of image `name` when the image was made (<name>.<tool>).
std::string Recorded(const std::string& name, const std::string& tool)
{
    // Reads all of <name>.<tool> into one string. A missing file fails the current test and yields
    // an empty string.
    std::ifstream in(kImages + "/" + name + "." + tool);
    EXPECT_TRUE(in) << "no " << tool << " output recorded for " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "ntfsinfo -v" of one path of image `name` (or of "inode 0"), as recorded
// after a line "### PATH".
std::string Ntfsinfo(const std::string& name, const std::string& target)
{
    // Each image's output is parsed once and kept for the whole run. A "### PATH" line opens a
    // section keyed by PATH, later lines are appended to it, and lines before the first heading
    // are dropped.
    static std::map<std::string, std::map<std::string, std::string>> sections;
    if (sections.count(name) == 0) {
        std::istringstream all(Recorded(name, "ntfsinfo"));
        std::string* section = nullptr;
        for (std::string line; std::getline(all, line);) {
            if (line.rfind("### ", 0) == 0)
                section = &sections[name][line.substr(4)];
            else if (section != nullptr)
                *section += line + "\n";
        }
    }
    const auto& byTarget = sections[name];
    const auto found = byTarget.find(target);
    EXPECT_NE(found, byTarget.end()) << "ntfsinfo of " << target << " was not recorded for " << name;
    // An unrecorded target fails the test and parses as empty output, so callers see no runs and
    // record 0.
    return found == byTarget.end() ? std::string() : found->second;
}

// With base 16, stoull also accepts the leading 0x that ntfsinfo prints.
uint64_t Hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

// The unnamed $DATA runs ntfsinfo reports for a path (or "inode 0"), holes left out.
std::vector<Span> NtfsinfoRuns(const std::string& name, const std::string& target)
{
    std::istringstream output(Ntfsinfo(name, target));
    std::vector<Span> spans;
    // inData holds from a "Dumping attribute $DATA " line until the next attribute heading.
    // unnamed is set only when that attribute's "Name length" line reads 0, so named streams
    // contribute nothing.
    bool inData = false;
    bool unnamed = false;
    for (std::string line; std::getline(output, line);) {
        if (line.rfind("Dumping attribute ", 0) == 0) {
            inData = line.rfind("Dumping attribute $DATA ", 0) == 0;
            unnamed = false;
            continue;
        }
        if (inData && line.rfind("\tName length:", 0) == 0)
            unnamed = line.find(" 0 (0x0)") != std::string::npos;
        // Run lines start with three tabs and a hex VCN; every other line is skipped.
        if (!inData || !unnamed || line.rfind("\t\t\t0x", 0) != 0)
            continue;
        std::istringstream fields(line);
        std::string vcn, lcn, length;
        fields >> vcn >> lcn >> length;
        // A run whose LCN column is not hex is a hole, and it adds no span.
        if (lcn.rfind("0x", 0) == 0)
            AddSpan(spans, static_cast<int64_t>(Hex(lcn)), static_cast<int64_t>(Hex(length)));
    }
    return spans;
}

uint64_t RecordOf(const std::string& name, const std::string& path)
{
    const std::string out = Ntfsinfo(name, path);
    const auto at = out.find("Dumping Inode ");
    // 14 is the length of "Dumping Inode ", and stoull reads the decimal number after it. Without
    // that heading the result is 0.
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 14));
}

struct VolumeCounts {
    int64_t clusters = 0;
    int64_t freeClusters = 0;
};

// Reads from <name>.counts. 25 and 15 are the lengths of the two labels, and a label that never
// appears leaves its count at 0.
VolumeCounts NtfsinfoCounts(const std::string& name)
{
    VolumeCounts c;
    std::istringstream output(Recorded(name, "counts"));
    for (std::string line; std::getline(output, line);) {
        if (auto at = line.find("Volume Size in Clusters: "); at != std::string::npos)
            c.clusters = std::stoll(line.substr(at + 25));
        if (auto at = line.find("Free Clusters: "); at != std::string::npos)
            c.freeClusters = std::stoll(line.substr(at + 15));
    }
    return c;
}

// Little-endian: the bytes 34 12 read as 0x1234. Get32 joins two such halves the same way.
uint16_t Get16(const std::vector<uint8_t>& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& b, std::size_t at) { return Get16(b, at) | (uint32_t{Get16(b, at + 2)} << 16); }

// Where MFT record `number` lies in image `name`, from the runs of $MFT.
std::size_t RecordOffset(const std::string& name, uint64_t number)
{
    const auto runs = NtfsinfoRuns(name, "inode 0");
    const uint64_t cluster = 4096;
    // Assumes 4096-byte clusters holding four 1024-byte records. Record 70 is in virtual cluster
    // 17, 2048 bytes in. The runs are walked, subtracting each length, until one holds that
    // cluster; its first LCN plus the remaining VCN, times 4096, plus 2048 is the offset. A record
    // past the last run gives 0.
    uint64_t vcn = number * 1024 / cluster;
    for (const auto& run : runs) {
        if (vcn < static_cast<uint64_t>(run.length))
            return static_cast<std::size_t>((run.first + vcn) * cluster + number * 1024 % cluster);
        vcn -= static_cast<uint64_t>(run.length);
    }
    return 0;
}

// Offsets of the attributes of `type` in the record at `record`.
std::vector<std::size_t> Attributes(const std::vector<uint8_t>& b, std::size_t record, uint32_t type)
{
    std::vector<std::size_t> found;
    // Attributes begin at the offset stored at 0x14 of the record header and follow one another by
    // their own lengths. The walk stops at the 0xFFFFFFFF end marker, at a zero length that would
    // never advance, or at the record's 1024th byte.
    for (std::size_t at = record + Get16(b, record + 0x14); at < record + 1024;) {
        const uint32_t t = Get32(b, at);
        const uint32_t length = Get32(b, at + 4);
        if (t == 0xFFFFFFFF || length == 0)
            break;
        if (t == type)
            found.push_back(at);
        at += length;
    }
    return found;
}

// The damaged-image table, patched into copies of the basic image.
void MakeDamagedImages()
{
    const std::string basic = "basic";
    const auto pristine = ReadBytes(Image(basic));
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) { WriteBytes(Image(name), bytes); };

    // Each damaged image starts from a fresh copy of basic, so it carries exactly one damage, and
    // record positions taken from basic's ntfsinfo output still hold in it.
    auto bytes = pristine;
    // Zeroes the first 512 bytes, where NTFS keeps its boot sector.
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    write("zeroboot", bytes);
    write("truncated", std::vector<uint8_t>(pristine.begin(), pristine.begin() + (4 << 20)));
    // A fixed seed makes the garbage image the same bytes on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> garbage(1 << 20);
    for (auto& b : garbage)
        b = static_cast<uint8_t>(random());
    write("garbage", garbage);

    bytes = pristine;
    // Overwrites the record's first four bytes, its NTFS signature.
    std::memcpy(&bytes[RecordOffset(basic, RecordOf(basic, "/docs/note-3.txt"))], "XXXX", 4);
    write("badrecord", bytes);

    bytes = pristine;
    {
        const std::size_t record = RecordOffset(basic, RecordOf(basic, "/big/file-7.dat"));
        // The first attribute of type 0x80, $DATA. At 0x20 of a non-resident attribute header is
        // the offset of its mapping pairs, whose first byte is the header of the first run.
        const std::size_t data = Attributes(bytes, record, 0x80).at(0);
        bytes[data + Get16(bytes, data + 0x20)] = 0xFF; // a run header no decoder accepts
    }
    write("badrunlist", bytes);

    bytes = pristine;
    {
        // file-8 takes file-9's first cluster as its own.
        const std::size_t record = RecordOffset(basic, RecordOf(basic, "/big/file-8.dat"));
        const std::size_t data = Attributes(bytes, record, 0x80).at(0);
        const std::size_t pairs = data + Get16(bytes, data + 0x20);
        // The header's low nibble is the byte count of the run length and its high nibble that of
        // the LCN offset; for the first run, that offset is the LCN itself.
        const int lengthBytes = bytes[pairs] & 0x0F;
        const int offsetBytes = bytes[pairs] >> 4;
        int64_t lcn = NtfsinfoRuns(basic, "/big/file-9.dat").at(0).first;
        // Writes file-9's first LCN into those offset bytes, lowest byte first.
        for (int i = 0; i < offsetBytes; ++i, lcn >>= 8)
            bytes[pairs + 1 + static_cast<std::size_t>(lengthBytes) + static_cast<std::size_t>(i)] =
                static_cast<uint8_t>(lcn & 0xFF);
    }
    write("crosslink", bytes);

    bytes = pristine;
    {
        // /docs/deep names its own child as its parent.
        const uint64_t deep = RecordOf(basic, "/docs/deep");
        const uint64_t er = RecordOf(basic, "/docs/deep/er");
        const std::size_t erRecord = RecordOffset(basic, er);
        // A file reference holds the record number in its low 48 bits and, in the top 16, the
        // record's sequence number read at 0x10 of its header.
        const uint64_t ref = er | (uint64_t{Get16(bytes, erRecord + 0x10)} << 48);
        const std::size_t record = RecordOffset(basic, deep);
        // Each attribute of type 0x30, $FILE_NAME, keeps its value at the offset stored at 0x14 of
        // its header. That value begins with the parent reference, which is overwritten here.
        for (std::size_t attr : Attributes(bytes, record, 0x30)) {
            const std::size_t value = attr + Get16(bytes, attr + 0x14);
            for (int i = 0; i < 8; ++i)
                bytes[value + static_cast<std::size_t>(i)] = static_cast<uint8_t>(ref >> (8 * i));
        }
    }
    write("parentloop", bytes);
}

class NtfsEnvironment : public ::testing::Environment {
public:
    // Runs once before any test. It builds the damaged images, writes a volume table pairing each
    // letter with its image, and points VELKLEVEL2_VOLUME_TABLE at the path WriteVolumeTable
    // returns.
    void SetUp() override
    {
        MakeDamagedImages();
        std::vector<std::pair<char, std::string>> drives;
        for (const auto& name : kLettered)
            drives.emplace_back(LetterOf(name), Image(name));
        // Being static keeps the string alive after SetUp returns.
        static std::string table = WriteVolumeTable(kImages + "/volumes.tsv", drives, "NTFS");
        ::setenv("VELKLEVEL2_VOLUME_TABLE", table.c_str(), 1);
    }
};
// Registered during static initialization, so gtest runs SetUp before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NtfsEnvironment);

struct Scan {
    int openStatus = -1;
    RecordingSink sink;
    RecordingLog log;
};

std::unique_ptr<Scan> ScanImage(Plugin& plugin, const std::string& name)
{
    auto scan = std::make_unique<Scan>();
    scan->openStatus = plugin.Get()->Open(DevicePath(name).c_str());
    // openStatus stays -1 until Open is tried. The walk runs only when Open returned 0, so a
    // failed open leaves the sink untouched.
    if (scan->openStatus == 0)
        plugin.Get()->EnumerateFiles(&scan->sink, &scan->log, nullptr);
    return scan;
}

int64_t Clusters(const std::vector<Span>& spans)
{
    int64_t total = 0;
    for (const auto& s : spans)
        total += s.length;
    return total;
}

} // namespace

// Every image: runs of every regular file as ntfsinfo reads them, the counts
// as ntfsinfo has them, the bitmap as $Bitmap holds it, every file once, and
// not a byte of the image changed.
class NtfsOracle : public ::testing::TestWithParam<std::string> {};

TEST_P(NtfsOracle, AgreesWithNtfsinfo)
{
    const std::string name = GetParam();
    // The image bytes before the scan; after Close they are compared to show the scan wrote
    // nothing.
    const auto before = ReadBytes(Image(name));
    Plugin plugin(kPlugin);
    ASSERT_NE(plugin.Get(), nullptr) << plugin.Error();
    auto scan = ScanImage(plugin, name);
    ASSERT_EQ(scan->openStatus, 0);
    const auto& sink = scan->sink;
    EXPECT_EQ(sink.beginCalls, 1);
    EXPECT_EQ(sink.endCalls, 1);
    EXPECT_EQ(sink.wasInterrupted, 0);
    // Every delivered file must be counted, and these undamaged images must produce no log
    // reports.
    EXPECT_EQ(sink.filesScanned, sink.calls);
    EXPECT_TRUE(scan->log.reports.empty()) << scan->log.All();

    const VolumeCounts counts = NtfsinfoCounts(name);
    EXPECT_EQ(sink.clusterSize, 4096u);
    EXPECT_EQ(sink.totalClusters, counts.clusters);
    EXPECT_EQ(sink.clustersInUse, counts.clusters - counts.freeClusters);

    const auto bitmap = ReadBytes(kImages + "/" + name + ".bitmap");
    ASSERT_GE(static_cast<int64_t>(bitmap.size()) * 8, counts.clusters);
    std::vector<uint8_t> chunk(8192);
    // Windows of 65531 clusters, five short of the 65536 bits in the 8192-byte buffer, so the
    // starts 0, 65531 and 131062 fall off byte boundaries. The loop runs past the volume's end, so
    // clusters beyond it must read as free.
    for (int64_t first = 0; first < counts.clusters + 100; first += 65536 - 5) {
        // Prefilled with set bits, so any bit the plugin leaves unwritten shows up as a wrongly
        // used cluster.
        std::fill(chunk.begin(), chunk.end(), 0xFF);
        const uint32_t count = 65536 - 5;
        ASSERT_NE(plugin.Get()->ReadBitmap(first, count, chunk.data()), 0);
        for (uint32_t i = 0; i < count; ++i) {
            const int64_t c = first + i;
            const bool want = c < counts.clusters && ((bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1);
            ASSERT_EQ(((chunk[i / 8] >> (i % 8)) & 1) != 0, want) << "cluster " << c;
        }
    }
    // 65537 clusters do not fit the 8192-byte buffer, and the call must return 0.
    EXPECT_EQ(plugin.Get()->ReadBitmap(0, 65537, chunk.data()), 0);

    for (const auto& path : ReadLines(kImages + "/" + name + ".files")) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(sink.files.count(path)) << "missing from the walk";
        // Each listed file's runs must equal ntfsinfo's unnamed $DATA runs with the holes left
        // out.
        EXPECT_EQ(sink.files.at(path), NtfsinfoRuns(name, path));
    }
    for (const auto& [path, count] : sink.seen)
        EXPECT_EQ(count, 1) << path << " delivered more than once";
    // Progress percentages may only rise, and the last must be at most 100.
    for (std::size_t i = 1; i < sink.percents.size(); ++i)
        ASSERT_LE(sink.percents[i - 1], sink.percents[i]);
    EXPECT_LE(sink.percents.back(), 100);
    plugin.Get()->Close();
    EXPECT_EQ(ReadBytes(Image(name)), before) << "the scan changed the image";
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsOracle, ::testing::Values("basic", "frag"));

TEST(NtfsWalk, DeliversTheTreeAsDesigned)
{
    Plugin plugin(kPlugin);
    auto scan = ScanImage(plugin, "basic");
    ASSERT_EQ(scan->openStatus, 0);
    const auto& files = scan->sink.files;
    // original.txt and hardlink.txt name one file, and exactly one of the two names is delivered.
    EXPECT_EQ(files.count("/docs/original.txt") + files.count("/docs/hardlink.txt"), 1u);
    ASSERT_TRUE(files.count("/empty.txt"));
    EXPECT_TRUE(scan->sink.nullExtents.at("/empty.txt"));
    EXPECT_TRUE(files.count("/docs/naïve – 日本語.txt"));
    EXPECT_TRUE(scan->sink.nullExtents.at("/docs/note-1.txt")) << "resident data owns no clusters";
    ASSERT_TRUE(files.count("/"));
    EXPECT_FALSE(files.at("/").empty()) << "the root's index allocation";
    ASSERT_TRUE(files.count("/big"));
    EXPECT_FALSE(files.at("/big").empty());
    ASSERT_TRUE(files.count("/$MFT"));
    EXPECT_EQ(files.at("/$MFT"), NtfsinfoRuns("basic", "inode 0"));
    // sparse.bin's holes add no clusters, which leaves 4.
    EXPECT_EQ(Clusters(files.at("/sparse.bin")), 4) << "holes are skipped";
    const auto packed = files.at("/packed/text-1.txt");
    EXPECT_LT(Clusters(packed), 44) << "a compressed file occupies fewer clusters than its size";
    EXPECT_EQ(packed, NtfsinfoRuns("basic", "/packed/text-1.txt"));

    // The file with 121 names carries an attribute list; it comes once.
    int linkNames = 0;
    std::vector<Span> linked;
    // Counts the paths under /links/ other than single.bin. The 121 names must collapse into one
    // delivery, whose runs match target.bin.
    for (const auto& [path, spans] : files)
        if (path.rfind("/links/", 0) == 0 && path != "/links/single.bin") {
            ++linkNames;
            linked = spans;
        }
    EXPECT_EQ(linkNames, 1);
    EXPECT_EQ(linked, NtfsinfoRuns("basic", "/links/target.bin"));
}

TEST(NtfsWalk, FragmentedDirectoryAndFiles)
{
    Plugin plugin(kPlugin);
    auto scan = ScanImage(plugin, "frag");
    ASSERT_EQ(scan->openStatus, 0);
    ASSERT_TRUE(scan->sink.files.count("/spread"));
    // More than one span shows the directory's allocation is fragmented; big1.bin must have more
    // than four.
    EXPECT_GT(scan->sink.files.at("/spread").size(), 1u);
    EXPECT_GT(scan->sink.files.at("/big1.bin").size(), 4u);
}

struct Damage {
    const char* image;
    int openStatus;
    const char* reportWord;
};

class NtfsDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(NtfsDamage, ClearStatusOrReport)
{
    const Damage damage = GetParam();
    const auto before = ReadBytes(Image(damage.image));
    Plugin plugin(kPlugin);
    auto scan = ScanImage(plugin, damage.image);
    EXPECT_EQ(scan->openStatus, damage.openStatus);
    if (damage.openStatus == 0) {
        EXPECT_EQ(scan->sink.endCalls, 1);
        // An image that opens must be walked past its damage, with each path delivered once and a
        // log message containing the case's word.
        EXPECT_GT(scan->sink.calls, 200) << "the walk goes on past the damage";
        for (const auto& [path, count] : scan->sink.seen)
            EXPECT_EQ(count, 1) << path;
        EXPECT_TRUE(scan->log.Mentions(damage.reportWord)) << scan->log.All();
    } else {
        // An image that fails to open must expose no details.
        EXPECT_EQ(plugin.Get()->GetDetails(), nullptr);
    }
    plugin.Get()->Close();
    EXPECT_EQ(ReadBytes(Image(damage.image)), before);
}

// reportWord is nullptr only for damage that stops Open, since those cases never read the log. The
// name generator names each case after its image.
INSTANTIATE_TEST_SUITE_P(Images, NtfsDamage,
                         ::testing::Values(Damage{"zeroboot", platform::status::kUnrecognizedVolume, nullptr},
                                           Damage{"garbage", platform::status::kUnrecognizedVolume, nullptr},
                                           Damage{"truncated", platform::status::kFileCorrupt, nullptr},
                                           Damage{"badrecord", 0, "failed its checks"},
                                           Damage{"badrunlist", 0, "does not decode"},
                                           Damage{"crosslink", 0, "cross-linked"},
                                           Damage{"parentloop", 0, "parent chain breaks"}),
                         [](const auto& info) { return std::string(info.param.image); });

TEST(NtfsVolume, OpenStatusesAndTheClosedVolume)
{
    Plugin plugin(kPlugin);
    IVolume* volume = plugin.Get();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(std::u16string(volume->GetFileSystemName()), u"NTFS");
    // Y: is not among the letters E through M that SetUp puts in the volume table, so Open must
    // refuse it.
    EXPECT_EQ(volume->Open(u"\\\\.\\Y:"), platform::status::kInvalidDrive);
    // Before a successful Open, the details, the bitmap read and the walk must all refuse, and no
    // walk may begin.
    EXPECT_EQ(volume->GetDetails(), nullptr);
    uint8_t chunk[16] = {};
    EXPECT_EQ(volume->ReadBitmap(0, 64, chunk), 0);
    RecordingSink sink;
    RecordingLog log;
    EXPECT_EQ(volume->EnumerateFiles(&sink, &log, nullptr), platform::status::kNotReady);
    EXPECT_EQ(sink.beginCalls, 0) << "no walk begins without a volume";
    // Closing twice, with nothing open, must be harmless.
    volume->Close();
    volume->Close();

    ASSERT_EQ(volume->Open(DevicePath("basic").c_str()), 0);
    const std::string text = platform::ToUtf8(volume->GetDetails());
    EXPECT_EQ(text.rfind(std::string("Volume: ") + LetterOf("basic") + ":\\\nVolume name: basic\n", 0), 0u) << text;
    EXPECT_NE(text.find("Type: NTFS\nSize: 0.02 GB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MFT size: "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');

    RecordingSink stopping;
    // With stopAfter set to 3, exactly three files must be delivered and counted, and the walk
    // must be marked interrupted.
    stopping.stopAfter = 3;
    volume->EnumerateFiles(&stopping, &log, nullptr);
    EXPECT_EQ(stopping.calls, 3);
    EXPECT_EQ(stopping.filesScanned, 3);
    EXPECT_EQ(stopping.wasInterrupted, 1);
    volume->Close();
    volume->Close();
}

TEST(NtfsVolume, ImageFactsForTheVolumeTable)
{
    platform::Library library;
    // Loads the plugin from its path with the last three characters removed.
    ASSERT_TRUE(library.Load(platform::ToUtf16(kPlugin.substr(0, kPlugin.size() - 3))));
    auto read = library.Function<ReadImageFactsFn>("ReadImageFacts");
    ASSERT_NE(read, nullptr);
    VelkImageFacts facts{};
    ASSERT_EQ(read(Image("basic").c_str(), &facts), 0);
    const VolumeCounts counts = NtfsinfoCounts("basic");
    // The byte counts are cluster counts times the 4096-byte cluster size that AgreesWithNtfsinfo
    // checks.
    EXPECT_EQ(facts.totalBytes, static_cast<uint64_t>(counts.clusters) * 4096);
    EXPECT_EQ(facts.freeBytes, static_cast<uint64_t>(counts.freeClusters) * 4096);
    EXPECT_EQ(std::u16string(facts.label), u"basic");
    const std::string serial = Recorded("basic", "uuid");
    // The serial must equal the eight characters at offset 8 of the recorded uuid output, read as
    // hex.
    EXPECT_EQ(facts.serial, std::stoul(serial.substr(8, 8), nullptr, 16)) << serial;
    EXPECT_EQ(read(Image("garbage").c_str(), &facts), platform::status::kUnrecognizedVolume);
}

// Random damage to the MFT of a real volume, read from memory: a status or a
// walk, never a crash or a read outside the image.
TEST(NtfsReader, SurvivesRandomMftDamage)
{
    const auto pristine = ReadBytes(Image("basic"));
    // The offset of MFT record 0 in basic, taken from its $MFT runs; 0 would mean no run was
    // found.
    const std::size_t mft = RecordOffset("basic", 0);
    ASSERT_GT(mft, 0u);
    std::mt19937 random(11);
    struct NullSink final : fsm::WalkSink {
        bool OnFile(int, std::u16string_view, const fsm::RunList&) override { return true; }
        void OnDamage(const void*, std::size_t, std::u16string_view) override {}
    } sink;
    for (int round = 0; round < 120; ++round) {
        auto bytes = pristine;
        // The fixed seed yields the same 120 damaged volumes every run, each with 1 to 32 random
        // bytes.
        const int flips = 1 + static_cast<int>(random() % 32);
        for (int i = 0; i < flips; ++i)
            bytes[mft + 16 * 1024 + random() % (400u << 10)] = static_cast<uint8_t>(random());
        fsm::ntfs::NtfsReader reader;
        // A volume that fails to open passes on its status alone. One that opens must get through
        // a full walk and a bitmap read.
        if (reader.Open(fsm::MakeMemorySource(std::move(bytes))) != 0)
            continue;
        reader.Walk(sink);
        std::vector<uint8_t> chunk(8192);
        reader.ReadBitmap(0, 65536, chunk.data());
    }
}
