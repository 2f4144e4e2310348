#pragma once
// libblkid probing of a device or image: the file system, its label and
// serial, or why there is none to be read. libblkid reads only where
// superblocks and partition tables live, never a whole image.
//
// An image in a VM or forensic container (platform/DiskContainer.h) is read
// through the container instead: libblkid reads only from a file descriptor,
// which would show it the container's own bytes, so there the partition table
// and the file-system signatures are read by DiskLayout.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DiskContainer.h"

namespace platform::volumes {

struct ProbeResult {
    bool recognised = false;       // libblkid named a file system
    std::u16string fileSystemName; // as Windows spells it ("NTFS", "FAT32", "FAT", "exFAT"; others as named: "ext4")
    std::u16string label;
    uint32_t serial = 0;
    std::string uuid;
    std::string usage;             // libblkid's class: "filesystem", "other" (swap), "raid", "crypto"
    std::u16string cause;          // when nothing was recognised and the reason is known
};

// `onlyType`: the type a mount reports, so that only its superblock is read;
// null or empty probes for every type libblkid knows.
ProbeResult ProbeFileSystem(const std::string& path, std::string_view onlyType);

// The file system in the window [offset, offset + length) of an image: one partition.
ProbeResult ProbeFileSystemAt(const std::string& path, uint64_t offset, uint64_t length);

struct PartitionInfo {
    int number = 0;      // as the table numbers it: 1..4 primary, 5.. logical
    uint64_t offset = 0; // bytes from the start of the image
    uint64_t length = 0; // bytes
};

// What an image holds: a file system of its own, or a partition table (MBR with
// extended and logical partitions, GPT with its backup header when the primary
// is damaged), or neither.
struct ImageLayout {
    ProbeResult fileSystem;                 // recognised: the image is one volume
    bool partitioned = false;               // a partition table was found
    std::string tableType;                  // "dos", "gpt", "PMBR" (a protective MBR whose GPT cannot be read)
    std::vector<PartitionInfo> partitions;  // in table order; extended containers left out
    uint64_t size = 0;                      // of the image (of the disk in its container), in bytes
    ContainerFormat container = ContainerFormat::None;
    // Of a container only: what each partition holds, in the order of `partitions`.
    std::vector<ProbeResult> partitionFileSystems;
};
ImageLayout ProbeImageLayout(const std::string& path);

std::u16string WindowsFileSystemName(std::string_view type, std::string_view version);

// The 32-bit serial as Windows shows it: FAT and exFAT volume IDs are the UUID
// itself ("1A2B-3C4D"), NTFS shows the low half of its 64-bit serial (the
// UUID's last eight digits), and other file systems the first four UUID bytes.
uint32_t SerialFromUuid(std::string_view uuid, std::u16string_view fileSystemName);

// The cause given for a disk image that holds partitions rather than a file system.
constexpr std::u16string_view kPartitionTableCause = u"holds a partition table";

} // namespace platform::volumes
