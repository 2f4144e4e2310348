#include "platform/volumes/Probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Status.h"
#include "platform/Utf.h"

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

ProbeResult ProbeFileSystem(const std::string& path, std::string_view onlyType)
{
    ProbeResult r;
    // Non-blocking: a FIFO given as an image must not hang the probe.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        r.cause = ErrnoCause(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        r.cause = ErrnoCause(errno);
        return r;
    }
    if (S_ISDIR(st.st_mode)) {
        r.cause = ErrnoCause(EISDIR);
        return r;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        r.cause = u"is neither a disk image nor a block device";
        return r;
    }
    Probe probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd.Get(), 0, 0) != 0)
        return r;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                       BLKID_SUBLKS_VERSION);
    const std::string only = BlkidType(onlyType);
    if (!only.empty()) {
        char* types[] = {const_cast<char*>(only.c_str()), nullptr};
        blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN, types);
    } else {
        blkid_probe_enable_partitions(probe.get(), 1);
    }
    if (blkid_do_safeprobe(probe.get()) != 0)
        return r;
    const std::string type = Value(probe.get(), "TYPE");
    if (type.empty()) {
        if (!Value(probe.get(), "PTTYPE").empty())
            r.cause = std::u16string(kPartitionTableCause);
        return r;
    }
    r.recognised = true;
    r.fileSystemName = WindowsFileSystemName(type, Value(probe.get(), "VERSION"));
    r.label = ToUtf16(Value(probe.get(), "LABEL"));
    r.uuid = Value(probe.get(), "UUID");
    r.serial = SerialFromUuid(r.uuid, r.fileSystemName);
    return r;
}

} // namespace platform::volumes
