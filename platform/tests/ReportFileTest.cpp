/*
 * Tests writing report files so that a name appears only once the file is complete. Text is
 * written as one byte per UTF-16 unit with CRLF line ends, into a file that has no name or a
 * ".velk-tmp-" temporary name. At commit it is linked to the requested name or, when that is
 * taken, to the next free numbered name. Failures leave no file behind. Further tests cover
 * sweeping temporaries of dead writers, the folder write probe, exFAT as root and control
 * escaping. Each test gets a fresh folder, removed afterwards.
 */
#include "platform/ReportFile.h"

#include "platform/ControlText.h"
#include "platform/Utf.h"
#include "platform/tests/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

class ReportFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // pattern.data() is writable, and mkdtemp rewrites the X's in place.
        std::string pattern = (fs::temp_directory_path() / "reportfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // NewFile takes narrow paths, ReportFile UTF-16 ones.
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }
    std::u16string PathOf(const std::string& name) const { return ToUtf16(Path(name)); }
    std::string Contents(const std::string& name) const
    {
        std::ifstream in(m_folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Hidden entries are listed too, so a leftover temporary would show up.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path m_folder;
};

TEST_F(ReportFileTest, WritesOneBytePerUnitWithCrLfAndShowsOnlyWhenCommitted)
{
    ReportFile file;
    ASSERT_TRUE(file.Create(PathOf("report.txt")));
    EXPECT_TRUE(file.Write(u"Velk level: 7.3\n"));
    // A lone LF becomes CRLF, so the input "\r\n" comes out as "\r\r\n". Units up to 0xFF are
    // written as single bytes (0xE9, 0xFF).
    EXPECT_TRUE(file.Write(u"caf\u00e9\u00ff\r\n\n"));
    EXPECT_TRUE(file.Write(u""));
    EXPECT_TRUE(file.Flush());
    // Even after Flush the folder is empty, with no temporary visible under any name.
    EXPECT_TRUE(Names().empty()) << "nothing under any name before the end";
    EXPECT_TRUE(file.Commit());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.CommittedPath(), PathOf("report.txt"));
    EXPECT_EQ(Contents("report.txt"), "Velk level: 7.3\r\ncaf\xE9\xFF\r\r\n\r\n");
    EXPECT_EQ(Names(), std::set<std::string>{"report.txt"});

    ReportFile dropped;
    ASSERT_TRUE(dropped.Create(PathOf("dropped.txt")));
    EXPECT_TRUE(dropped.Write(std::u16string(100000, u'x')));
    // A discarded file leaves no name at all, even after 100000 bytes.
    dropped.Discard();
    EXPECT_EQ(Names(), std::set<std::string>{"report.txt"});
}

TEST_F(ReportFileTest, UnitAboveFfWritesNothingOfThatText)
{
    ReportFile file;
    ASSERT_TRUE(file.Create(PathOf("wide.txt")));
    EXPECT_TRUE(file.Write(u"before\n"));
    // A unit above 0xFF rejects that whole call, so "abc" is not written either; unlike a write
    // error, later calls still succeed.
    EXPECT_FALSE(file.Write(u"abc\u0100def"));
    EXPECT_FALSE(file.Write(u"\u20ac"));
    EXPECT_TRUE(file.Write(u"after"));
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(Contents("wide.txt"), "before\r\nafter");
}

