#pragma once
// What the front ends' tests share: the demonstration volume's script, a
// volume-table line for it, and a scratch folder that holds one test's files
// and is removed with them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace clienttest {

// Three files on 100 clusters of 4096 bytes, and a volume-log note:
//   /a  0+10                   one extent: adds 0 to the file term
//   /b  10+10 30+10 50+10      three equal extents: adds 2
//   /c  20+1 40+3              S = 4, Q = 10: adds 16/10 - 1 = 0.6
// The bitmap comes from the extents: used 0-20, 30-42, 50-59 (highest 59),
// free 21-29 and 43-49. So
//   files     A = 2.6
//   used runs B = 44^2 / (21^2 + 13^2 + 10^2) = 1936/710
//   free runs C = 16^2 / (9^2 + 7^2) = 256/130
//   A*B*C = 13.961..., log10 + 1 = 2.1449..., level 2.1.
inline constexpr const char* kDemoScript = "VelkScript 1\n"
                                           "label\tDemo\n"
                                           "serial\t1A2B3C4D\n"
                                           "bytes\t409600\t229376\n"
                                           "clusters\t4096\t100\t44\n"
                                           "file\t/a\t0+10\n"
                                           "file\t/b\t10+10 30+10 50+10\n"
                                           "log\tchecked /b\n"
                                           "file\t/c\t20+1 40+3\n";

// The volume-table line of a fixed script volume of the demonstration's size.
inline std::string ScriptVolumeLine(char letter, const std::string& scriptPath, const std::string& label = "Demo")
{
    return std::string(1, letter) + "\tfixed\tVelkScript\t" + label + "\t1A2B3C4D\t409600\t229376\t" + scriptPath;
}

// /tmp/velk-<what>-XXXXXX, made at once and removed with all in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& what)
    {
        std::string pattern = "/tmp/velk-" + what + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "no scratch folder: " << pattern;
        else
            m_dir = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

private:
    std::string m_dir;
};

} // namespace clienttest
