// mountx as a front end sees it: loaded by path, bound by name, over a volume
// table file and copies of the scripted plug-in.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "VolumeAccess.h"
#include "VolumeAccessFacts.h"
#include "platform/Library.h"
#include "platform/Utf.h"

namespace {

// A null text becomes "(null)", so a comparison with "" fails instead of dereferencing null.
std::string U8(const char16_t* text) { return text ? platform::ToUtf8(text) : std::string("(null)"); }

// `text` is `prefix`, a fourteen-digit timestamp and `suffix`.
bool Stamped(const std::string& text, const std::string& prefix, const std::string& suffix)
{
    // The length must fit exactly, then the prefix and suffix must match, then every character
    // between them must be a digit; the first non-digit must be where the suffix starts.
    if (text.size() != prefix.size() + 14 + suffix.size() || text.rfind(prefix, 0) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return text.find_first_not_of("0123456789", prefix.size()) == text.size() - suffix.size();
}

// Each test gets its own temporary folder and config folder, and binds the two exports of the
// library at MOUNTX_PATH.
class Mountx : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
        char pattern[] = "/tmp/velk-mountx-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
        ASSERT_TRUE(m_library.Load(platform::ToUtf16(MOUNTX_PATH))) << m_library.Error();
        m_create = m_library.Function<CreateVolumeAccessFn>("CreateVolumeAccess");
        m_free = m_library.Function<FreeVolumeAccessFn>("FreeVolumeAccess");
        ASSERT_TRUE(m_create && m_free);
    }
    void TearDown() override
    {
        // Clears the file-system name variables for fsm0 to fsm5, the table variable and the
        // config folder variable.
        for (int n = 0; n <= 5; ++n)
            ::unsetenv(("VELKSCRIPT_FS_NAME_fsm" + std::to_string(n)).c_str());
        ::unsetenv("VELKLEVEL2_VOLUME_TABLE");
        ::unsetenv("VELKLEVEL2_CONFIG_DIR");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
    // Rows are tab-separated: letter, type, file-system name, label, serial, total bytes, free
    // bytes, script path. In these tests a "-" file-system name means no volume information, and
    // "-" sizes make the free-space query fail.
    void UseTable(const std::string& rows)
    {
        Write("table.txt", rows);
        ::setenv("VELKLEVEL2_VOLUME_TABLE", (m_dir + "/table.txt").c_str(), 1);
    }
    // A plug-in folder holding the scripted plug-in as fsmN for each N named,
    // reporting the given file-system name.
    std::u16string Plugins(std::initializer_list<std::pair<int, const char*>> plugins)
    {
        // mkdir -p lets a second call add plug-ins to a folder that already holds others.
        const std::string folder = m_dir + "/plugins";
        std::system(("mkdir -p '" + folder + "'").c_str());
        for (const auto& [number, name] : plugins) {
            const std::string file = "fsm" + std::to_string(number);
            std::system(("cp '" SCRIPTED_PLUGIN_PATH "' '" + folder + "/" + file + ".so'").c_str());
            ::setenv(("VELKSCRIPT_FS_NAME_" + file).c_str(), name, 1);
        }
        return platform::ToUtf16(folder);
    }

    // The free export takes the pointer's address; ExportsIgnoreNulls shows it sets the pointer to
    // null.
    struct AccessDeleter {
        FreeVolumeAccessFn free;
        void operator()(VolumeAccess* access) const { free(&access); }
    };
    using Access = std::unique_ptr<VolumeAccess, AccessDeleter>;
    // EXPECT rather than ASSERT because the function returns a value; a null result is still
    // wrapped, and unique_ptr never calls the deleter on null.
    Access Create(unsigned mask, const std::u16string& folder)
    {
        VolumeAccess* access = nullptr;
        m_create(&access, mask, folder.c_str());
        EXPECT_NE(access, nullptr);
        return Access(access, AccessDeleter{m_free});
    }
    // The first character of each caption is the drive letter, so this spells the listed drives in
    // list order.
    std::string Letters(VolumeAccess& access)
    {
        std::string letters;
        for (int i = 0; i < access.GetVolumeCount(); ++i)
            letters += U8(access.GetVolumeCaption(static_cast<unsigned>(i))).substr(0, 1);
        return letters;
    }

    std::string m_dir;
    platform::Library m_library;
    CreateVolumeAccessFn m_create = nullptr;
    FreeVolumeAccessFn m_free = nullptr;
};

TEST_F(Mountx, ListsAndDescribesTheDrives)
{
    Write("c.txt", "VelkScript 1\nfile\t/a\t0+1\n");
    Write("fails.txt", "VelkScript 1\nopen-status\t21\n");
    UseTable("C\tfixed\tNTFS\tSystem\t1A2B3C4D\t80000000000\t29600000000\t" + m_dir + "/c.txt\n"
             "D\tremovable\tFAT32\tSTICK\t00001234\t1073741824\t6442451\t" + m_dir + "/fails.txt\n"
             "E\tremote\tnfs\tshare\t0\t-\t-\t\n"
             "F\tfixed\tXFS\tdata\t0\t100\t50\t\n"            // no plug-in serves it
             "G\tfixed\t-\t\t0\t100\t50\t\n"                  // no volume information
             "H\tfixed\tFAT\tEMPTY\t0\t0\t0\t\n"              // no bytes at all
             "I\tfixed\tFAT\tLOST\t0\t-\t-\t" + m_dir + "/gone.txt\n" // free space unknown
             "J\tcdrom\tNTFS\tDISC\t0\t100\t0\t\n"            // not in the masks used
             "K\t0\tNTFS\tODD\t0\t100\t0\t\n");
    // fsm5 repeats fsm0's name: the first one loaded serves the volumes.
    const auto folder = Plugins({{0, "NTFS"}, {1, "FAT32"}, {2, "FAT"}, {3, "Network"}, {5, "NTFS"}});

    // Mask 28 sets bits 2, 3 and 4; the result shows it passes the removable, fixed and remote
    // rows but not J (cdrom) or K (type 0). F has no plug-in, and G has no volume information.
    Access access = Create(28, folder);
    ASSERT_EQ(Letters(*access), "CDEHI");
    // C: 80000000000 / 2^30 is 74.506, and 29600000000 free is exactly 37%. D: 6442451 of
    // 1073741824 is about 0.6%, shown as 1%. H's 0 bytes give the bare "[FAT]" description.
    const struct {
        const char* description;
        const char* caption;
    } expected[] = {
        {"C:\\ 74.51GB System [NTFS]", "C:\\ 74.51GB; 37% free"},
        {"D:\\ 1.00GB STICK [FAT32]", "D:\\ 1.00GB; 1% free"},
        {"E:\\ size unknown share [Network]", "E:\\ size unknown; free space unknown"},
        {"[FAT]", "H:\\ 0.00GB; 0% free"},
        {"I:\\ size unknown LOST [FAT]", "I:\\ size unknown; free space unknown"},
    };
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(U8(access->GetVolumeDescription(i)), expected[i].description);
        EXPECT_EQ(U8(access->GetVolumeCaption(i)), expected[i].caption);
    }
    // The serial is printed as eight upper-case hex digits and the size with a space before GB.
    EXPECT_EQ(U8(access->GetVolumeDetails(0)),
              "Volume: C:\\\nVolume name: System\nSerial number: 1A2B3C4D\nType: NTFS\nSize: 74.51 GB\n");
    // A size the free-space query could not tell is said to be unknown, never a number.
    EXPECT_EQ(U8(access->GetVolumeDetails(4)),
              "Volume: I:\\\nVolume name: LOST\nSerial number: 00000000\nType: FAT\nSize: unknown\n");
    // The facts interface is reached through a second export on the same object.
    IVolumeAccessFacts* facts = m_library.Function<GetVolumeAccessFactsFn>("GetVolumeAccessFacts")(access.get());
    ASSERT_NE(facts, nullptr);
    // Starting at 1 shows that the call with a result of 0 really wrote it.
    uint64_t bytes = 1;
    EXPECT_TRUE(facts->GetVolumeSize(0, &bytes));
    EXPECT_EQ(bytes, 80000000000u);
    EXPECT_TRUE(facts->GetVolumeSize(3, &bytes));
    EXPECT_EQ(bytes, 0u);
    // Index 4 (I) has no measured size and index 5 is past the list; both give false.
    EXPECT_FALSE(facts->GetVolumeSize(4, &bytes));
    EXPECT_FALSE(facts->GetVolumeSize(5, &bytes));
    // The dump name carries the label and serial; the summary name carries only the letter; both
    // end in a fourteen-digit timestamp.
    EXPECT_TRUE(Stamped(U8(access->GetDumpFileName(0)), "Vlm-C-System-1A2B3C4D-", ".txt"));
    EXPECT_TRUE(Stamped(U8(access->GetSummaryFileName(1)), "ombrix.sum.D-", ".txt"));

