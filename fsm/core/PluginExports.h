#pragma once
// What each plug-in defines for the exports every plug-in shares
// (PluginExports.cpp, built into each plug-in).

#include <memory>

#include "VolumeReader.h"
#include "common/ImageFacts.h"

namespace fsm {

// The name GetFileSystemName answers, as Windows spells it.
const char16_t* PluginFileSystemName() noexcept;
// A new reader for one volume.
std::unique_ptr<VolumeReader> MakePluginReader();

// Size, free space, label and serial of the volume in an image, as the
// "ReadImageFacts" export tells them: 0 or a Win32 status.
int ReadImageFacts(VolumeReader& reader, const char* imagePath, VelkImageFacts* facts);
// The same of the window [offset, offset + length) of the image: one partition.
int ReadImageWindowFacts(VolumeReader& reader, const char* imagePath, uint64_t offset, uint64_t length,
                         VelkImageFacts* facts);

} // namespace fsm
