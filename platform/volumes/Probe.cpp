#include "platform/volumes/Probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/DeviceAccess.h"
#include "platform/Status.h"
#include "platform/Utf.h"
#include "platform/volumes/DiskLayout.h"

namespace platform::volumes {
namespace {

struct ProbeDeleter {
    void operator()(blkid_struct_probe* p) const noexcept { blkid_free_probe(p); }
};
using Probe = std::unique_ptr<blkid_struct_probe, ProbeDeleter>;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const noexcept { return m_fd; }

private:
    int m_fd;
};

std::string Value(blkid_probe probe, const char* name)
{
    const char* data = nullptr;
    std::size_t len = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &len) != 0 || !data)
        return {};
    return std::string(data, strnlen(data, len));
}

// The libblkid name of a mount's type, or empty when it tells nothing
// (fuseblk is whatever FUSE driver serves the device).
std::string BlkidType(std::string_view mountType)
{
    if (mountType == "ntfs3")
        return "ntfs";
    if (mountType == "msdos" || mountType == "fat")
        return "vfat";
    if (mountType == "fuseblk")
        return {};
    return std::string(mountType);
}

} // namespace

std::u16string WindowsFileSystemName(std::string_view type, std::string_view version)
{
    if (type == "ntfs" || type == "ntfs3")
        return u"NTFS";
    if (type == "vfat" || type == "msdos" || type == "fat") {
        if (version == "FAT12" || version == "FAT16")
            return u"FAT";
        return u"FAT32";
    }
    if (type == "exfat")
        return u"exFAT";
    if (type == "xfs")
        return u"XFS";
    return ToUtf16(type);
}

uint32_t SerialFromUuid(std::string_view uuid, std::u16string_view fileSystemName)
{
    std::string hex;
    for (char c : uuid)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
    if (hex.size() < 8)
        return 0;
    const std::string digits = fileSystemName == u"NTFS" ? hex.substr(hex.size() - 8) : hex.substr(0, 8);
    return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

namespace {

// Opens `path` for probing: a regular file or block device, or -1 with r->cause set.
int OpenForProbe(const std::string& path, ProbeResult* r, uint64_t* size)
{
    // Non-blocking: a FIFO given as an image must not hang the probe.
    int fd = -1;
    std::u16string brokerCause;
    if (const int error = OpenForReading(path, O_NONBLOCK, &fd, &brokerCause); error != 0) {
        r->cause = brokerCause.empty() ? ErrnoCause(error) : std::move(brokerCause);
        return -1;
    }
    struct stat st {};
    std::u16string cause;
    if (::fstat(fd, &st) != 0)
        cause = ErrnoCause(errno);
    else if (S_ISDIR(st.st_mode))
        cause = ErrnoCause(EISDIR);
    else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        cause = u"is neither a disk image nor a block device";
    else if (S_ISBLK(st.st_mode) && size && ::ioctl(fd, BLKGETSIZE64, size) != 0)
        cause = ErrnoCause(errno);
    else if (size && S_ISREG(st.st_mode))
        *size = static_cast<uint64_t>(st.st_size);
    if (!cause.empty()) {
        ::close(fd);
        r->cause = std::move(cause);
        return -1;
    }
    return fd;
}

void EnableFileSystems(blkid_probe probe)
{
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                 BLKID_SUBLKS_VERSION | BLKID_SUBLKS_USAGE);
}

// The file systems the readers know. Probing for every type libblkid knows
// reads far more (RAID and volume-manager labels at the end of the device,
// superblocks at many offsets: 5 ms of a 1 GiB image), so these are tried
// first and the whole list only when none of them is there, to name what is.
char* g_readableTypes[] = {const_cast<char*>("ntfs"), const_cast<char*>("vfat"), const_cast<char*>("exfat"),
                           const_cast<char*>("ext4"), const_cast<char*>("ext3"), const_cast<char*>("ext2"),
                           const_cast<char*>("xfs"), nullptr};

// A probe of fd's window for file systems, only `types` (a null-ended list;
// null for every type), and partition tables when `partitions`, run; null
// when libblkid found nothing or could not read.
Probe RunProbe(int fd, uint64_t offset, uint64_t length, char** types, bool partitions)
{
    Probe probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                                         static_cast<blkid_loff_t>(length)) != 0)
        return nullptr;
    EnableFileSystems(probe.get());
    if (types)
        blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN, types);
    if (partitions)
        blkid_probe_enable_partitions(probe.get(), 1);
    // safeprobe keeps a file system at the start from being taken for a
    // table, and the reverse.
    if (blkid_do_safeprobe(probe.get()) != 0)
        return nullptr;
    return probe;
}