    // -1 can never be a returned status, so a written 0 is visible.
    int status = -1;
    IVolume* volume = access->OpenVolume(0, &status);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(status, 0);
    // The plug-in's own details: what the volume says of itself, then the reader's lines.
    EXPECT_EQ(U8(volume->GetDetails()), "Volume: C:\\\nVolume name: \nSerial number: 00000000\nType: NTFS\n"
                                         "Size: unknown\nScripted volume served by fsm0\n");
    // Opening fails, yet the volume object comes back with the plug-in's status.
    EXPECT_NE(access->OpenVolume(1, &status), nullptr);
    // D's script sets the open status to 21.
    EXPECT_EQ(status, 21);
    EXPECT_NE(access->OpenVolume(4, &status), nullptr);
    // I's script file does not exist, which gives status 2.
    EXPECT_EQ(status, 2);
    EXPECT_NE(access->OpenVolume(2, nullptr), nullptr) << "a null status is not written";

    // Mask 8 passes only the fixed rows; F and G drop out for the same reasons as before.
    Access fixedOnly = Create(8, folder);
    EXPECT_EQ(Letters(*fixedOnly), "CHI");
    // Mask 1 passes only type 0, which is row K.
    Access typeZero = Create(1, folder);
    EXPECT_EQ(Letters(*typeZero), "K");
}

