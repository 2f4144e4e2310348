/*
 * The /dev/block/major:minor link under the sysfs root is resolved to the device's real folder,
 * and one-line attribute files are read there. These give the drive type (from the disk's name,
 * removable flag and path) and a loop device's backing file.
 */
#include "platform/volumes/Sysfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/VolumeTable.h"

namespace platform::volumes {
namespace {

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string DeviceFolder(const std::string& sysRoot, unsigned major, unsigned minor)
{
    const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char resolved[PATH_MAX];
    // An unresolvable link gives empty, which BlockDriveType treats as fixed and LoopBackingFile
    // as no backing file.
    return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

unsigned BlockDriveType(const std::string& sysRoot, unsigned major, unsigned minor)
{
    std::string dev = DeviceFolder(sysRoot, major, minor);
    if (dev.empty())
        return drive_type::kFixed;
    // A partition's flags live on its disk, one folder up.
    struct stat st {};
    // A partition's folder holds a "partition" file and sits inside its disk's folder, so cutting
    // the last path part gives the disk: .../sda/sda1 becomes .../sda.
    if (::stat((dev + "/partition").c_str(), &st) == 0)
        dev = dev.substr(0, dev.rfind('/'));
    const std::string name = dev.substr(dev.rfind('/') + 1);
    if (major == 11 || name.rfind("sr", 0) == 0)
        return drive_type::kCdrom;
    // The resolved path containing "/usb" anywhere, such as a USB controller folder above the
    // disk, also makes it removable.
    if (FirstLine(dev + "/removable") == "1" || dev.find("/usb") != std::string::npos)
        return drive_type::kRemovable;
    return drive_type::kFixed;
}

bool IsBlockDevice(const std::string& sysRoot, unsigned major, unsigned minor)
{
    const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    return ::access(link.c_str(), F_OK) == 0;
}

std::string LoopBackingFile(const std::string& sysRoot, unsigned major, unsigned minor)
{
    const std::string dev = DeviceFolder(sysRoot, major, minor);
    return dev.empty() ? std::string() : FirstLine(dev + "/loop/backing_file");
}

} // namespace platform::volumes
