/*
 * Tests the script parser and the scripted plug-in from both ends: ParseScript directly, a
 * ScriptReader wrapped in fsm::ReaderVolume and opened through a volume table written to a
 * temporary directory, and the plug-in's ReadImageFacts export loaded from SCRIPTED_PLUGIN_PATH.
 * RecordingSink turns each sink and log call into a short line, so a whole walk is compared as one
 * vector of strings. The fixture writes its scripts and table and points the environment at them
 * in SetUp, and TearDown removes both.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Script.h"
#include "ScriptReader.h"
#include "common/ImageFacts.h"
#include "fsm/core/ReaderVolume.h"
#include "platform/Format.h"
#include "platform/Library.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

using scripted::ParseScript;

TEST(Script, RejectsWhatItCannotRead)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 0: empty"},
        {"VelkScript 2\n", "line 1: not a script volume"},
        {"VelkScript 1\nfile\t/a\t1+x\n", "line 2: bad extent list"},
        {"VelkScript 1\nfile\t/a\t1\n", "line 2: bad extent list"},
        {"VelkScript 1\n\nclusters\t0\t10\t1\n", "line 3: bad cluster counts"},
        {"VelkScript 1\nserial\t1FFFFFFFF\n", "line 2: bad serial"},
        {"VelkScript 1\nused\t-1\t4\n", "line 2: bad used run"},
        {"VelkScript 1\nfrobnicate\n", "line 2: unknown directive"},
        {"VelkScript 1\nfile\n", "line 2: unknown directive"},
        {"VelkScript 1\ndamage\n", "line 2: unknown directive"},
    };
    // "file\t/a\t1" fails as an extent list because "1" has no '+', while a bare "file" matches no
    // field count and fails as an unknown directive.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseScript(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Script, ReadsFilesLogsAndBitmap)
{
    std::string error;
    // Covers CRLF on the version line, a comment, negative lengths and starts, which parse
    // unchanged, and the escaped "\n" in the log text, which becomes a real line feed.
    auto s = ParseScript("VelkScript 1\r\n# comment\nlabel\tDemo\nserial\t1a2b3c4d\nclusters\t512\t100\t7\n"
                         "file\t/one\t0+2 10+-1 -5+3\nlog\tsaw\\none\nfile\t/empty\nfile\t/null\t-\n"
                         "damage\ttorn\nunavailable\t65536\n",
                         &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->label, u"Demo");
    EXPECT_EQ(s->serial, 0x1A2B3C4Du);
    EXPECT_EQ(s->clusterSize, 512u);
    EXPECT_EQ(s->totalClusters, 100);
    EXPECT_EQ(s->clustersInUse, 7);
    ASSERT_EQ(s->files.size(), 3u);
    ASSERT_EQ(s->files[0].extents.size(), 3u);
    EXPECT_EQ(s->files[0].extents[1].length, -1);
    EXPECT_EQ(s->files[0].extents[2].first, -5);
    EXPECT_TRUE(s->files[1].extents.empty());
    EXPECT_FALSE(s->files[1].nullList);
    EXPECT_TRUE(s->files[2].nullList);
    // Five steps in script order: three files, one note and one damage.
    ASSERT_EQ(s->steps.size(), 5u);
    EXPECT_EQ(s->steps[1].kind, scripted::ScriptStep::Kind::Note);
    EXPECT_EQ(s->steps[1].text, u"saw\none");
    EXPECT_EQ(s->steps[4].kind, scripted::ScriptStep::Kind::Damage);
    // There is no "used" line, so the bitmap comes from the files.
    EXPECT_TRUE(s->bitmapFromFiles);
    EXPECT_EQ(s->unavailable, std::vector<int64_t>{65536});
}

// Records what the plug-in hands over, and stops where told.
class RecordingSink : public IFileExtentSink, public IVolumeLog {
public:
    int AddFile(int percent, int, int, int, FileRecord* record) override
    {
        std::u16string line = record->path;
        // percent / 10 is written as one character: 33 gives '3', and 100 gives ':', the character
        // after '9'; extent lengths are written the same way, so here they must stay below 10.
        line += u" " + std::u16string(1, static_cast<char16_t>(u'0' + percent / 10));
        if (record->extents)
            for (uint32_t i = 0; i < record->extents->count; ++i)
                line += u" " + std::u16string(1, static_cast<char16_t>(u'0' + record->extents->extents()[i].length));
        else
            line += u" null";
        events.push_back(line);
        // Counts down from filesBeforeStop: 1 stops on the first file, and the default of -1 never
        // reaches zero in any walk these tests make.
        return --filesBeforeStop != 0;
    }
    int EndFiles(int64_t files, int interrupted) override
    {
        events.push_back(u"end " + std::u16string(1, static_cast<char16_t>(u'0' + files)) + (interrupted ? u" stopped" : u""));
        return 1;
    }
    void BeginVolume(uint32_t, uint32_t clusterSize, uint32_t, int64_t total, int64_t inUse) override
    {
        // "begin?" marks a volume whose cluster size or counts differ from kScript's 4096, 40 and
        // 9.
        events.push_back(clusterSize == 4096 && total == 40 && inUse == 9 ? u"begin" : u"begin?");
    }
    void Report(const void*, uint32_t, const char16_t* format, ...) override
    {
        va_list args;
        va_start(args, format);
        events.push_back(u"log " + platform::FormatV(format, args));
        va_end(args);
    }

    std::vector<std::u16string> events;
    int filesBeforeStop = -1;
};

class ScriptedVolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the Xs in place, giving each test its own directory.
        char pattern[] = "/tmp/velk-scripted-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
        Write("script.txt", kScript);
        Write("failing.txt", "VelkScript 1\nopen-status\t21\n");
        Write("damaged.txt", "VelkScript 1\nnonsense\n");
        Write("other.img", std::string(512, 'x'));
        Write("table.txt", "C\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/script.txt\n" +
                               "D\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/failing.txt\n" +
                               "E\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/damaged.txt\n" +
                               "F\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/other.img\n" +
                               "G\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/gone.txt\n" +
                               "I\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/pipe.txt\n");
        ::setenv("VELKLEVEL2_VOLUME_TABLE", (m_dir + "/table.txt").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("VELKLEVEL2_VOLUME_TABLE");
        ::unsetenv("VELKLEVEL2_CONFIG_DIR");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
    // What the volume table asks the plug-in of an image, through its export.
    static int ReadImageFacts(const std::string& path, VelkImageFacts* facts)
    {
        platform::Library plugin;
        if (!plugin.Load(platform::ToUtf16(SCRIPTED_PLUGIN_PATH)))
            return -1;
        const auto read = plugin.Function<ReadImageFactsFn>("ReadImageFacts");
        // -1 marks a plug-in that would not load or lacks the export, which no status case
        // expects.
        return read != nullptr ? read(path.c_str(), facts) : -1;
    }
    static fsm::ReaderVolume Volume()
    {
        // The library name "fsm0" is what the details later show as "served by fsm0".
        return fsm::ReaderVolume(u"VelkScript", std::make_unique<scripted::ScriptReader>(u"VelkScript", u"fsm0"));
    }

    // Three files and a note; the explicit used runs 0+3 and 38+5 replace the files' extents in
    // the bitmap, /c lies far past the 40 clusters, and chunk 65536 is unavailable.
    static constexpr const char* kScript = "VelkScript 1\nclusters\t4096\t40\t9\nfile\t/a\t0+2 4+1\nlog\tmid\n"
                                           "file\t/b\t-\nfile\t/c\t70000+2\nused\t0\t3\nused\t38\t5\n"
                                           "unavailable\t65536\n";
    std::string m_dir;
};

TEST_F(ScriptedVolumeTest, OpensThroughTheVolumeTable)
{
    fsm::ReaderVolume volume = Volume();
    EXPECT_EQ(volume.Open(u"\\\\.\\C:"), 0);
    // The failing script's open-status 21 is expected back as kNotReady.
    EXPECT_EQ(volume.Open(u"\\\\.\\D:"), platform::status::kNotReady);
    // damaged.txt has the right version line, but an unknown directive after it.
    EXPECT_EQ(volume.Open(u"\\\\.\\E:"), platform::status::kFileCorrupt);
    // other.img is 512 'x' bytes, so its prefix does not start a script.
    EXPECT_EQ(volume.Open(u"\\\\.\\F:"), platform::status::kUnrecognizedVolume);
    EXPECT_EQ(volume.Open(u"\\\\.\\G:"), platform::status::kFileNotFound);
    EXPECT_EQ(volume.Open(u"\\\\.\\H:"), platform::status::kInvalidDrive);
    EXPECT_EQ(volume.Open(nullptr), platform::status::kInvalidParameter);
    RecordingSink sink;
    EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), platform::status::kNotReady)
        << "nothing is open after a failed open";
    EXPECT_TRUE(sink.events.empty());
    uint8_t bits[8] = {};
    EXPECT_EQ(volume.ReadBitmap(0, 8, bits), 0);
    EXPECT_EQ(volume.GetDetails(), nullptr);
}

// A script may come through a pipe: the open waits for its writer and reads it whole.
TEST_F(ScriptedVolumeTest, ReadsAScriptThroughAPipe)
{
    ASSERT_EQ(::mkfifo((m_dir + "/pipe.txt").c_str(), 0600), 0);
    // Opening the FIFO for writing blocks until the volume's open reads from it, so the writer
    // runs on its own thread.
    std::thread writer([this] { Write("pipe.txt", kScript); });
    fsm::ReaderVolume volume = Volume();
    EXPECT_EQ(volume.Open(u"\\\\.\\I:"), 0);
    writer.join();
    RecordingSink sink;
    EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), 0);
    // The events are begin, /a, the note, /b, /c and end.
    EXPECT_EQ(sink.events.size(), 6u);

    // Listing never waits on a pipe: it holds no volume to list.
    VelkImageFacts facts{};
    EXPECT_EQ(ReadImageFacts(m_dir + "/pipe.txt", &facts), platform::status::kUnrecognizedVolume);
}

// Log lines are notes: the walk is whole. A damage line makes it a walk of a
// damaged volume, as a reader's damage does.
TEST_F(ScriptedVolumeTest, WalksStopsAndTellsNotesFromDamage)
{
    fsm::ReaderVolume volume = Volume();
    ASSERT_EQ(volume.Open(u"\\\\.\\C:"), 0);
    RecordingSink sink;
    EXPECT_EQ(volume.EnumerateFiles(&sink, &sink, nullptr), 0);
    // /a at 33 percent with runs of 2 and 1, the note, /b at 66 with a null list, then /c at 100,
    // written as ':'.
    EXPECT_EQ(sink.events, (std::vector<std::u16string>{u"begin", u"/a 3 2 1", u"log mid", u"/b 6 null", u"/c : 2",
                                                        u"end 3"}));

    // With 1 the walk ends right after /a with one file counted; with 3 the sink refuses /c, the
    // last file.
    for (const int stopAfter : {1, 3}) {
        RecordingSink stopping;
        stopping.filesBeforeStop = stopAfter;
        volume.EnumerateFiles(&stopping, &stopping, nullptr);
        EXPECT_EQ(stopping.events.back(), stopAfter == 1 ? u"end 1 stopped" : u"end 3 stopped")
            << "stopping on the last file is a stop all the same";
    }

    // Rewriting script.txt and opening again reads the new text: two files with a damage line
    // between them.
    Write("script.txt", "VelkScript 1\nclusters\t4096\t40\t9\nfile\t/a\t0+2 2+1 9+0\ndamage\tchain of /a loops\n"
                        "file\t/b\n");
    ASSERT_EQ(volume.Open(u"\\\\.\\C:"), 0);
    RecordingSink damaged;
    // The damage line does not end the walk, since /b still comes, but the walk reports
    // kFileCorrupt.
    EXPECT_EQ(volume.EnumerateFiles(&damaged, &damaged, nullptr), platform::status::kFileCorrupt);
    // /a is at 50 percent of two files; its runs 0+2 and 2+1 meet as one run of 3, and 9+0 is
    // dropped.
    EXPECT_EQ(damaged.events, (std::vector<std::u16string>{u"begin", u"/a 5 3", u"log chain of /a loops",
                                                           u"/b : null", u"end 2"}))
        << "runs that continue on disk come as one, empty runs not at all";
}

TEST_F(ScriptedVolumeTest, BitmapStopsAtTheVolumeEnd)
{
    fsm::ReaderVolume volume = Volume();
    ASSERT_EQ(volume.Open(u"\\\\.\\C:"), 0);
    uint8_t bits[8];
    // The 0xEE fill shows which bytes ReadBitmap clears and which it leaves alone.
    std::fill(std::begin(bits), std::end(bits), 0xEE);
    ASSERT_NE(volume.ReadBitmap(0, 64, bits), 0);
    // Clusters 0-2 and 38-39 (40 and 41 lie past the volume); nothing past 64 bits touched.
    const uint8_t expected[8] = {0x07, 0, 0, 0, 0xC0, 0, 0, 0};
    // 0x07 is bits 0 to 2 of byte 0; 0xC0 is bits 6 and 7 of byte 4, which are clusters 38 and 39.
    EXPECT_TRUE(std::equal(std::begin(bits), std::end(bits), expected));
    uint8_t small[2] = {0xFF, 0xEE};
    // Clusters 2 to 4: only cluster 2 of run 0+3 falls inside, so byte 0 is cleared and gets bit 0
    // alone, while byte 1 is untouched.
    ASSERT_NE(volume.ReadBitmap(2, 3, small), 0);
    EXPECT_EQ(small[0], 0x01);
    EXPECT_EQ(small[1], 0xEE);
    EXPECT_EQ(volume.ReadBitmap(65536, 8, bits), 0) << "an unavailable chunk";
    // 65537 is one more than the largest count a read may ask for.
    EXPECT_EQ(volume.ReadBitmap(0, 65537, bits), 0);
    volume.Close();
    // A second Close must be accepted, and bitmap reads fail afterwards.
    volume.Close();
    EXPECT_EQ(volume.ReadBitmap(0, 8, bits), 0);
}

// What the volume table and the summary are told of a script volume: its
// "bytes" line, or no size without one; the header alone is read.
TEST_F(ScriptedVolumeTest, FactsAndDetailsComeFromTheHeader)
{
    std::string big = "VelkScript 1\nlabel\tBig\nserial\t1A2B3C4D\n";
    // Pads the header past kScriptHeaderBytes, so its "bytes" line lies beyond what listing reads;
    // the label, which comes before the cut, still arrives.
    while (big.size() < scripted::kScriptHeaderBytes + 100)
        big += "# padding the header past what listing reads\n";
    big += "bytes\t1\t1\n";
    // 536870912 total bytes is 512 MiB, shown later as "0.50 GB"; the escaped "\n" in details
    // becomes a line break.
    Write("bytes.txt", "VelkScript 1\nlabel\tDemo\nserial\t5EED2007\nbytes\t536870912\t359436288\n"
                       "clusters\t4096\t131072\t43319\ndetails\tShipped\\nwith us\nfile\t/a\t0+1\n");
    Write("big.txt", big);
    // damaged.txt starts like a script but does not parse, so it yields no label and no byte
    // counts; /dev/zero, an endless device, must still be answered as unrecognized.
    const struct {
        std::string file;
        int status;
        uint64_t total;
        uint64_t free;
        std::u16string label;
    } cases[] = {
        {"bytes.txt", 0, 536870912, 359436288, u"Demo"},
        {"script.txt", platform::status::kNotSupported, 0, 0, u""},
        {"big.txt", platform::status::kNotSupported, 0, 0, u"Big"},
        {"damaged.txt", platform::status::kNotSupported, 0, 0, u""},
        {"other.img", platform::status::kUnrecognizedVolume, 0, 0, u""},
        {"gone.txt", platform::status::kFileNotFound, 0, 0, u""},
        {"/dev/zero", platform::status::kUnrecognizedVolume, 0, 0, u""},
    };
    for (const auto& c : cases) {
        VelkImageFacts facts{};
        const std::string path = c.file.front() == '/' ? c.file : m_dir + "/" + c.file;
        ASSERT_EQ(ReadImageFacts(path, &facts), c.status) << c.file;
        EXPECT_EQ(facts.totalBytes, c.total) << c.file;
        EXPECT_EQ(facts.freeBytes, c.free) << c.file;
        EXPECT_EQ(std::u16string(facts.label), c.label) << c.file;
    }

    // Points drive C at bytes.txt alone for the details check.
    Write("table.txt", "C\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/bytes.txt\n");
    fsm::ReaderVolume volume = Volume();
    ASSERT_EQ(volume.Open(u"\\\\.\\C:"), 0);
    // The volume lines up to "Size" come first, then DetailLines' text: the library line and the
    // script's two detail lines, each ending in a line feed.
    EXPECT_EQ(platform::ToUtf8(volume.GetDetails()),
              "Volume: C:\\\nVolume name: Demo\nSerial number: 5EED2007\nType: VelkScript\nSize: 0.50 GB\n"
              "Scripted volume served by fsm0\nShipped\nwith us\n");
}

} // namespace