// ext2 and ext3 go to the plug-in that reads ext4, unless one names them itself.
TEST_F(Mountx, Ext2AndExt3AreReadByTheExt4PlugIn)
{
    Write("v.txt", "VelkScript 1\nfile\t/a\t0+1\n");
    const std::string script = m_dir + "/v.txt";
    UseTable("C\tfixed\text2\tboot\t0\t100\t50\t" + script + "\n"
             "D\tfixed\text3\told\t0\t100\t50\t" + script + "\n"
             "E\tfixed\text4\tnew\t0\t100\t50\t" + script + "\n"
             "F\tfixed\text5\tnone\t0\t100\t50\t" + script + "\n");
    // Gives the status on failure, else the plug-in's "served by" line, else the whole details
    // text.
    const auto served = [&](VolumeAccess& access, unsigned index) {
        int status = -1;
        IVolume* volume = access.OpenVolume(index, &status);
        if (volume == nullptr || status != 0)
            return "status " + std::to_string(status);
        const std::string details = U8(volume->GetDetails());
        const std::size_t line = details.find("Scripted volume served by ");
        return line == std::string::npos ? details : details.substr(line, details.find('\n', line) - line);
    };
    {
        // F's ext5 has no fallback and is not listed.
        Access access = Create(28, Plugins({{0, "NTFS"}, {5, "ext4"}}));
        ASSERT_EQ(Letters(*access), "CDE");
        // The 100 bytes are not zero, so the description keeps its letter and label even though
        // the size rounds to 0.00GB.
        EXPECT_EQ(U8(access->GetVolumeDescription(1)), "D:\\ 0.00GB old [ext3]");
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(served(*access, i), "Scripted volume served by fsm5");
    }
    {
        // A plug-in of its own for ext3 comes first.
        Access access = Create(28, Plugins({{0, "ext3"}, {5, "ext4"}}));
        ASSERT_EQ(Letters(*access), "CDE");
        // C's ext2 still falls back to ext4 (fsm5), while D's ext3 now goes to fsm0, which names
        // it.
        EXPECT_EQ(served(*access, 0), "Scripted volume served by fsm5");
        EXPECT_EQ(served(*access, 1), "Scripted volume served by fsm0");
    }
    std::system(("rm -rf '" + m_dir + "/plugins'").c_str());
    // With no ext4 plug-in the fallback finds nothing, so no ext volume is listed.
    EXPECT_EQ(Letters(*Create(28, Plugins({{0, "NTFS"}}))), "");
}

