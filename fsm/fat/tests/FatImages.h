#pragma once
// The FAT test images: made once by make-fat-images.sh with the real tools,
// committed, and unpacked into the build tree by the fat_images fixture.

#include <fstream>
#include <iterator>
#include <string>

#include "fsm/core/tests/TestSupport.h"

namespace fattest {

struct FatImage {
    const char* file;
    const char* fileSystemName;
    const char* plugin; // the plug-in that serves it
};

constexpr FatImage kImages[] = {
    {"fat12.img", "FAT", "fsm2.so"},
    {"fat16.img", "FAT", "fsm2.so"},
    {"fat32.img", "FAT32", "fsm1.so"},
};

inline std::string ImageFolder() { return VELK_FAT_IMAGES; }
inline std::string PluginPath(const std::string& plugin) { return std::string(VELK_BIN_DIR) + "/" + plugin; }

// What a peer tool said of an image when it was made: <image less .img>.<tool>.
inline std::string Recorded(const std::string& image, const std::string& tool)
{
    const std::string name = image.substr(0, image.rfind(".img"));
    std::ifstream in(name + "." + tool);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace fattest
