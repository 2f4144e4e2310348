/*
 * Checks how the version text embedded in a binary is read and shortened. ShortVersion is driven
 * from a table; the running test program and a probe module beside it are read directly; a copy
 * under a very long path is read; and broken or foreign files must give an empty result. The
 * fixture makes a fresh folder under /tmp for each test, removes it afterwards, and finds the
 * probe next to the test executable.
 */
#include "platform/FileVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace platform {
namespace {

TEST(FileVersion, ShortVersionTable)
{
    // Only whole zero components are dropped, so the "10" in "3, 10" keeps its zero; empty input
    // gives empty output.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"3, 13, 0, 0", u"3.13"},
        {u"3, 0, 0, 1", u"3.1"},   // every ".0" goes, not only those at the end
        {u"3, 10, 0, 0", u"3.10"},
        {u"3, 0, 0, 0", u"3"},
        {u"", u""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(ShortVersion(text), shown);
}

class FileVersionFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so pattern then names the folder it created.
        char pattern[] = "/tmp/velk-version-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // Finding the probe through /proc/self/exe makes it independent of the working directory.
        m_probe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "versionprobe.so";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::filesystem::path Write(const std::string& name, const std::string& bytes)
    {
        std::filesystem::path path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_probe;
};

TEST_F(FileVersionFiles, ReadsWhatTheBuildEmbedded)
{
    // With no argument, ReadProgramVersion reads the running program and shortens "3, 13, 0, 0" to
    // "3.13".
    EXPECT_EQ(ReadFileVersionText("/proc/self/exe"), u"3, 13, 0, 0");
    EXPECT_EQ(ReadProgramVersion(), u"3.13");
    EXPECT_EQ(ReadFileVersionText(m_probe), u"3, 0, 0, 1");
    EXPECT_EQ(ReadProgramVersion(m_probe), u"3.1");
}

TEST_F(FileVersionFiles, LongInstallPathStillReads)
{
    std::filesystem::path folder = m_folder;
    for (int i = 0; i < 4; ++i)
        folder /= std::string(200, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    std::filesystem::path copy = folder / "VelkLevel2";
    std::filesystem::copy_file("/proc/self/exe", copy);
    // Four components of 200 characters plus separators and the temporary folder give a path over
    // 800 bytes.
    ASSERT_GT(copy.string().size(), 800u);
    EXPECT_EQ(ReadProgramVersion(copy), u"3.13");
}

TEST_F(FileVersionFiles, UnreadableGivesEmpty)
{
    std::ifstream in(m_probe, std::ios::binary);
    const std::string probe(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(probe.size(), 4096u);

    // The section header table pointing past the end of the file.
    std::string badTable = probe;
    const uint64_t past = probe.size() + 1;
    // Eight bytes at offset 0x28 are overwritten in host byte order with a value one past the
    // file's size, which is the broken table position the comment above describes.
    std::memcpy(badTable.data() + 0x28, &past, sizeof past);

    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "FileVersion 3, 13, 0, 0\n"},
        {"header-only", probe.substr(0, 64)},
        {"cut-short", probe.substr(0, probe.size() / 2)},
        {"bad-table", badTable},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(ReadProgramVersion(Write(name, bytes)), u"") << name;
    EXPECT_EQ(ReadProgramVersion(m_folder / "missing"), u"");
    // A folder given as the path must also yield empty.
    EXPECT_EQ(ReadProgramVersion(m_folder), u"");
    // A real binary without version information.
    EXPECT_EQ(ReadProgramVersion("/bin/sh"), u"");
}

} // namespace
} // namespace platform
