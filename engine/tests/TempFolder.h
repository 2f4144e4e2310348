/*
 * Makes a fresh temporary folder the process's current folder for the lifetime of one object, then
 * restores the old one and deletes the folder. Tests use it to see which files the engine writes
 * by relative name.
 */
#pragma once
// A fresh folder made the current one for a test, removed afterwards: the
// engine writes its report files into the current folder.

#include <unistd.h>


#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the XXXXXX in this writable buffer and creates the folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-engine-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
    }
    ~TempFolder()
    {
        // The old folder is restored before the removal, so the process is not left inside a
        // deleted folder.
        std::filesystem::current_path(m_previous);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would restore and remove the same folder a second time.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Lists plain names only, in the order the directory iterator gives them.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

inline std::string ReadBytes(const std::filesystem::path& path)
{
    // Binary mode keeps CRLF line ends exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace enginetest
