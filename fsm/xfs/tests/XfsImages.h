#pragma once
// The XFS test images, made once per test process by make-xfs-images.sh.

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fsm/core/tests/TestSupport.h"

namespace xfstest {

constexpr const char* kImages[] = {"xfs4k.img", "xfs1k.img"};

inline std::string ImageFolder() { return VELK_XFS_TEST_DIR "/images"; }
inline std::string PluginPath() { return std::string(VELK_BIN_DIR) + "/fsm6.so"; }

inline std::string Make(const std::string& argument)
{
    for (const char* tool : {"mkfs.xfs", "xfs_db", "xfs_io", "setfattr"}) {
        if (!fstest::HaveTool(tool))
            return std::string("needs ") + tool + " (xfsprogs, attr)";
    }
    fstest::CommandResult made = fstest::RunCommand(std::string("bash ") + VELK_XFS_SCRIPT_DIR "/make-xfs-images.sh " +
                                                    ImageFolder() + argument);
    if (made.exitCode == 77)
        return "XFS images need root and a loop device: " + made.output;
    return made.exitCode == 0 ? std::string() : "make-xfs-images.sh failed: " + made.output;
}

// Empty when the images are there, else why they cannot be made.
inline const std::string& MakeImages()
{
    static const std::string problem = Make("");
    return problem;
}

// The image of 100,000 files in folders of 500.
inline const std::string& MakeManyFiles()
{
    static const std::string problem = Make(" 100000");
    return problem;
}

using Runs = std::vector<std::pair<int64_t, int64_t>>;

// The extents xfs_bmap gave for each path ("/" + its path on the mount), in
// blocks of `blockSize`, physically adjacent ones joined as a reader's runs are.
inline std::map<std::string, Runs> ReadBmap(const std::string& file, uint32_t blockSize)
{
    std::map<std::string, Runs> files;
    Runs* runs = nullptr;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (line[0] != '\t' && line[0] != ' ' && line.back() == ':') {
            runs = &files["/" + line.substr(0, line.size() - 1)];
            continue;
        }
        long long from = 0;
        long long to = 0;
        std::size_t at = line.find("]: ");
        if (runs == nullptr || at == std::string::npos ||
            std::sscanf(line.c_str() + at + 3, "%lld..%lld", &from, &to) != 2)
            continue; // a hole, or "no extents"
        const int64_t first = from * 512 / blockSize;
        const int64_t length = (to - from + 1) * 512 / blockSize;
        if (!runs->empty() && runs->back().first + runs->back().second == first)
            runs->back().second += length;
        else
            runs->emplace_back(first, length);
    }
    return files;
}

// The number after `label` in a tool's output; -1 if none.
inline int64_t Number(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    long long value = -1;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + label.size(), " %lld", &value) != 1)
        return -1;
    return value;
}

} // namespace xfstest
