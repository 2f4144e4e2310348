#pragma once
#include "platform/Export.h"
// Disk images kept in a VM or forensic container (qcow2, VMDK, VHD, VHDX,
// E01) read as the disk they hold, through the libyal libraries, read-only.
// The format is told by the file's signature, never by its name. One copy of
// the libraries per process: the volume table probes through this as the
// file-system plug-ins read through it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class ContainerFormat {
    None, // a raw image or a block device: read as it is
    Qcow,
    Vmdk,
    Vhd,
    Vhdx,
    Ewf,
};

// The name users know the format by: "qcow2", "VMDK", "VHD", "VHDX", "E01".
const char* ContainerFormatName(ContainerFormat format) noexcept;

// The format of the file at `path` by its signature (the header, or the VHD
// footer at the end); None for anything else, also a file that cannot be read.
VELK_API ContainerFormat DetectContainer(const std::string& path) noexcept;

// The disk a container holds. Reads may come from several threads at once:
// they take turns.
class DiskContainer {
public:
    virtual ~DiskContainer() = default;
    virtual ContainerFormat Format() const noexcept = 0;
    // The size of the disk inside, in bytes.
    virtual uint64_t Size() const noexcept = 0;
    // All `length` bytes at `offset`: 0, ENXIO past the end, or EIO with the
    // library's reason kept for LastReadCause.
    virtual int ReadAt(uint64_t offset, void* buffer, std::size_t length) noexcept = 0;
    // Why the last failed read failed, naming the format ("the qcow2 image
    // cannot be read at byte 4096: ...").
    virtual std::u16string LastReadCause() const = 0;
};

// Opens the container at `path` (of `format`, as DetectContainer told it),
// with its backing or parent images and the rest of its extents or segments:
// 0, or a Win32 status with *cause naming the format and what is wrong (a
// damaged, encrypted or incomplete container, a backing file that is missing).
VELK_API int OpenDiskContainer(const std::string& path, ContainerFormat format,
                                        std::unique_ptr<DiskContainer>* container, std::u16string* cause);

} // namespace platform
