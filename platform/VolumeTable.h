#pragma once
#include "platform/Export.h"
// The volume table: drive letters C to Z given to this machine's volumes and to
// attached disk images, answering what a drive-letter system is asked (the
// logical-drive mask, a root's drive type, its volume information and free
// space, and the file behind "\\.\X:").
//
// The table is built once per process, when first asked for, and shared by
// every library of the process; a plug-in's Open looks its letter up there.
//
// Sources, in this order:
// - the file named by VELKLEVEL2_VOLUME_TABLE, when set, replaces every other
//   source except the attachments of this process (tests never depend on the
//   machine's mounts); it is read again by GetLogicalDrives, GetDiskFreeSpace
//   and ResolveDevicePath;
// - otherwise the mounts of /proc/self/mountinfo whose source is a block device,
//   and the network file systems (nfs, cifs, smb3, sshfs) as remote drives,
//   then the images attached for good (AttachImage, kept in the settings store);
// - the images attached for this process only (AttachImageForProcess).
// A volume keeps its letter across runs: the letter is remembered in the
// settings store under its UUID, image path or device; a new volume takes the
// lowest free letter from C.
//
// The table file's format is in platform/volumes/TableFile.h.
//
// An image that holds a partition table (a whole disk: MBR with logical
// partitions, or GPT) is one volume per partition that holds a file system,
// each with a letter of its own, remembered by image path and partition number.
//
// Mounted volumes are probed (libblkid, only the superblock of the mount's own
// type) when the table is built; an image only when something about it is
// first asked. What libblkid does not know of an image, the image readers
// (AddImageReader; mountx installs one over its plug-ins) are asked.
//
// An image in a VM or forensic container (qcow2, VMDK, VHD, VHDX, E01: told by
// its signature) is the disk inside it, with its partitions as a raw disk
// image would have them. Its partition table and file-system signatures are
// read through the container; label and serial come from the image readers
// first, since those signatures do not hold every file system's label.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace drive_type {
constexpr unsigned kUnknown = 0;
constexpr unsigned kNoRootDir = 1;
constexpr unsigned kRemovable = 2;
constexpr unsigned kFixed = 3;
constexpr unsigned kRemote = 4;
constexpr unsigned kCdrom = 5;
constexpr unsigned kRamdisk = 6;
} // namespace drive_type

// What a letter stands for.
enum class VolumeKind {
    Mount,        // a mounted block device
    Remote,       // a network file system
    Image,        // a disk image attached for good
    ProcessImage, // a disk image attached for this process
    TableFile,    // a line of the table file
};

struct VolumeEntry {
    char16_t letter = 0;
    VolumeKind kind = VolumeKind::Mount;
    unsigned type = drive_type::kFixed;
    bool hasInformation = false;     // false: the volume information query fails
    std::u16string fileSystemName;   // as Windows spells it ("NTFS", "FAT32", ...)
    std::u16string label;
    uint32_t serial = 0;
    bool hasFixedSpace = false;      // the table file gave the byte counts
    bool spaceKnown = false;         // false: the free-space query fails
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    std::string mountPoint;          // statvfs is asked here when not empty
    std::string target;              // device or image file behind "\\.\X:"
    std::string key;                 // what the letter is remembered by
    std::string device;              // a mount's source: block device or network share
    std::string imagePath;           // the image file: an image's own, or a loop device's backing file
    std::u16string cause;            // why the volume tells nothing ("permission denied"), or empty
    bool probed = true;              // false: an image not probed yet
    int partition = 0;               // the partition of the image, as its table numbers it; 0: the whole file
    uint64_t partitionOffset = 0;    // where the partition starts in the image, in bytes
    uint64_t partitionLength = 0;    // its length in bytes
    std::string container;           // the image's container format ("qcow2", "VMDK", ...); empty: raw
};

// What a front end may show of a letter, without parsing display text.
struct DriveFacts {
    char16_t letter = 0;
    VolumeKind kind = VolumeKind::Mount;
    unsigned driveType = drive_type::kNoRootDir;
    bool recognised = false;        // the volume information can be read
    std::u16string fileSystemName;  // as read: "NTFS", "FAT32", "ext4", "btrfs", "Network"; empty when not recognised
    std::u16string label;
    uint32_t serial = 0;
    std::string mountPoint;         // where it is mounted, or empty
    std::string device;             // block device or network share, or empty
    std::string imagePath;          // the image file, or empty
    std::u16string cause;           // why it cannot be read, in words ("permission denied",
                                    // "holds a partition table"), or empty
    int partition = 0;              // the partition of the image (1, 2, 5, ...); 0: the whole image
    uint64_t partitionOffset = 0;   // bytes from the image's start
    uint64_t partitionLength = 0;
};

