#pragma once
// The XFS test images: the committed ones (made once by make-xfs-images.sh as
// root with the real tools, with what the peer tools said of them), unpacked
// by the test's fixture; and the image of 100,000 files, too big to commit,
// which the same script makes when its test runs, as root.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsm/core/tests/TestSupport.h"

namespace xfstest {

constexpr const char* kImages[] = {"xfs4k.img", "xfs1k.img"};

inline std::string ImageFolder() { return VELK_XFS_IMAGES; }
inline std::string PluginPath() { return std::string(VELK_BIN_DIR) + "/fsm6.so"; }

// What a peer tool said of `image` when it was made (<image>.<tool>).
inline std::string Recorded(const std::string& image, const std::string& tool)
{
    std::ifstream in(image + "." + tool);
    EXPECT_TRUE(in) << "no " << tool << " output recorded for " << image;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty when the image of 100,000 files in folders of 500 is made, else why
// it cannot be.
inline const std::string& MakeManyFiles()
{
    static const std::string problem = [] {
        for (const char* tool : {"mkfs.xfs", "xfs_db", "xfs_io"}) {
            if (!fstest::HaveTool(tool))
                return std::string("needs ") + tool + " (xfsprogs)";
        }
        const fstest::CommandResult made = fstest::RunCommand(
            std::string("bash ") + VELK_XFS_SCRIPT_DIR "/make-xfs-images.sh " VELK_XFS_TEST_DIR "/many 100000");
        if (made.exitCode == 77)
            return "the image of 100,000 files needs root and a loop device: " + made.output;
        return made.exitCode == 0 ? std::string() : "make-xfs-images.sh failed: " + made.output;
    }();
    return problem;
}

inline std::string ManyFilesImage() { return VELK_XFS_TEST_DIR "/many/xfs100000.img"; }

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

// The bytes blocktrash changed in a copy of xfs4k.img with `seed`, recorded
// as "offset value" lines, put into `bytes`.
inline void ApplyBlocktrash(int seed, std::vector<uint8_t>& bytes)
{
    std::ifstream in(ImageFolder() + "/xfs4k.img.blocktrash-" + std::to_string(seed));
    ASSERT_TRUE(in) << "no blocktrash recorded for seed " << seed;
    std::size_t changed = 0;
    for (unsigned long long offset = 0, value = 0; in >> offset >> value; ++changed) {
        ASSERT_LT(offset, bytes.size());
        bytes[offset] = static_cast<uint8_t>(value);
    }
    ASSERT_GT(changed, 0u) << "seed " << seed;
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
