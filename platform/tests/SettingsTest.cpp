#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

constexpr std::u16string_view kKey = u"HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velk-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("VELKLEVEL2_CONFIG_DIR");
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string HiveFile() const { return m_dir + "/config/HKEY_CURRENT_USER.settings"; }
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
    ASSERT_EQ(platform::WriteSettingString(kKey, u"", u"default text"), 0);
    const std::u16string awkward = u"tab\there\nline 100% \\ \u00e9\u4e2d";
    ASSERT_EQ(platform::WriteSettingString(kKey, u"odd\tname%", awkward), 0);

    std::u16string text;
    uint32_t dword = 0;
    EXPECT_EQ(platform::ReadSettingString(kKey, u"STOREFOLDER", &text), 0) << "names ignore case";
    EXPECT_EQ(text, u"/home/u/Ombrix");
    EXPECT_EQ(platform::ReadSettingDword(u"HKCU\\software\\velklevel2\\settings", u"count", &dword), 0);
    EXPECT_EQ(dword, 4000000000u);
    EXPECT_EQ(platform::ReadSettingString(kKey, u"", &text), 0);
    EXPECT_EQ(text, u"default text");
    EXPECT_EQ(platform::ReadSettingString(kKey, u"odd\tname%", &text), 0);
    EXPECT_EQ(text, awkward);

    EXPECT_EQ(platform::ReadSettingDword(kKey, u"storeFolder", &dword), platform::status::kInvalidData);
    EXPECT_EQ(platform::ReadSettingString(kKey, u"missing", &text), platform::status::kFileNotFound);
    EXPECT_EQ(platform::ReadSettingString(u"HKEY_CURRENT_USER\\Nowhere", u"x", &text), platform::status::kFileNotFound);
    EXPECT_EQ(platform::ReadSettingString(u"Software\\NoHive", u"x", &text), platform::status::kInvalidParameter);

    ASSERT_EQ(platform::WriteSettingString(kKey, u"StoreFolder", u"/elsewhere"), 0) << "overwrite keeps one value";
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::ListSettingValues(kKey, &names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"storeFolder", u"Count", u"", u"odd\tname%"}));
    // All the strings of a key from one reading: the DWORD is left out.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    ASSERT_EQ(platform::ReadSettingStrings(kKey, &strings), 0);
    EXPECT_EQ(strings, (std::vector<std::pair<std::u16string, std::u16string>>{
                           {u"storeFolder", u"/elsewhere"}, {u"", u"default text"}, {u"odd\tname%", awkward}}));
    ASSERT_EQ(platform::ReadSettingStrings(u"HKEY_CURRENT_USER\\Nowhere", &strings), 0);
    EXPECT_TRUE(strings.empty());

    // Nothing but the hive file and its lock file is left in the folder: the
    // temporary file was renamed.
    DIR* dir = ::opendir((m_dir + "/config").c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.')
            files.push_back(e->d_name);
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER.settings", "HKEY_CURRENT_USER.settings.lock"}));
}

TEST_F(SettingsTest, KeysFormATree)
{
    ASSERT_EQ(platform::WriteSettingString(u"HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32", u"", u"/x.so"), 0);
    ASSERT_EQ(platform::CreateSettingKey(u"HKEY_CLASSES_ROOT\\CLSID\\{2}"), 0);
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::ListSettingSubkeys(u"HKEY_CLASSES_ROOT\\CLSID", &names), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"{1}", u"{2}"}));
    ASSERT_EQ(platform::ListSettingSubkeys(u"HKEY_CLASSES_ROOT", &names), 0);
    EXPECT_EQ(names, std::vector<std::u16string>{u"CLSID"});

    ASSERT_EQ(platform::DeleteSettingKey(u"HKEY_CLASSES_ROOT\\CLSID\\{1}"), 0);
    std::u16string text;
    EXPECT_EQ(platform::ReadSettingString(u"HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32", u"", &text),
              platform::status::kFileNotFound);
    ASSERT_EQ(platform::ListSettingSubkeys(u"HKEY_CLASSES_ROOT\\CLSID", &names), 0);
    EXPECT_EQ(names, std::vector<std::u16string>{u"{2}"});
    EXPECT_EQ(platform::DeleteSettingValue(u"HKEY_CLASSES_ROOT\\CLSID\\{2}", u"none"), platform::status::kFileNotFound);
}

TEST_F(SettingsTest, DamagedFilesReadAsEmpty)
{
    ASSERT_EQ(platform::WriteSettingString(kKey, u"storeFolder", u"/a"), 0);
    std::ifstream in(HiveFile(), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const std::string damaged[] = {
        good.substr(0, good.size() - 4),                      // cut inside the end line
        good.substr(0, good.find("end")),                     // cut before it
        std::string("\x7f" "ELF\x01\x02garbage\n\0\0\0", 16), // not a settings file
        "VelkLevel2 settings 1\nS\tx\ty\nend\n",              // a value outside any key
        "VelkLevel2 settings 1\nK\tA\nD\tn\t99999999999\nend\n",
        "VelkLevel2 settings 1\nK\tA\nS\tn\tbad %zz escape\nend\n",
        "VelkLevel2 settings 1\nK\tA\nend\nK\tB\n",           // data after the end
        "",
    };
    for (const std::string& content : damaged) {
        WriteHiveFile(content);
        std::u16string text;
        EXPECT_EQ(platform::ReadSettingString(kKey, u"storeFolder", &text), platform::status::kFileNotFound)
            << content;
    }
    // Writing replaces a damaged file with a sound one.
    ASSERT_EQ(platform::WriteSettingString(kKey, u"storeFolder", u"/b"), 0);
    std::u16string text;
    EXPECT_EQ(platform::ReadSettingString(kKey, u"storeFolder", &text), 0);
    EXPECT_EQ(text, u"/b");
}

TEST_F(SettingsTest, ProgramsWritingAtOnceLoseNoValue)
{
    // A desktop program, a sidebar host and velk share one hive: each write is
    // a read-modify-write of the whole file, which must not drop another's.
    constexpr int kWriters = 6;
    constexpr int kValues = 25;
    const std::string key = "HKEY_CURRENT_USER\\Software\\VelkLevel2\\Shared";
    ASSERT_EQ(platform::WriteSettingString(platform::ToUtf16(key), u"existing", u"kept"), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const std::string name = "writer" + std::to_string(w);
        const std::string count = std::to_string(kValues);
        char* argv[] = {const_cast<char*>(SETTINGS_WRITER_PATH), const_cast<char*>(key.c_str()),
                        const_cast<char*>(name.c_str()), const_cast<char*>(count.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, SETTINGS_WRITER_PATH, nullptr, nullptr, argv, environ), 0);
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::u16string> names;
    ASSERT_EQ(platform::ListSettingValues(platform::ToUtf16(key), &names), 0);
    EXPECT_EQ(names.size(), std::size_t{kWriters * kValues + 1});
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i) {
            const std::u16string name = platform::ToUtf16("writer" + std::to_string(w) + "-" + std::to_string(i));
            std::u16string value;
            EXPECT_EQ(platform::ReadSettingString(platform::ToUtf16(key), name, &value), 0) << platform::ToUtf8(name);
        }
}

TEST_F(SettingsTest, FolderFollowsTheEnvironment)
{
    EXPECT_EQ(platform::SettingsFolder(), m_dir + "/config");
    ::unsetenv("VELKLEVEL2_CONFIG_DIR");
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(platform::SettingsFolder(), "/xdg/VelkLevel2");
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(platform::SettingsFolder(), std::string(home) + "/.config/VelkLevel2");
    }
}

} // namespace