TEST_F(Mountx, IndexOutOfRangeAndSharedBuffers)
{
    UseTable("C\tfixed\tNTFS\tSystem\t1A2B3C4D\t80000000000\t29600000000\t\n"
             "D\tfixed\tNTFS\tData\t0000BEEF\t1073741824\t0\t\n");
    const auto folder = Plugins({{0, "NTFS"}});
    Access access = Create(8, folder);
    ASSERT_EQ(access->GetVolumeCount(), 2);

    // Every text operation empties the object's buffer first.
    const char16_t* description = access->GetVolumeDescription(0);
    EXPECT_EQ(U8(description), "C:\\ 74.51GB System [NTFS]");
    const char16_t* caption = access->GetVolumeCaption(1);
    // The description and caption pointers are equal, so the next text call overwrites this one.
    EXPECT_EQ(caption, description) << "description and caption share one buffer";
    // The dump name has a buffer of its own, yet the call still empties the object's buffer.
    access->GetDumpFileName(0);
    EXPECT_EQ(U8(caption), "");
    EXPECT_EQ(U8(access->GetVolumeDescription(0)), "C:\\ 74.51GB System [NTFS]");
    // Index 7 is out of range, yet the call still empties the buffer.
    access->GetVolumeDetails(7);
    EXPECT_EQ(U8(description), "");

    // 0xFFFFFFFF checks that the largest unsigned index is rejected and does not wrap around.
    for (unsigned index : {2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(U8(access->GetVolumeDescription(index)), "");
        EXPECT_EQ(U8(access->GetVolumeCaption(index)), "");
        EXPECT_EQ(U8(access->GetVolumeDetails(index)), "");
        EXPECT_EQ(U8(access->GetDumpFileName(index)), "");
        EXPECT_EQ(U8(access->GetSummaryFileName(index)), "");
        int status = 1234;
        EXPECT_EQ(access->OpenVolume(index, &status), nullptr);
        // An index that is out of range leaves the status exactly as it was.
        EXPECT_EQ(status, 1234);
        access->RefreshFreeSpace(index);
    }

    // Dump name, summary name and details have one buffer each for the process.
    Access other = Create(8, folder);
    const char16_t* dump = access->GetDumpFileName(0);
    const char16_t* details = access->GetVolumeDetails(0);
    // Equal pointers from two objects show that the buffer belongs to the process, not the object.
    EXPECT_EQ(other->GetDumpFileName(1), dump);
    // Twenty characters: the prefix up to the timestamp for D, with the label Data and serial
    // 0000BEEF.
    EXPECT_EQ(U8(dump).substr(0, 20), "Vlm-D-Data-0000BEEF-");
    EXPECT_EQ(other->GetVolumeDetails(1), details);
    EXPECT_EQ(U8(details).substr(0, 12), "Volume: D:\\\n");
    EXPECT_EQ(other->GetSummaryFileName(0), access->GetSummaryFileName(1));
}

TEST_F(Mountx, RefreshFreeSpace)
{
    const std::string row = "C\tfixed\tNTFS\tSystem\t1A2B3C4D\t80000000000\t";
    UseTable(row + "29600000000\t\n");
    const auto folder = Plugins({{0, "NTFS"}});
    Access access = Create(8, folder);
    EXPECT_EQ(U8(access->GetVolumeCaption(0)), "C:\\ 74.51GB; 37% free");
    UseTable(row + "79999999999\t\n");
    access->RefreshFreeSpace(0);
    // 79999999999 of 80000000000 is 99.999…%, truncated to 99.
    EXPECT_EQ(U8(access->GetVolumeCaption(0)), "C:\\ 74.51GB; 99% free");
    UseTable("C\tfixed\tNTFS\tSystem\t1A2B3C4D\t-\t-\t\n");
    access->RefreshFreeSpace(0);
    // A failed refresh empties only the free share and leaves the size.
    EXPECT_EQ(U8(access->GetVolumeCaption(0)), "C:\\ 74.51GB; free space unknown") << "the size stays";
    UseTable(row + "40000000000\t\n");
    access->RefreshFreeSpace(0);
    // 40000000000 of 80000000000 gives 50.
    EXPECT_EQ(U8(access->GetVolumeCaption(0)), "C:\\ 74.51GB; 50% free");

    // Listed while its size could not be read: the size stays unknown, the free share is brought up to date.
    UseTable("C\tfixed\tNTFS\tSystem\t1A2B3C4D\t-\t-\t\n");
    Access unknown = Create(8, folder);
    EXPECT_EQ(U8(unknown->GetVolumeCaption(0)), "C:\\ size unknown; free space unknown");
    UseTable(row + "40000000000\t\n");
    unknown->RefreshFreeSpace(0);
    // A refresh fills in the free share but does not fill in a size that was never measured.
    EXPECT_EQ(U8(unknown->GetVolumeCaption(0)), "C:\\ size unknown; 50% free");
}

TEST_F(Mountx, SkipsPluginsThatCannotServe)
{
    UseTable("C\tfixed\tNTFS\tSystem\t0\t100\t50\t\n"
             "D\tfixed\tFAT32\tData\t0\t100\t50\t\n");
    const std::string folder = m_dir + "/plugins";
    std::system(("mkdir -p '" + folder + "'").c_str());
    // Numbers 0 to 3 are each unusable: not a library, no exports, CreateVolume only, and a null
    // volume object. So nothing is listed.
    Write("plugins/fsm0.so", "this is not a shared library\n");
    std::system(("cp '" TEST_PLUGIN_DIR "/test_plugin_noexports.so' '" + folder + "/fsm1.so'").c_str());
    std::system(("cp '" TEST_PLUGIN_DIR "/test_plugin_createonly.so' '" + folder + "/fsm2.so'").c_str());
    std::system(("cp '" TEST_PLUGIN_DIR "/test_plugin_nullvolume.so' '" + folder + "/fsm3.so'").c_str());
    Access none = Create(8, platform::ToUtf16(folder));
    EXPECT_EQ(none->GetVolumeCount(), 0);

    // fsm5 serving FAT32 is now reached after those four and lists D.
    Plugins({{5, "FAT32"}});
    Access one = Create(8, platform::ToUtf16(folder));
    EXPECT_EQ(Letters(*one), "D");

    // A folder that does not exist loads nothing and lists nothing.
    Access missing = Create(8, platform::ToUtf16(m_dir + "/no-such-folder"));
    EXPECT_EQ(missing->GetVolumeCount(), 0);
}

TEST_F(Mountx, SaysWhyPluginsAndDrivesAreMissing)
{
    UseTable("C\tfixed\tNTFS\tSystem\t0\t100\t50\t" + m_dir + "/gone.txt\n"
             "D\tfixed\tbtrfs\tLinux\t0\t100\t50\t/dev/sdz2\n"
             "E\tremovable\t-\t\t0\t-\t-\t\n");
    const std::string folder = m_dir + "/plugins";
    std::system(("mkdir -p '" + folder + "'").c_str());
    std::system(("cp '" TEST_PLUGIN_DIR "/test_plugin_needsgone.so' '" + folder + "/fsm0.so'").c_str());
    Write("plugins/fsm1.so", "this is not a shared library\n");
    std::system(("cp '" TEST_PLUGIN_DIR "/test_plugin_noexports.so' '" + folder + "/fsm2.so'").c_str());
    // The table's D is btrfs, so after fsm3 matches C the search goes on to fsm5, and every number
    // ends up tried.
    Plugins({{3, "NTFS"}}); // fsm5 is simply not there: nothing to report
    Access access = Create(28, platform::ToUtf16(folder));
    const auto factsOf = m_library.Function<GetVolumeAccessFactsFn>("GetVolumeAccessFacts");
    ASSERT_NE(factsOf, nullptr);
    EXPECT_EQ(factsOf(nullptr), nullptr);
    IVolumeAccessFacts* facts = factsOf(access.get());
    ASSERT_NE(facts, nullptr);

    ASSERT_EQ(facts->GetPluginFailureCount(), 3);
    EXPECT_EQ(U8(facts->GetPluginFailure(0)),
              "fsm0.so: libvelk_test_gone.so: cannot open shared object file: No such file or directory");
    // Here the loader's message already starts with the full path, so it is kept as it is.
    EXPECT_EQ(U8(facts->GetPluginFailure(1)).rfind(folder + "/fsm1.so: ", 0), 0u) << U8(facts->GetPluginFailure(1));
    EXPECT_EQ(U8(facts->GetPluginFailure(2)), "fsm2.so: lacks the CreateVolume and DeleteVolume exports");
    // Index 3 is past the three failures and gives an empty text.
    EXPECT_EQ(U8(facts->GetPluginFailure(3)), "");

    EXPECT_EQ(Letters(*access), "C");
    EXPECT_EQ(U8(facts->GetDriveCause(u'D')), "btrfs is not supported");
    // The lower-case letter finds the same cause.
    EXPECT_EQ(U8(facts->GetDriveCause(u'd')), "btrfs is not supported");
    EXPECT_EQ(U8(facts->GetDriveCause(u'C')), "");
    // The removable drive has no readable volume information, and no cause is given for it.
    EXPECT_EQ(U8(facts->GetDriveCause(u'E')), "") << "an empty drive has nothing to explain";
    EXPECT_EQ(U8(facts->GetDriveCause(u'?')), "");

    int status = 0;
    access->OpenVolume(0, &status);
    // C's script file is missing; the open fails with 2 and the cause is kept per volume.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(U8(facts->GetOpenCause(0)), "no such file or directory");
    // Index 7 is past the list and gives an empty cause.
    EXPECT_EQ(U8(facts->GetOpenCause(7)), "");
}

TEST_F(Mountx, LoadsNoPluginPastTheOneTheVolumesNeed)
{
    Write("c.txt", "VelkScript 1\nfile\t/a\t0+1\n");
    UseTable("C\tfixed\tFAT32\tSystem\t0\t100\t50\t" + m_dir + "/c.txt\n");
    const auto folder = Plugins({{0, "NTFS"}, {1, "FAT32"}});
    Write("plugins/fsm2.so", "this is not a shared library\n");
    Access access = Create(28, folder);
    const auto factsOf = m_library.Function<GetVolumeAccessFactsFn>("GetVolumeAccessFacts");
    ASSERT_NE(factsOf, nullptr);
    // fsm2 would have failed; it was never needed, so never tried.
    EXPECT_EQ(factsOf(access.get())->GetPluginFailureCount(), 0);
    ASSERT_EQ(Letters(*access), "C");
    int status = -1;
    ASSERT_NE(access->OpenVolume(0, &status), nullptr);
    EXPECT_EQ(status, 0);
}

TEST_F(Mountx, GarbageTableListsNothing)
{
    // One unreadable row makes the whole table list nothing, even the good C row before it.
    UseTable(std::string("C\tfixed\tNTFS\tSystem\t0\t100\t50\t\n\x01\x02 garbage\tline\n"));
    Access access = Create(28, Plugins({{0, "NTFS"}}));
    EXPECT_EQ(access->GetVolumeCount(), 0);
    EXPECT_EQ(U8(access->GetVolumeDescription(0)), "");
}

TEST_F(Mountx, ExportsIgnoreNulls)
{
    // A null output pointer, a null pointer-to-pointer and a pointer to null are each ignored.
    m_create(nullptr, 28, nullptr);
    m_free(nullptr);
    VolumeAccess* access = nullptr;
    m_free(&access);
    UseTable("");
    // An empty table and a null folder still give an object.
    m_create(&access, 28, nullptr);
    ASSERT_NE(access, nullptr);
    m_free(&access);
    // Freeing sets the caller's pointer to null, so freeing it again does nothing.
    EXPECT_EQ(access, nullptr);
    m_free(&access);
}

// Runs twice: as this system (0, 1, 2, 3, 5, 6) and with the version word of the
// legacy family (1, 2, 4; remote drives never listed).
TEST_F(Mountx, PluginNumbersFollowThePlatform)
{
    UseTable("C\tfixed\tFS0\t\t0\t100\t50\t\n"
             "D\tfixed\tFS1\t\t0\t100\t50\t\n"
             "E\tfixed\tFS3\t\t0\t100\t50\t\n"
             "F\tfixed\tFS4\t\t0\t100\t50\t\n"
             "G\tfixed\tFS5\t\t0\t100\t50\t\n"
             "I\tfixed\tFS6\t\t0\t100\t50\t\n"
             "H\tremote\tcifs\tshare\t0\t100\t50\t\n");
    const auto folder =
        Plugins({{0, "FS0"}, {1, "FS1"}, {2, "Network"}, {3, "FS3"}, {4, "FS4"}, {5, "FS5"}, {6, "FS6"}});
    Access access = Create(28, folder);
    const char* word = std::getenv("VELKLEVEL2_VERSION_WORD");
    const bool legacy = word && std::string(word) == "0x5F04";
    // On the default numbers, FS4 needs fsm4, which is never tried, so F is missing. On the legacy
    // numbers only fsm1 and fsm4 match, and remote H is skipped.
    EXPECT_EQ(Letters(*access), legacy ? "DF" : "CDEGHI");
}

} // namespace