// Whatever holds the name (a file of someone else's, a link to one, a link to
// nowhere, a folder) stays as it is; the report takes the next free number.
TEST_F(ReportFileTest, ATakenNameIsNeverReplacedOrFollowed)
{
    std::ofstream(m_folder / "victim") << "root's own file";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Case> cases = {
        {"file", [](const fs::path& p) { std::ofstream(p) << "older"; }},
        {"link to a file", [this](const fs::path& p) { fs::create_symlink(m_folder / "victim", p); }},
        {"dangling link", [this](const fs::path& p) { fs::create_symlink(m_folder / "nowhere", p); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    // Every planted case is run once with a nameless file and once with a named temporary.
    for (const bool named : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary" : ""));
            // remove_all deletes planted links themselves, not their targets, and also removes a
            // planted folder.
            fs::remove_all(m_folder / "s.C-1.txt");
            fs::remove_all(m_folder / "s.C.txt");
            c.plant(m_folder / "s.C.txt");
            NewFile file;
            ASSERT_TRUE(file.Open(Path("s.C.txt"), 0644, named));
            ASSERT_EQ(::write(file.Descriptor(), "new", 3), 3);
            std::string linked;
            ASSERT_TRUE(file.Link(&linked));
            EXPECT_EQ(linked, Path("s.C-1.txt"));
            EXPECT_EQ(Contents("s.C-1.txt"), "new");
            // The result is a new regular file, not the planted link with its target written.
            EXPECT_FALSE(fs::is_symlink(m_folder / "s.C-1.txt"));
            EXPECT_EQ(Contents("victim"), "root's own file");
            // A dangling link's target must not be created by following the link.
            EXPECT_FALSE(fs::exists(m_folder / "nowhere"));
        }
    }
    // Taken numbers are passed over too.
    std::ofstream(m_folder / "s.C-2.txt") << "two";
    // s.C.txt and s.C-1.txt remain from the loop and s.C-2.txt is now taken, so the commit lands
    // on s.C-3.txt.
    ReportFile report;
    ASSERT_TRUE(report.Create(PathOf("s.C.txt")));
    ASSERT_TRUE(report.Commit());
    EXPECT_EQ(report.CommittedPath(), PathOf("s.C-3.txt"));
    EXPECT_EQ(Contents("s.C-2.txt"), "two");
}

TEST_F(ReportFileTest, NumberedNames)
{
    // The number goes before the last extension. A dot inside a folder name is not an extension, a
    // leading-dot name has no extension, and "ends." gets the number before its empty extension.
    const std::pair<const char*, const char*> cases[] = {
        {"ombrix.sum.C-20261213101010.txt", "ombrix.sum.C-20261213101010-1.txt"},
        {"/r/ombrix.err.20261213101010.xml", "/r/ombrix.err.20261213101010-1.xml"},
        {"dir.d/readme", "dir.d/readme-1"},
        {".profile", ".profile-1"},
        {"a/.profile", "a/.profile-1"},
        {"ends.", "ends-1."},
    };
    for (const auto& [path, numbered] : cases)
        EXPECT_EQ(NumberedName(path, 1), numbered) << path;
}

// The writer that must open its file by name gets a temporary of ours, made
// anew (never through a link) and gone once named or dropped.
TEST_F(ReportFileTest, NamedTemporariesComeAndGo)
{
    NewFile kept;
    ASSERT_TRUE(kept.Open(Path("minidump-0.dmp"), 0600, true));
    const fs::path temporary = kept.TemporaryName();
    EXPECT_EQ(temporary.parent_path(), m_folder);
    // The temporary lives in the same folder and starts with ".velk-tmp-<pid>-", the form the
    // stale-temporary sweep looks for.
    EXPECT_EQ(temporary.filename().string().rfind(".velk-tmp-" + std::to_string(getpid()) + "-", 0), 0u);
    struct stat info {};
    // lstat would report a link as a link, so this proves a regular file with exactly the
    // requested 0600 mode.
    ASSERT_EQ(::lstat(temporary.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string linked;
    ASSERT_TRUE(kept.Link(&linked));
    // After Link and Close only the final name remains; the temporary is gone.
    kept.Close();
    EXPECT_EQ(Names(), std::set<std::string>{"minidump-0.dmp"});

    NewFile dropped;
    ASSERT_TRUE(dropped.Open(Path("minidump-1.dmp"), 0600, true));
    // Close without Link removes the temporary and leaves nothing.
    dropped.Close();
    EXPECT_EQ(Names(), std::set<std::string>{"minidump-0.dmp"});
}

TEST_F(ReportFileTest, FailuresLeaveNoFile)
{
    ReportFile missing;
    // errno is cleared so the check sees only what Create set.
    errno = 0;
    EXPECT_FALSE(missing.Create(PathOf("no-such-folder/report.txt")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(missing.IsOpen());
    // A ReportFile that never opened fails every later call.
    EXPECT_FALSE(missing.Write(u"x"));
    EXPECT_FALSE(missing.Commit());

    std::ofstream(m_folder / "old.txt") << "an older summary";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "nameless");
        // The 1000-byte limit and the ignored SIGXFSZ hold only for one loop iteration. With the
        // signal ignored, a write over the limit fails with EFBIG instead of ending the process.
        const FileSizeLimit full(1000);
        // A write that fails on the way: every later call fails too, and
        // nothing is named.
        ReportFile big;
        ASSERT_TRUE(big.Create(PathOf("big.txt")));
        errno = 0;
        // 131072 units pass the limit during Write itself.
        EXPECT_FALSE(big.Write(std::u16string(1 << 17, u'x')));
        EXPECT_EQ(errno, EFBIG);
        EXPECT_FALSE(big.Write(u"more"));
        EXPECT_FALSE(big.Commit());
        EXPECT_EQ(errno, EFBIG);
        // The last bytes fail only when the file is finished.
        ReportFile last;
        ASSERT_TRUE(last.Create(PathOf("old.txt")));
        // Write reports success for 2000 bytes over a 1000-byte limit, so they are not yet written
        // out; the EFBIG appears at Commit.
        EXPECT_TRUE(last.Write(std::u16string(2000, u'y')));
        errno = 0;
        EXPECT_FALSE(last.Commit());
        EXPECT_EQ(errno, EFBIG);
        // The same through a named temporary.
        NewFile raw;
        ASSERT_TRUE(raw.Open(Path("raw.txt"), 0644, named));
        // The write stops at the limit, so fewer than 4000 bytes are reported written.
        EXPECT_LT(::write(raw.Descriptor(), std::string(4000, 'z').data(), 4000), 4000);
        raw.Close();
        // After every failure only the older file remains, with no numbered names and no
        // temporaries.
        EXPECT_EQ(Names(), std::set<std::string>{"old.txt"});
        EXPECT_EQ(Contents("old.txt"), "an older summary");
    }
}

TEST_F(ReportFileTest, StaleTemporariesOfDeadWritersAreSwept)
{
    // A pid that is surely gone: a child that has ended.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // Once reaped, the child's pid belongs to no running process unless it is reused.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string me = std::to_string(getpid());
    const auto make = [this](const std::string& name, int ageSeconds = 0) {
        std::ofstream(m_folder / name) << "";
        if (ageSeconds != 0) {
            // Both the access and modification times are set back by ageSeconds, on the entry
            // itself rather than any link target.
            const timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
            utimensat(AT_FDCWD, Path(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    };
    make(".velk-tmp-" + dead + "-0123456789abcdef");         // writer gone
    make(".velk-write-test-" + dead + "-0123456789abcdef");  // probe of a writer gone
    // 3600 × 24 × 365 × 20 = 630720000 seconds, older than the running pid 1, so that pid cannot
    // own it.
    make(".velk-tmp-1-0123456789abcdef", 3600 * 24 * 365 * 20); // older than the process now at pid 1
    // A probe name without a pid is judged by age: 120 seconds old is swept, while the fresh one
    // kept below stays.
    make(".velk-write-test-Ab12Cd", 120);                     // a probe of an earlier version, lost
    const std::set<std::string> kept = {
        ".velk-tmp-" + me + "-0123456789abcdef", // ours, in use
        ".velk-tmp-1-fedcba9876543210",          // pid 1 is running and is younger than it
        ".velk-write-test-Zz98Yy",               // an earlier version's probe, just made
        "velk-tmp-" + dead + "-x",                // not one of our names
        ".velk-tmp-" + dead,                      // nor this
        "ombrix.sum.C-20261213101010.txt",
    };
    for (const std::string& name : kept)
        make(name);
    // A link named like a dead writer's temporary must stay.
    fs::create_symlink(m_folder / "ombrix.sum.C-20261213101010.txt", m_folder / (".velk-tmp-" + dead + "-link"));
    std::set<std::string> expected = kept;
    expected.insert(".velk-tmp-" + dead + "-link"); // links are never ours
    SweepStaleTemporaries(m_folder.string());
    EXPECT_EQ(Names(), expected);
}

TEST_F(ReportFileTest, TheWriteTestLeavesNothing)
{
    // The probe succeeds and leaves no file of its own.
    EXPECT_TRUE(FolderTakesNewFiles(m_folder.string()));
    EXPECT_TRUE(Names().empty());
    errno = 0;
    EXPECT_FALSE(FolderTakesNewFiles(Path("missing")));
    EXPECT_EQ(errno, ENOENT);
}

// FAT has neither nameless files nor hard links, and through FUSE not even a
// rename that replaces nothing: the report is still made under a temporary
// name of ours and named without touching the older file.
TEST_F(ReportFileTest, FatFoldersTakeReportsAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount an exFAT image";
    const std::string image = Path("exfat.img");
    const std::string mount = Path("mnt");
    fs::create_directory(mount);
    if (std::system(("truncate -s 8M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "mkfs.exfat is missing";
    // The destructor detaches the loop device on every later exit, skips included.
    struct Device {
        std::string path;
        ~Device()
        {
            if (!path.empty())
                std::system(("losetup -d '" + path + "'").c_str());
        }
    } device;
    std::FILE* losetup = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
    char line[256] = {};
    if (losetup != nullptr && std::fgets(line, sizeof line, losetup) != nullptr)
        device.path = std::string(line).substr(0, std::string(line).find('\n'));
    if (losetup != nullptr)
        ::pclose(losetup);
    if (device.path.empty())
        GTEST_SKIP() << "loop devices are not available";
    // The kernel driver is tried first, then the FUSE one.
    if (std::system(("mount -t exfat '" + device.path + "' '" + mount + "' 2>/dev/null || mount.exfat-fuse '" +
                     device.path + "' '" + mount + "' >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "neither the kernel nor FUSE mounts exFAT here";
    // Declared after device, so the unmount runs before the loop device is detached.
    struct Unmount {
        std::string at;
        ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
    } unmount{mount};
    // Confirms the mount took, so the files below land in the image.
    ASSERT_EQ(std::system(("mountpoint -q '" + mount + "'").c_str()), 0);
    std::ofstream(mount + "/sum.txt") << "older";
    // sum.txt stays taken, so the two commits get -1 and then -2.
    for (const char* expected : {"/sum-1.txt", "/sum-2.txt"}) {
        ReportFile file;
        ASSERT_TRUE(file.Create(ToUtf16(mount + "/sum.txt")));
        EXPECT_TRUE(file.Write(u"new\n"));
        EXPECT_TRUE(file.Commit()) << std::strerror(errno);
        EXPECT_EQ(file.CommittedPath(), ToUtf16(mount + expected));
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(mount))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"sum.txt", "sum-1.txt", "sum-2.txt"}));
    std::ifstream older(mount + "/sum.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
}

TEST(ControlText, ControlsAreEscapedAsTheTerminalShowsThem)
{
    // ESC and BEL become visible \xNN text, so the terminal cannot act on them.
    EXPECT_EQ(EscapeControls(u"/\x1b]0;title\x07\x1b[2J"), u"/\\x1b]0;title\\x07\\x1b[2J");
    EXPECT_EQ(EscapeControls(u"a\tb\nc\r\x7f\u009b2J\u202e"), u"a\\x09b\\x0ac\\x0d\\x7f\\u009b2J\\u202e");
    // With true, newlines are kept while other controls are still escaped.
    EXPECT_EQ(EscapeControls(u"Volume name: a\x1b\nType: \x07\n", true), u"Volume name: a\\x1b\nType: \\x07\n");
    // Printable non-ASCII text is left unchanged.
    EXPECT_EQ(EscapeControls(u"caf\u00e9 \u65e5"), u"caf\u00e9 \u65e5");
}

} // namespace
} // namespace platform
