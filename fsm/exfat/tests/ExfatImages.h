#pragma once
// The exFAT test images: made once by make-exfat-images.sh with the real
// tools, committed, and unpacked into the build tree by the exfat_images
// fixture.

#include <fstream>
#include <iterator>
#include <string>

#include "fsm/core/tests/TestSupport.h"

namespace exfattest {

constexpr const char* kImages[] = {"exfat4k.img", "exfat512.img"};

inline std::string ImageFolder() { return VELK_EXFAT_IMAGES; }
inline std::string PluginPath() { return std::string(VELK_BIN_DIR) + "/fsm3.so"; }

// What a peer tool said of an image when it was made: <image less .img>.<tool>.
inline std::string Recorded(const std::string& image, const std::string& tool)
{
    const std::string name = image.substr(0, image.rfind(".img"));
    std::ifstream in(name + "." + tool);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace exfattest
