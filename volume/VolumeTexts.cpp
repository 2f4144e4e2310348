#include "VolumeTexts.h"

#include "platform/ControlText.h"
#include "platform/Format.h"

namespace mountx {

namespace {

// What stands in a text for a size or free space the query could not tell:
// words, never a number (an all-ones byte count would read as 17179869184 GB).
constexpr const char16_t* kSizeUnknown = u"size unknown";
constexpr const char16_t* kFreeUnknown = u"free space unknown";

} // namespace

std::u16string VolumeDescription(const VolumeRecord& volume)
{
    if (!volume.size)
        return platform::Format(u"%c:\\ %s %s [%s]", volume.driveLetter, kSizeUnknown, volume.label.c_str(),
                                volume.fileSystemName.c_str());
    if (*volume.size == 0.0)
        return platform::Format(u"[%s]", volume.fileSystemName.c_str());
    return platform::Format(u"%c:\\ %.2fGB %s [%s]", volume.driveLetter, *volume.size, volume.label.c_str(),
                            volume.fileSystemName.c_str());
}

std::u16string VolumeCaption(const VolumeRecord& volume)
{
    const std::u16string size = volume.size ? platform::Format(u"%.2fGB", *volume.size) : kSizeUnknown;
    const std::u16string free = volume.percentFree ? platform::Format(u"%d%% free", *volume.percentFree) : kFreeUnknown;
    return platform::Format(u"%c:\\ %s; %s", volume.driveLetter, size.c_str(), free.c_str());
}

std::u16string VolumeDetails(const VolumeRecord& volume)
{
    // Lines of a summary file: a line feed in a label must not make one of its own.
    const std::u16string size = volume.size ? platform::Format(u"%.2f GB", *volume.size) : u"unknown";
    return platform::Format(u"Volume: %c:\\\nVolume name: %s\nSerial number: %08X\nType: %s\nSize: %s\n",
                            volume.driveLetter, platform::EscapeControls(volume.label).c_str(), volume.serialNumber,
                            volume.fileSystemName.c_str(), size.c_str());
}

std::u16string DumpFileName(const VolumeRecord& volume, const std::u16string& timestamp)
{
    // The label is part of a bare file name: a "/" in it (possible in a Linux
    // label) would put the dump into another folder, and a control would reach
    // the terminal of whoever lists the folder.
    std::u16string label = platform::EscapeControls(volume.label);
    for (char16_t& c : label)
        if (c == u'/')
            c = u'_';
    return platform::Format(u"Vlm-%c-%s-%08X-%s.txt", volume.driveLetter, label.c_str(), volume.serialNumber,
                            timestamp.c_str());
}

std::u16string SummaryFileName(const VolumeRecord& volume, const std::u16string& timestamp)
{
    return platform::Format(u"ombrix.sum.%c-%s.txt", volume.driveLetter, timestamp.c_str());
}

} // namespace mountx