// False for a letter with no volume.
VELK_API bool GetDriveFacts(char16_t letter, DriveFacts* facts);

// What a file-system reader tells of an image that is not mounted.
struct ImageReading {
    std::u16string fileSystemName;
    std::u16string label;
    uint32_t serial = 0;
    bool spaceKnown = true; // false: the byte counts cannot be told
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
};
// True and *reading filled when the reader knows the file system in the window
// [offset, offset + length) of the image; length 0 is the whole file.
using ImageReader = bool (*)(const std::string& imagePath, uint64_t offset, uint64_t length, ImageReading* reading,
                             void* context);
// Readers are asked in the order added; the platform layer loads no plug-in itself.
VELK_API void AddImageReader(ImageReader reader, void* context);
VELK_API void RemoveImageReader(ImageReader reader, void* context);

// Bit n for each present drive (A = bit 0), within the limit below.
VELK_API uint32_t GetLogicalDrives();

// Limits what GetLogicalDrives reports in this process to the letters of
// `mask` (bit n for letter 'A' + n); 0 lifts the limit. A front end asked for
// a few drives sets it, so that the volume list asks about nothing else (no
// other image opened by its reader, no other mount's free space queried).
VELK_API void LimitLogicalDrives(uint32_t mask);

// The drive type of a root such as "C:\\"; kNoRootDir for a letter with no volume.
VELK_API unsigned GetDriveType(std::u16string_view root);

// Label, serial number and file-system name of a root; false when the volume
// cannot tell them (unknown letter, unreadable or unrecognised volume).
VELK_API bool GetVolumeInformation(std::u16string_view root, std::u16string* label, uint32_t* serial,
                          std::u16string* fileSystemName);

// Bytes free to the caller and total bytes; false when they cannot be had.
// A mount answers through statvfs; an image through the image readers.
VELK_API bool GetDiskFreeSpace(std::u16string_view root, uint64_t* freeToCaller, uint64_t* totalBytes);

// Resolves "\\\\.\\X:" to the device or image file behind drive X: 0 and *target
// set, or a Win32 status (15 for a letter with no volume, 87 for a malformed path).
VELK_API int ResolveDevicePath(std::u16string_view devicePath, std::string* target);

// The file behind "\\.\X:" and, for a partition of a disk image, the window
// of it that is the volume.
struct DeviceTarget {
    std::string path;
    int partition = 0; // 0: the whole file
    uint64_t offset = 0;
    uint64_t length = 0;
};
VELK_API int ResolveDevice(std::u16string_view devicePath, DeviceTarget* target);

// Attaches a disk image for good: the letter is remembered in the settings
// store and the image is listed by every later table. 0 and *letter set, or a
// Win32 status (2 when the file does not exist).
VELK_API int AttachImage(const std::string& imagePath, char16_t* letter);
// As above, with every letter the image has: one per partition of a whole-disk image.
int AttachImage(const std::string& imagePath, std::vector<char16_t>* letters);
// As above; on failure *cause says why in words ("is a directory").
VELK_API int AttachImage(const std::string& imagePath, std::vector<char16_t>* letters, std::u16string* cause);
VELK_API int DetachImage(const std::string& imagePath);

// Attaches a disk image for this process only (every library of the process
// sees it; nothing is remembered). The letter stays the image's for the life
// of the process. An image attached for good, or already attached in this
// process, answers with the letter it has. 0 and *letter set, or a Win32 status.
VELK_API int AttachImageForProcess(const std::string& imagePath, char16_t* letter);
// As above; on failure *cause says why in words ("is a directory").
VELK_API int AttachImageForProcess(const std::string& imagePath, char16_t* letter, std::u16string* cause);
// As above, with every letter the image has: one per partition of a whole-disk image.
VELK_API int AttachImageForProcess(const std::string& imagePath, std::vector<char16_t>* letters,
                                            std::u16string* cause);

// The whole table as the last GetLogicalDrives read it (read now when none was).
VELK_API std::vector<VolumeEntry> GetVolumeTable();

// Forgets the table and this process's attachments, so each test starts afresh.
VELK_API void ResetVolumeTableForTesting();

} // namespace platform
