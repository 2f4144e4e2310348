/*
 * Exercises a settings store that keeps registry-style keys and values in one text file per hive,
 * under a folder chosen from the environment. The fixture gives each test a fresh temporary folder
 * and points the store at a "config" folder inside it, which the store creates on its first write.
 * Each test calls the store's free functions or `UpdateSettings`, then inspects the files on disk
 * directly. Cross-process tests spawn the writer program with the inherited environment, so every
 * child uses the same folder. Messages to the user are checked through the in-memory log, which is
 * kept while no sink is installed.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

// Full hive name. The round-trip test also reads it back as "HKCU" in lower case, so key paths
// match without regard to case or to the short hive name.
constexpr std::u16string_view kKey = u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings";

class SettingsTest : public ::testing::Test {
protected:
    // `mkdtemp` overwrites the X's in `pattern` in place, so `pattern` then holds the folder it
    // created. The "config" subfolder is deliberately left for the store to make.
    void SetUp() override
    {
        char pattern[] = "/tmp/velk-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
    }
    // The environment variable is cleared so the next test cannot inherit this folder. `rm -rf`
    // also removes any set-aside copies, links and lock files the test left behind.
    void TearDown() override
    {
        ::unsetenv("VELKLEVEL2_CONFIG_DIR");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    // The path the tests expect the store to use for the HKEY_CURRENT_USER hive.
    std::string HiveFile() const { return m_dir + "/config/HKEY_CURRENT_USER.settings"; }
    // Writes raw bytes and closes the file at the end of the statement. The config folder must
    // already exist, because a failed open is not reported.
    void WriteHiveFile(const std::string& content) const
    {
        std::ofstream(HiveFile(), std::ios::binary) << content;
    }

    std::string m_dir;
};

TEST_F(SettingsTest, ValuesRoundTripThroughTheFile)
{
    ASSERT_EQ(platform::WriteSettingString(kKey, u"storeFolder", u"/home/u/Ombrix"), 0);
    ASSERT_EQ(platform::WriteSettingDword(kKey, u"Count", 4000000000u), 0);
    // An empty name addresses the key's default value, which is stored alongside the named values.
    ASSERT_EQ(platform::WriteSettingString(kKey, u"", u"default text"), 0);
    // Holds tab, newline, percent and backslash, the characters the file format uses as separators
    // and escapes, plus non-ASCII text, so the escaping must round-trip.
    const std::u16string awkward = u"tab\there\nline 100% \\ \u00e9\u4e2d";
    ASSERT_EQ(platform::WriteSettingString(kKey, u"odd\tname%", awkward), 0);

    std::u16string text;
    uint32_t dword = 0;
    EXPECT_EQ(platform::ReadSettingString(kKey, u"STOREFOLDER", &text), 0) << "names ignore case";
    EXPECT_EQ(text, u"/home/u/Ombrix");
    // 4000000000 is above the largest signed 32-bit value, so this checks that DWORDs are read
    // back unsigned.
    EXPECT_EQ(platform::ReadSettingDword(u"HKCU\\software\\velklevel2\\settings", u"count", &dword), 0);
    EXPECT_EQ(dword, 4000000000u);
    EXPECT_EQ(platform::ReadSettingString(kKey, u"", &text), 0);
    EXPECT_EQ(text, u"default text");
    EXPECT_EQ(platform::ReadSettingString(kKey, u"odd\tname%", &text), 0);
    EXPECT_EQ(text, awkward);

    // A value keeps its type: asking for a string value as a DWORD fails with `kInvalidData` and
    // does not convert.
    EXPECT_EQ(platform::ReadSettingDword(kKey, u"storeFolder", &dword), platform::status::kInvalidData);
    EXPECT_EQ(platform::ReadSettingString(kKey, u"missing", &text), platform::status::kFileNotFound);
    // A missing key and a missing value give the same status. A path with no hive name is a bad
    // parameter instead, as the next line checks.
    EXPECT_EQ(platform::ReadSettingString(u"HKEY_CURRENT_USER\\Nowhere", u"x", &text), platform::status::kFileNotFound);
    EXPECT_EQ(platform::ReadSettingString(u"Software\\NoHive", u"x", &text), platform::status::kInvalidParameter);

    // A name differing only in case replaces the value. The list below still shows the first
    // spelling, "storeFolder".
    ASSERT_EQ(platform::WriteSettingString(kKey, u"StoreFolder", u"/elsewhere"), 0) << "overwrite keeps one value";
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::ListSettingValues(kKey, &names), 0);
    // Names come back in the order they were first written, not sorted.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"storeFolder", u"Count", u"", u"odd\tname%"}));
    // All the strings of a key from one reading: the DWORD is left out.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    ASSERT_EQ(platform::ReadSettingStrings(kKey, &strings), 0);
    EXPECT_EQ(strings, (std::vector<std::pair<std::u16string, std::u16string>>{
                           {u"storeFolder", u"/elsewhere"}, {u"", u"default text"}, {u"odd\tname%", awkward}}));
    // Unlike `ReadSettingString`, a missing key here is not an error: the call succeeds with an
    // empty list.
    ASSERT_EQ(platform::ReadSettingStrings(u"HKEY_CURRENT_USER\\Nowhere", &strings), 0);
    EXPECT_TRUE(strings.empty());

    // Nothing but the hive file and its lock file is left in the folder: the
    // temporary file was renamed.
    DIR* dir = ::opendir((m_dir + "/config").c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    // Skips "." and "..", and any other dot-named entry.
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.')
            files.push_back(e->d_name);
    ::closedir(dir);
    // `readdir` order is unspecified, so the names are sorted before comparing.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER.settings", "HKEY_CURRENT_USER.settings.lock"}));
}

// Writing under a deep path creates each missing key on the way, and `CreateSettingKey` makes an
// empty key, so both {1} and {2} appear as children.
TEST_F(SettingsTest, KeysFormATree)
{
    ASSERT_EQ(platform::WriteSettingString(u"HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32", u"", u"/x.so"), 0);
    ASSERT_EQ(platform::CreateSettingKey(u"HKEY_CLASSES_ROOT\\CLSID\\{2}"), 0);
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::ListSettingSubkeys(u"HKEY_CLASSES_ROOT\\CLSID", &names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"{1}", u"{2}"}));
    // Only immediate children are listed: CLSID, not its subkeys.
    ASSERT_EQ(platform::ListSettingSubkeys(u"HKEY_CLASSES_ROOT", &names), 0);
    EXPECT_EQ(names, std::vector<std::u16string>{u"CLSID"});

    // Deleting a key takes its subkeys and their values with it.
    ASSERT_EQ(platform::DeleteSettingKey(u"HKEY_CLASSES_ROOT\\CLSID\\{1}"), 0);
    std::u16string text;
    EXPECT_EQ(platform::ReadSettingString(u"HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32", u"", &text),
              platform::status::kFileNotFound);
    ASSERT_EQ(platform::ListSettingSubkeys(u"HKEY_CLASSES_ROOT\\CLSID", &names), 0);
    EXPECT_EQ(names, std::vector<std::u16string>{u"{2}"});
    // Deleting a value that does not exist is reported, not ignored.
    EXPECT_EQ(platform::DeleteSettingValue(u"HKEY_CLASSES_ROOT\\CLSID\\{2}", u"none"), platform::status::kFileNotFound);
}

// What is said to the user, from the log kept while no sink is installed.
std::string Said()
{
    // One UTF-8 line per kept entry, so a test can search for a phrase anywhere in what was said.
    std::string text;
    for (const auto& e : platform::RecentLog())
        text += platform::ToUtf8(e.text) + "\n";
    return text;
}

// Returns the sorted names not starting with '.', or an empty list if the folder cannot be opened.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                files.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(SettingsTest, DamagedFilesKeepTheirSoundRecordsAndAreSetAside)
{
    // Sound content up to just before the "end" line. The header "VelkLevel2 settings 1\n" is 22
    // characters, so `head.substr(22)` is the same records without the header, which cases use to
    // splice records after other lines.
    const std::string head = "VelkLevel2 settings 1\nK\t\nK\tSoftware\\VelkLevel2\\Settings\nS\tstoreFolder\t/a\n";
    // The std::string length argument keeps the embedded null bytes of the "not a settings file"
    // case, where a char-pointer constructor would stop at the first one. `keptStoreFolder` says
    // whether "/a" survives the read.
    const struct {
        const char* what;
        std::string content;
        const char* cause;
        bool keptStoreFolder;
    } cases[] = {
        {"cut inside the end line", head + "en", "cut short", true},
        {"cut before the end line", head, "cut short", true},
        {"cut inside a line", head + "S\tdrop\tx", "cut short", true},
        {"not a settings file", std::string("\x7f" "ELF\x01\x02garbage\n\0\0\0", 16), "not a settings file", false},
        {"empty", "", "empty", false},
        {"a value outside any key", "VelkLevel2 settings 1\nS\tx\ty\n" + head.substr(22) + "end\n", "line 2", true},
        {"a number too large", head + "D\tn\t99999999999\nend\n", "line 5", true},
        {"a bad escape", head + "S\tn\tbad %zz escape\nend\n", "line 5", true},
        {"data after the end", "VelkLevel2 settings 1\nK\tA\nend\n" + head.substr(22) + "end\n", "after its end", true},
        // A key line that does not parse takes its values with it: they would
        // land in the key before.
        {"a broken key line", "VelkLevel2 settings 1\nK\tSoftware\\VelkLevel2\\Settings\nK\tB%zz\nS\tstoreFolder\t/wrong\nK\tC\nend\n" , "line 3", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so one case's set-aside copies are not counted in the
        // next.
        const std::string folder = m_dir + "/case" + std::to_string(n++);
        ::setenv("VELKLEVEL2_CONFIG_DIR", folder.c_str(), 1);
        // Mode 0700 keeps the folder inside the ownership and permission rules the store checks
        // before it reads.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/HKEY_CURRENT_USER.settings";
        std::ofstream(file, std::ios::binary) << c.content;
        // Cleared so that `Said()` holds only this case's messages.
        platform::ClearLog();

        // Read as far as it is sound, and said.
        std::u16string text;
        // Records before the damage are kept. In "a value outside any key", the stray value is
        // skipped and reading goes on, so storeFolder is still found. In "a broken key line", the
        // only storeFolder follows the bad key line and is dropped with it.
        EXPECT_EQ(platform::ReadSettingString(kKey, u"storeFolder", &text),
                  c.keptStoreFolder ? 0 : platform::status::kFileNotFound);
        if (c.keptStoreFolder) {
            EXPECT_EQ(text, u"/a");
        }
        // The message names the full path of the damaged file, and the next check looks for the
        // case's cause.
        EXPECT_NE(Said().find("the settings file " + file + " is damaged"), std::string::npos) << Said();
        EXPECT_NE(Said().find(c.cause), std::string::npos) << Said();

        // A change sets the file aside whole, says where, and writes what was read.
        ASSERT_EQ(platform::WriteSettingString(kKey, u"other", u"new"), 0);
        const auto files = FilesIn(folder);
        // Three files: the rewritten hive, the set-aside copy and the lock. "…settings" sorts
        // before "…settings.damaged-…", which sorts before "…settings.lock", so the copy is
        // `files[1]`.
        ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
        // `rfind` with position 0 is a starts-with test.
        EXPECT_EQ(files[1].rfind("HKEY_CURRENT_USER.settings.damaged-", 0), 0u) << files[1];
        std::ifstream aside(folder + "/" + files[1], std::ios::binary);
        // The copy is byte-for-byte the file as it was, including the empty case.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.content);
        EXPECT_NE(Said().find("was damaged ("), std::string::npos) << Said();
        EXPECT_NE(Said().find("it was moved to " + folder + "/" + files[1]), std::string::npos) << Said();
        // The rewrite keeps what was read from the damaged file and adds the new value.
        EXPECT_EQ(platform::ReadSettingString(kKey, u"storeFolder", &text),
                  c.keptStoreFolder ? 0 : platform::status::kFileNotFound);
        EXPECT_EQ(platform::ReadSettingString(kKey, u"other", &text), 0);
        EXPECT_EQ(text, u"new");
    }

    // The wrong value of the broken key never lands in the key before it.
    std::vector<std::u16string> names;
    // The environment still points at the last case's folder, "a broken key line". Only "other" is
    // there, so "/wrong" did not attach to the Settings key.
    ASSERT_EQ(platform::ListSettingValues(kKey, &names), 0);
    EXPECT_EQ(names, std::vector<std::u16string>{u"other"});
    // A second damage in the same second does not replace the first one set aside.
    const std::string folder = m_dir + "/case" + std::to_string(n - 1);
    std::ofstream(folder + "/HKEY_CURRENT_USER.settings", std::ios::binary) << "garbage\n";
    ASSERT_EQ(platform::WriteSettingString(kKey, u"other", u"again"), 0);
    // Four files: the hive, the lock and two set-aside copies, whose names must differ.
    EXPECT_EQ(FilesIn(folder).size(), 4u) << ::testing::PrintToString(FilesIn(folder));
}

TEST_F(SettingsTest, FilesThatCannotBeReadAreNeverReplaced)
{
    // A hive the store cannot read is no empty hive: a change is refused rather than write one over it.
    ASSERT_EQ(platform::WriteSettingString(kKey, u"storeFolder", u"/a"), 0);
    // The hive is removed so a FIFO can take its name.
    ASSERT_EQ(::unlink(HiveFile().c_str()), 0);
    ASSERT_EQ(::mkfifo(HiveFile().c_str(), 0600), 0); // not a regular file: never read, never replaced
    // The store refuses to treat an unreadable hive as empty, so the write fails instead of
    // replacing it.
    EXPECT_EQ(platform::WriteSettingString(kKey, u"other", u"x"), platform::status::kAccessDenied);
    struct stat st {};
    // `lstat` shows the FIFO is still in place, so no new file was renamed over it.
    ASSERT_EQ(::lstat(HiveFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_NE(Said().find("is not a regular file"), std::string::npos) << Said();
}

TEST_F(SettingsTest, ProgramsWritingAtOnceLoseNoValue)
{
    // A desktop program, a sidebar host and velk share one hive: each write is
    // a read-modify-write of the whole file, which must not drop another's.
    constexpr int kWriters = 6;
    constexpr int kValues = 25;
    const std::string key = "HKEY_CURRENT_USER\\Software\\VelkLevel2\\Shared";
    // A value written before the children start must also survive their rewrites of the whole
    // file.
    ASSERT_EQ(platform::WriteSettingString(platform::ToUtf16(key), u"existing", u"kept"), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const std::string name = "writer" + std::to_string(w);
        const std::string count = std::to_string(kValues);
        // Arguments to the writer: key, name prefix and count. It writes "writerN-0" through
        // "writerN-24".
        char* argv[] = {const_cast<char*>(SETTINGS_WRITER_PATH), const_cast<char*>(key.c_str()),
                        const_cast<char*>(name.c_str()), const_cast<char*>(count.c_str()), nullptr};
        pid_t pid = 0;
        // Passing `environ` hands each child the VELKLEVEL2_CONFIG_DIR set in `SetUp`, so every
        // child uses this test's hive.
        ASSERT_EQ(::posix_spawn(&pid, SETTINGS_WRITER_PATH, nullptr, nullptr, argv, environ), 0);
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The writer exits 0 only when every one of its writes returned 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::ListSettingValues(platform::ToUtf16(key), &names), 0);
    // 6 × 25 = 150 written values plus "existing" gives 151. Any lost read-modify-write would
    // leave fewer.
    EXPECT_EQ(names.size(), std::size_t{kWriters * kValues + 1});
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i) {
            const std::u16string name = platform::ToUtf16("writer" + std::to_string(w) + "-" + std::to_string(i));
            std::u16string value;
            EXPECT_EQ(platform::ReadSettingString(platform::ToUtf16(key), name, &value), 0) << platform::ToUtf8(name);
        }
}

TEST_F(SettingsTest, ATransactionReadsChoosesAndWritesAsOne)
{
    // Processes that each read a number and write it back one higher, at once:
    // none may read a number another is about to replace.
    constexpr int kProcesses = 6;
    constexpr int kSteps = 30;
    const std::string key = "HKEY_CURRENT_USER\\Software\\VelkLevel2\\Counter";
    std::vector<pid_t> children;
    for (int w = 0; w < kProcesses; ++w) {
        const std::string count = std::to_string(kSteps);
        // With "count-up" as the fifth word, the writer adds 1 to DWORD "n" 30 times, each inside
        // `UpdateSettings`. A missing "n" counts as 0.
        char* argv[] = {const_cast<char*>(SETTINGS_WRITER_PATH), const_cast<char*>(key.c_str()),
                        const_cast<char*>("n"), const_cast<char*>(count.c_str()), const_cast<char*>("count-up"),
                        nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, SETTINGS_WRITER_PATH, nullptr, nullptr, argv, environ), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    uint32_t n = 0;
    ASSERT_EQ(platform::ReadSettingDword(platform::ToUtf16(key), u"n", &n), 0);
    // 6 × 30 = 180. Two processes reading the same number and both writing it plus one would lose
    // an increment and leave less.
    EXPECT_EQ(n, uint32_t{kProcesses * kSteps});
}

TEST_F(SettingsTest, ATransactionThatFailsWritesNothing)
{
    using platform::SettingsTransaction;
    ASSERT_EQ(platform::WriteSettingString(kKey, u"kept", u"1"), 0);
    // The inode stands in for "rewritten": the store writes a new file and renames it over the
    // hive, so any rewrite changes `st_ino`.
    struct stat before {};
    ASSERT_EQ(::stat(HiveFile().c_str(), &before), 0);
    const struct {
        const char* what;
        std::function<int(SettingsTransaction&)> change;
        int status;
    } cases[] = {
        {"a status", [](SettingsTransaction& t) { t.WriteString(kKey, u"kept", u"2"); return 5; }, 5},
        {"an exception, through the one table",
         [](SettingsTransaction& t) -> int {
             // This write is made before the throw and must be discarded with the rest.
             t.WriteString(kKey, u"kept", u"2");
             // The exception is turned into a status by the same mapping `StatusTest` checks,
             // where `std::invalid_argument` gives 87.
             throw std::invalid_argument("no");
         },
         platform::status::kInvalidParameter},
        {"a store call inside the change",
         [](SettingsTransaction& t) {
             t.WriteString(kKey, u"kept", u"2");
             // A store call made while a transaction is open is refused with `kBusy`. The change
             // returns that status, and the transaction fails with it.
             return platform::WriteSettingString(kKey, u"inner", u"x");
         },
         platform::status::kBusy},
        {"a key of another hive",
         [](SettingsTransaction& t) { return t.WriteString(u"HKEY_CLASSES_ROOT\\X", u"a", u"b"); },
         platform::status::kInvalidParameter},
        {"nothing changed", [](SettingsTransaction& t) { return t.WriteString(kKey, u"kept", u"1"); }, 0},
    };
    for (const auto& c : cases) {
        // A transaction is scoped to one hive, named here by its short form.
        EXPECT_EQ(platform::UpdateSettings(u"HKCU", c.change), c.status) << c.what;
        struct stat after {};
        ASSERT_EQ(::stat(HiveFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": the hive was rewritten";
    }
    std::u16string text;
    EXPECT_EQ(platform::ReadSettingString(kKey, u"kept", &text), 0);
    EXPECT_EQ(text, u"1");
    // A name without a hive is rejected before the change runs.
    EXPECT_EQ(platform::UpdateSettings(u"Software\\NoHive", [](SettingsTransaction&) { return 0; }),
              platform::status::kInvalidParameter);

    // Reads inside see the changes made so far.
    EXPECT_EQ(platform::UpdateSettings(u"HKEY_CURRENT_USER", [](SettingsTransaction& t) {
                  // Reads inside the transaction see this uncommitted write, and the list counts
                  // "kept" and "d", hence 2.
                  t.WriteDword(kKey, u"d", 7);
                  uint32_t d = 0;
                  std::vector<std::u16string> names;
                  return t.ReadDword(kKey, u"d", &d) == 0 && d == 7 && t.ListValues(kKey, &names) == 0 &&
                                 names.size() == 2
                             ? 0
                             : 99;
              }),
              0);
}

TEST_F(SettingsTest, WritesNeverFollowALinkNorTouchWhatIsNotOurs)
{
    // A file of the user's that a link named like each file the store writes points at.
    ASSERT_EQ(platform::WriteSettingString(kKey, u"first", u"1"), 0);
    const std::string target = m_dir + "/precious";
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The temporary name this process would pick: the hive path, ".tmp" and the pid.
    const std::string temporary = HiveFile() + ".tmp" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(target.c_str(), temporary.c_str()), 0);
    // The write must pick another temporary name rather than open the link and write through it.
    ASSERT_EQ(platform::WriteSettingString(kKey, u"second", u"2"), 0) << "another temporary name is taken";
    // A null output pointer is accepted, so the call only checks that the value exists.
    EXPECT_EQ(platform::ReadSettingString(kKey, u"second", nullptr), 0);

    // The hive itself as a link: replaced by the new file, the target untouched.
    ASSERT_EQ(::rename(HiveFile().c_str(), (m_dir + "/hive-copy").c_str()), 0);
    // The real hive is moved away and its name becomes a link to the user's file.
    ASSERT_EQ(::symlink(target.c_str(), HiveFile().c_str()), 0);
    platform::ClearLog();
    // The new hive is renamed over the link, so the link is replaced and its target is untouched
    // (checked below).
    EXPECT_EQ(platform::WriteSettingString(kKey, u"third", u"3"), 0);

    // The lock file as a link: nothing is changed through it.
    ASSERT_EQ(::unlink((HiveFile() + ".lock").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), (HiveFile() + ".lock").c_str()), 0);
    // A link at the lock file's name stops the write before anything is opened through it.
    EXPECT_EQ(platform::WriteSettingString(kKey, u"fourth", u"4"), platform::status::kAccessDenied);
    EXPECT_NE(Said().find("lock file " + HiveFile() + ".lock is a symbolic link"), std::string::npos) << Said();

    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The target's permission bits are unchanged as well as its content.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // `lstat` checks the link itself, not its target.
    ASSERT_EQ(::lstat(temporary.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link is never removed: it is not ours";
}

TEST_F(SettingsTest, TemporariesOfKilledProcessesAreSwept)
{
    ASSERT_EQ(platform::WriteSettingString(kKey, u"a", u"1"), 0);
    // A process that is gone; a running one older than its file; a running one
    // that started after the file was written (its pid taken again).
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string base = HiveFile() + ".tmp";
    const std::string ofGone = base + std::to_string(gone);
    // The parent of the test process is alive. The "-1" suffix shows that a name may carry more
    // after the pid.
    const std::string ofLive = base + std::to_string(::getppid()) + "-1";
    // This process is running, but the file's modification time is set far before it started, so
    // the pid must have been reused. The file is therefore swept.
    const std::string reused = base + std::to_string(::getpid());
    // A name that is not a pid with an optional suffix is left alone.
    const std::string notOurs = base + "1x";
    for (const auto& name : {ofGone, ofLive, reused, notOurs})
        std::ofstream(name) << "VelkLevel2 settings 1\n";
    const struct timeval longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(reused.c_str(), longAgo), 0);
    // A link with a temporary-style name is never removed, whatever pid its name holds.
    const std::string link = base + "999999";
    ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);

    // This write runs the sweep of leftover temporary files.
    ASSERT_EQ(platform::WriteSettingString(kKey, u"b", u"2"), 0);
    EXPECT_NE(::access(ofGone.c_str(), F_OK), 0) << "the process is gone";
    EXPECT_NE(::access(reused.c_str(), F_OK), 0) << "older than the process with its pid";
    EXPECT_EQ(::access(ofLive.c_str(), F_OK), 0) << "its process may still be writing it";
    EXPECT_EQ(::access(notOurs.c_str(), F_OK), 0);
    struct stat st {};
    EXPECT_EQ(::lstat(link.c_str(), &st), 0) << "a link is not ours";
}

TEST_F(SettingsTest, FolderFollowsTheEnvironment)
{
    // The order checked below: VELKLEVEL2_CONFIG_DIR as given, else XDG_CONFIG_HOME plus the
    // folder name, else HOME's .config, else the home directory from the password database.
    EXPECT_EQ(platform::SettingsFolder(), m_dir + "/config");
    ::unsetenv("VELKLEVEL2_CONFIG_DIR");
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(platform::SettingsFolder(), "/xdg/VelkLevel2");
    ::unsetenv("XDG_CONFIG_HOME");
    // Saved so HOME can be restored for the tests that follow.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(platform::SettingsFolder(), "/home/someone/.config/VelkLevel2");
    // A service has no HOME: the user's home from the password database, never /tmp.
    ::unsetenv("HOME");
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(platform::SettingsFolder(), std::string(me->pw_dir) + "/.config/VelkLevel2");
    if (!home.empty())
        ::setenv("HOME", home.c_str(), 1);
}

TEST_F(SettingsTest, FoldersOthersCanChangeAreRefused)
{
    const struct {
        const char* what;
        const char* setup; // run in m_dir
        const char* folder;
        const char* said;
    } cases[] = {
        {"the folder writable by all", "mkdir -m 0700 open && chmod 0777 open", "open", "can be written by others (mode 0777)"},
        {"the folder writable by its group", "mkdir -m 0770 group", "group", "can be written by others (mode 0770)"},
        {"a folder on the way writable by all", "mkdir -m 0777 shared && chmod 0777 shared", "shared/VelkLevel2",
         "which anyone can write (mode 0777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each setup runs through the shell inside the test's folder.
        ASSERT_EQ(std::system(("cd '" + m_dir + "' && " + c.setup).c_str()), 0);
        const std::string folder = m_dir + "/" + c.folder;
        ::setenv("VELKLEVEL2_CONFIG_DIR", folder.c_str(), 1);
        // Reads and writes are both refused, so settings are never taken from a folder others can
        // change.
        EXPECT_EQ(platform::WriteSettingString(kKey, u"a", u"1"), platform::status::kAccessDenied);
        EXPECT_EQ(platform::ReadSettingString(kKey, u"a", nullptr), platform::status::kAccessDenied);
        EXPECT_NE(Said().find("the settings folder " + folder), std::string::npos) << Said();
        EXPECT_NE(Said().find(c.said), std::string::npos) << Said();
        // Nothing was created in the refused folder.
        EXPECT_NE(::access((folder + "/HKEY_CURRENT_USER.settings").c_str(), F_OK), 0);
    }
    // /tmp is writable by all but sticky: a folder of ours in it is fine.
    ASSERT_EQ(std::system(("cd '" + m_dir + "' && mkdir -m 1777 sticky").c_str()), 0);
    ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/sticky/VelkLevel2").c_str(), 1);
    // A sticky ancestor that anyone can write is allowed, and the store creates VelkLevel2 inside
    // it.
    EXPECT_EQ(platform::WriteSettingString(kKey, u"a", u"1"), 0);
}

TEST_F(SettingsTest, AsRootSettingsFolderOfAnotherUserIsRefused)
{
    // Handing a folder to another user with `chown` needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    // Root's settings in a folder another user made (sudo keeping that user's
    // HOME, say) would let that user choose what root loads.
    const std::string folder = m_dir + "/theirs";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The folder is given to uid and gid 65534, which the message below names as its owner.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ::setenv("VELKLEVEL2_CONFIG_DIR", folder.c_str(), 1);
    EXPECT_EQ(platform::WriteSettingString(kKey, u"a", u"1"), platform::status::kAccessDenied);
    EXPECT_NE(Said().find("the settings folder " + folder + " belongs to user 65534, not to this user (0)"),
              std::string::npos)
        << Said();
    EXPECT_NE(::access((folder + "/HKEY_CURRENT_USER.settings").c_str(), F_OK), 0);
    // Inside a folder of another user's, a folder of root's is refused too.
    ::setenv("VELKLEVEL2_CONFIG_DIR", (folder + "/VelkLevel2").c_str(), 1);
    EXPECT_EQ(platform::WriteSettingString(kKey, u"a", u"1"), platform::status::kAccessDenied);
    EXPECT_NE(Said().find("which belongs to user 65534"), std::string::npos) << Said();
}

} // namespace
