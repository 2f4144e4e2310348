#pragma once
// /proc/self/mountinfo, parsed: one record per mount, fields unescaped.

#include <string>
#include <string_view>
#include <vector>

namespace platform::volumes {

struct MountRecord {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;       // the folder of the file system mounted here ("/" or a bind's or subvolume's folder)
    std::string mountPoint;
    std::string type;       // "ext4", "btrfs", "fuse.sshfs", ...
    std::string source;     // "/dev/sda1", "server:/export", "overlay", ...
};

// Lines that do not have the fields of a mount are skipped.
std::vector<MountRecord> ParseMountInfo(std::string_view text);

// mountinfo writes blanks, tabs, line feeds and backslashes as \ooo.
std::string UnescapeMountField(std::string_view field);

// Network file systems are remote drives.
bool IsRemoteFileSystem(std::string_view type);

} // namespace platform::volumes