// The readable types first; every type when they find neither a file system
// nor a table.
Probe RunProbe(int fd, uint64_t offset, uint64_t length, bool partitions)
{
    if (Probe probe = RunProbe(fd, offset, length, g_readableTypes, partitions))
        return probe;
    return RunProbe(fd, offset, length, nullptr, partitions);
}

// Fills r from a probe that named a file system; false when it named none.
bool TakeFileSystem(blkid_probe probe, ProbeResult* r)
{
    const std::string type = Value(probe, "TYPE");
    if (type.empty())
        return false;
    r->recognised = true;
    r->fileSystemName = WindowsFileSystemName(type, Value(probe, "VERSION"));
    r->label = ToUtf16(Value(probe, "LABEL"));
    r->uuid = Value(probe, "UUID");
    r->usage = Value(probe, "USAGE");
    r->serial = SerialFromUuid(r->uuid, r->fileSystemName);
    return true;
}

// The container at `path`, when the file is one: true with *disk open, or
// true with r->cause saying why it cannot be read; false for anything else.
bool OpenContainer(const std::string& path, std::unique_ptr<DiskContainer>* disk, ProbeResult* r)
{
    const ContainerFormat format = DetectContainer(path);
    if (format == ContainerFormat::None)
        return false;
    std::u16string cause;
    if (OpenDiskContainer(path, format, disk, &cause) != status::kSuccess)
        r->cause = cause.empty() ? u"cannot be read" : cause;
    return true;
}

ReadBytes ReaderOf(DiskContainer& disk)
{
    return [&disk](uint64_t offset, void* buffer, std::size_t length) { return disk.ReadAt(offset, buffer, length); };
}

// The file system in a window of a container's disk; length 0 is the whole disk.
ProbeResult ProbeContainerWindow(DiskContainer& disk, uint64_t offset, uint64_t length, bool partitions)
{
    if (length == 0 && offset == 0)
        length = disk.Size();
    int readError = 0;
    ProbeResult r = IdentifyFileSystem(ReaderOf(disk), offset, length, &readError);
    if (r.recognised)
        return r;
    if (readError != 0) {
        r.cause = disk.LastReadCause();
        return r;
    }
    std::string type;
    std::vector<PartitionInfo> found;
    if (partitions && ReadPartitionTable(ReaderOf(disk), disk.Size(), &type, &found, &readError))
        r.cause = std::u16string(kPartitionTableCause);
    else if (readError != 0)
        r.cause = disk.LastReadCause();
    return r;
}

ProbeResult ProbeWindow(const std::string& path, std::string_view onlyType, uint64_t offset, uint64_t length)
{
    ProbeResult r;
    if (std::unique_ptr<DiskContainer> disk; OpenContainer(path, &disk, &r))
        return disk ? ProbeContainerWindow(*disk, offset, length, offset == 0 && length == 0) : r;
    Fd fd(OpenForProbe(path, &r, nullptr));
    if (fd.Get() < 0)
        return r;
    Probe probe;
    if (std::string only = BlkidType(onlyType); !only.empty()) {
        char* types[] = {only.data(), nullptr};
        probe = RunProbe(fd.Get(), offset, length, types, false);
    } else {
        probe = RunProbe(fd.Get(), offset, length, offset == 0 && length == 0);
    }
    if (!probe)
        return r;
    if (!TakeFileSystem(probe.get(), &r) && !Value(probe.get(), "PTTYPE").empty())
        r.cause = std::u16string(kPartitionTableCause);
    return r;
}

} // namespace

