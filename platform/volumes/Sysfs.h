#pragma once
// What sysfs tells of a block device, read under a root folder that tests
// replace ("/sys" on a machine).

#include <string>

namespace platform::volumes {

// The drive type of the block device major:minor: CD-ROM for optical drives,
// removable when its disk reports removable media or sits on USB, else fixed.
unsigned BlockDriveType(const std::string& sysRoot, unsigned major, unsigned minor);

// Whether sysfs knows major:minor as a block device.
bool IsBlockDevice(const std::string& sysRoot, unsigned major, unsigned minor);

// The file behind a loop device ("/images/disk.img"), or empty.
std::string LoopBackingFile(const std::string& sysRoot, unsigned major, unsigned minor);

} // namespace platform::volumes