ProbeResult ProbeFileSystem(const std::string& path, std::string_view onlyType)
{
    return ProbeWindow(path, onlyType, 0, 0);
}

ProbeResult ProbeFileSystemAt(const std::string& path, uint64_t offset, uint64_t length)
{
    if (length == 0) {
        ProbeResult r;
        r.cause = u"is an empty partition";
        return r;
    }
    return ProbeWindow(path, {}, offset, length);
}

namespace {

ImageLayout ContainerLayout(DiskContainer& disk)
{
    ImageLayout layout;
    layout.container = disk.Format();
    layout.size = disk.Size();
    int readError = 0;
    layout.fileSystem = IdentifyFileSystem(ReaderOf(disk), 0, layout.size, &readError);
    if (layout.fileSystem.recognised)
        return layout;
    if (readError == 0 &&
        ReadPartitionTable(ReaderOf(disk), layout.size, &layout.tableType, &layout.partitions, &readError)) {
        layout.partitioned = true;
        for (const PartitionInfo& p : layout.partitions) {
            const uint64_t inside = p.offset >= layout.size ? 0 : std::min(p.length, layout.size - p.offset);
            ProbeResult probe;
            if (inside != 0)
                probe = IdentifyFileSystem(ReaderOf(disk), p.offset, inside, &readError);
            if (readError != 0) {
                probe.cause = disk.LastReadCause();
                readError = 0;
            }
            layout.partitionFileSystems.push_back(std::move(probe));
        }
        return layout;
    }
    if (readError != 0)
        layout.fileSystem.cause = disk.LastReadCause();
    return layout;
}

} // namespace

ImageLayout ProbeImageLayout(const std::string& path)
{
    ImageLayout layout;
    if (std::unique_ptr<DiskContainer> disk; OpenContainer(path, &disk, &layout.fileSystem)) {
        if (!disk) {
            layout.container = DetectContainer(path);
            return layout;
        }
        return ContainerLayout(*disk);
    }
    Fd fd(OpenForProbe(path, &layout.fileSystem, &layout.size));
    if (fd.Get() < 0)
        return layout;
    // The partition list is read by the same probe.
    const Probe probe = RunProbe(fd.Get(), 0, 0, true);
    if (!probe)
        return layout;
    if (TakeFileSystem(probe.get(), &layout.fileSystem))
        return layout;
    layout.tableType = Value(probe.get(), "PTTYPE");
    if (layout.tableType.empty())
        return layout;
    layout.partitioned = true;
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    const int count = list ? blkid_partlist_numof_partitions(list) : 0;
    for (int i = 0; i < count; ++i) {
        blkid_partition p = blkid_partlist_get_partition(list, i);
        // An extended partition only holds the logical ones, listed on their own.
        if (!p || blkid_partition_is_extended(p))
            continue;
        const blkid_loff_t start = blkid_partition_get_start(p);
        const blkid_loff_t sectors = blkid_partition_get_size(p);
        if (start < 0 || sectors < 0 || static_cast<uint64_t>(start) > UINT64_MAX / 512 ||
            static_cast<uint64_t>(sectors) > UINT64_MAX / 512)
            continue;
        // libblkid counts in 512-byte sectors whatever the table's own sector size.
        layout.partitions.push_back({blkid_partition_get_partno(p), static_cast<uint64_t>(start) * 512,
                                     static_cast<uint64_t>(sectors) * 512});
    }
    return layout;
}

} // namespace platform::volumes
