#include "DiskContainer.h"

#include <fcntl.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "Status.h"
#include "Utf.h"

namespace platform {
namespace {

// Backing images deeper than this are taken for a loop the path check missed.
constexpr int kMaxChainDepth = 16;

class Fd {
public:
    explicit Fd(int fd) noexcept : m_fd(fd) {}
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

bool ReadExactly(int fd, uint64_t offset, void* buffer, std::size_t length) noexcept
{
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool StartsWith(const char* data, std::size_t size, std::string_view prefix)
{
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// The innermost reason of a libyal error backtrace, one line per frame from
// the innermost out, each "function: reason.".
std::string InnermostReason(const char* backtrace)
{
    std::string_view text(backtrace);
    text = text.substr(0, text.find('\n'));
    if (const auto colon = text.find(": "); colon != std::string_view::npos)
        text.remove_prefix(colon + 2);
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.remove_suffix(1);
    return std::string(text);
}

// The calls that differ between the libraries; the rest of a container is the
// same for all of them. The libraries' handle types are all one opaque
// integer type, so each library is named by a tag of its own.
struct Qcow;
struct Vhdi;
struct Vmdk;
struct Ewf;
template <typename Tag> struct Library;

#define VELK_LIBYAL_ERROR(prefix)                                                                                      \
    static std::string Reason(prefix##_error_t* error)                                                                 \
    {                                                                                                                  \
        char text[4096] = {};                                                                                          \
        if (error == nullptr || prefix##_error_backtrace_sprint(error, text, sizeof text) < 0)                         \
            return "an unknown error";                                                                                 \
        return InnermostReason(text);                                                                                  \
    }                                                                                                                  \
    static void Free(prefix##_error_t** error) { prefix##_error_free(error); }

template <> struct Library<Qcow> {
    using Handle = libqcow_file_t;
    using Error = libqcow_error_t;
    VELK_LIBYAL_ERROR(libqcow)
    static int Make(libqcow_file_t** h, libqcow_error_t** e) { return libqcow_file_initialize(h, e); }
    static void Drop(libqcow_file_t** h)
    {
        libqcow_file_close(*h, nullptr);
        libqcow_file_free(h, nullptr);
    }
    static int Open(libqcow_file_t* h, const char* path, libqcow_error_t** e)
    {
        return libqcow_file_open(h, path, LIBQCOW_OPEN_READ, e);
    }
    static ssize_t Read(libqcow_file_t* h, void* b, std::size_t n, off64_t at, libqcow_error_t** e)
    {
        return libqcow_file_read_buffer_at_offset(h, b, n, at, e);
    }
    static int Size(libqcow_file_t* h, size64_t* s, libqcow_error_t** e) { return libqcow_file_get_media_size(h, s, e); }
    static int SetParent(libqcow_file_t* h, libqcow_file_t* p, libqcow_error_t** e)
    {
        return libqcow_file_set_parent_file(h, p, e);
    }
    // 1 and the name, 0 when there is none, -1 on error.
    static int ParentName(libqcow_file_t* h, std::string* name, libqcow_error_t** e)
    {
        std::size_t size = 0;
        const int has = libqcow_file_get_utf8_backing_filename_size(h, &size, e);
        if (has != 1 || size <= 1)
            return has < 0 ? -1 : 0;
        std::vector<uint8_t> text(size);
        if (libqcow_file_get_utf8_backing_filename(h, text.data(), text.size(), e) != 1)
            return -1;
        name->assign(reinterpret_cast<const char*>(text.data()));
        return 1;
    }
};

template <> struct Library<Vhdi> {
    using Handle = libvhdi_file_t;
    using Error = libvhdi_error_t;
    VELK_LIBYAL_ERROR(libvhdi)
    static int Make(libvhdi_file_t** h, libvhdi_error_t** e) { return libvhdi_file_initialize(h, e); }
    static void Drop(libvhdi_file_t** h)
    {
        libvhdi_file_close(*h, nullptr);
        libvhdi_file_free(h, nullptr);
    }
    static int Open(libvhdi_file_t* h, const char* path, libvhdi_error_t** e)
    {
        return libvhdi_file_open(h, path, LIBVHDI_OPEN_READ, e);
    }
    static ssize_t Read(libvhdi_file_t* h, void* b, std::size_t n, off64_t at, libvhdi_error_t** e)
    {
        return libvhdi_file_read_buffer_at_offset(h, b, n, at, e);
    }
    static int Size(libvhdi_file_t* h, size64_t* s, libvhdi_error_t** e) { return libvhdi_file_get_media_size(h, s, e); }
    static int SetParent(libvhdi_file_t* h, libvhdi_file_t* p, libvhdi_error_t** e)
    {
        return libvhdi_file_set_parent_file(h, p, e);
    }
    static int ParentName(libvhdi_file_t* h, std::string* name, libvhdi_error_t** e)
    {
        uint32_t type = 0;
        if (libvhdi_file_get_disk_type(h, &type, e) != 1)
            return -1;
        if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL)
            return 0;
        std::size_t size = 0;
        const int has = libvhdi_file_get_utf8_parent_filename_size(h, &size, e);
        if (has != 1 || size <= 1)
            return has < 0 ? -1 : 0;
        std::vector<uint8_t> text(size);
        if (libvhdi_file_get_utf8_parent_filename(h, text.data(), text.size(), e) != 1)
            return -1;
        name->assign(reinterpret_cast<const char*>(text.data()));
        return 1;
    }
};

template <> struct Library<Vmdk> {
    using Handle = libvmdk_handle_t;
    using Error = libvmdk_error_t;
    VELK_LIBYAL_ERROR(libvmdk)
    static int Make(libvmdk_handle_t** h, libvmdk_error_t** e) { return libvmdk_handle_initialize(h, e); }
    static void Drop(libvmdk_handle_t** h)
    {
        libvmdk_handle_close(*h, nullptr);
        libvmdk_handle_free(h, nullptr);
    }
    // The descriptor first, then the extent files it names (one for a
    // monolithic disk, one per 2 GB piece of a split one), beside it.
    static int Open(libvmdk_handle_t* h, const char* path, libvmdk_error_t** e)
    {
        if (libvmdk_handle_open(h, path, LIBVMDK_OPEN_READ, e) != 1)
            return -1;
        return libvmdk_handle_open_extent_data_files(h, e);
    }
    static ssize_t Read(libvmdk_handle_t* h, void* b, std::size_t n, off64_t at, libvmdk_error_t** e)
    {
        return libvmdk_handle_read_buffer_at_offset(h, b, n, at, e);
    }
    static int Size(libvmdk_handle_t* h, size64_t* s, libvmdk_error_t** e) { return libvmdk_handle_get_media_size(h, s, e); }
    static int SetParent(libvmdk_handle_t* h, libvmdk_handle_t* p, libvmdk_error_t** e)
    {
        return libvmdk_handle_set_parent_handle(h, p, e);
    }
    static int ParentName(libvmdk_handle_t* h, std::string* name, libvmdk_error_t** e)
    {
        std::size_t size = 0;
        const int has = libvmdk_handle_get_utf8_parent_filename_size(h, &size, e);
        if (has != 1 || size <= 1)
            return has < 0 ? -1 : 0;
        std::vector<uint8_t> text(size);
        if (libvmdk_handle_get_utf8_parent_filename(h, text.data(), text.size(), e) != 1)
            return -1;
        name->assign(reinterpret_cast<const char*>(text.data()));
        return 1;
    }
};

template <> struct Library<Ewf> {
    using Handle = libewf_handle_t;
    using Error = libewf_error_t;
    VELK_LIBYAL_ERROR(libewf)
    static int Make(libewf_handle_t** h, libewf_error_t** e) { return libewf_handle_initialize(h, e); }
    static void Drop(libewf_handle_t** h)
    {
        libewf_handle_close(*h, nullptr);
        libewf_handle_free(h, nullptr);
    }
    // Every segment file of the set (.E01, .E02, ...), found beside the first
    // by their names; a first segment renamed so that its name says nothing
    // is read alone.
    static int Open(libewf_handle_t* h, const char* path, libewf_error_t** e)
    {
        char** names = nullptr;
        int count = 0;
        libewf_error_t* globError = nullptr;
        if (libewf_glob(path, std::strlen(path), LIBEWF_FORMAT_UNKNOWN, &names, &count, &globError) == 1 && count > 0) {
            const int opened = libewf_handle_open(h, names, count, LIBEWF_OPEN_READ, e);
            libewf_glob_free(names, count, nullptr);
            return opened;
        }
        libewf_error_free(&globError);
        char* one[] = {const_cast<char*>(path)};
        return libewf_handle_open(h, one, 1, LIBEWF_OPEN_READ, e);
    }
    static ssize_t Read(libewf_handle_t* h, void* b, std::size_t n, off64_t at, libewf_error_t** e)
    {
        return libewf_handle_read_random(h, b, n, at, e);
    }
    static int Size(libewf_handle_t* h, size64_t* s, libewf_error_t** e) { return libewf_handle_get_media_size(h, s, e); }
    static int SetParent(libewf_handle_t*, libewf_handle_t*, libewf_error_t**) { return -1; }
    static int ParentName(libewf_handle_t*, std::string*, libewf_error_t**) { return 0; }
};

#undef VELK_LIBYAL_ERROR

std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a backing or parent image named `name` inside the image at `child`
// is: as the name says, relative names from the child's folder (as the tools
// that made it resolve them); a name written on another system (a Windows
// path in a VHD's parent locator) by its last part, beside the child.
std::string ResolveParent(const std::string& child, std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    std::vector<std::string> tries;
    if (!name.empty() && name.front() == '/')
        tries.push_back(name);
    else if (name.size() < 2 || name[1] != ':')
        tries.push_back(Folder(child) + "/" + name);
    tries.push_back(Folder(child) + "/" + BaseName(name));
    for (const std::string& path : tries) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return path;
    }
    return tries.front();
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

// Which clusters one qcow2 image of a backing chain holds itself: its L1
// table in memory, its L2 entries read from the file as they are asked for.
struct QcowTables {
    std::shared_ptr<Fd> fd;
    uint32_t clusterBits = 16;
    uint64_t size = 0;
    std::vector<uint64_t> l1;

    static constexpr uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00ULL;
    static constexpr uint64_t kMaxL1Entries = 4u << 20;

    // Empty, or what is wrong.
    std::string Read(const std::string& path)
    {
        fd = std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        uint8_t h[104] = {};
        if (fd->Get() < 0 || !ReadExactly(fd->Get(), 0, h, sizeof h))
            return "its header cannot be read";
        const uint32_t version = Be32(h + 4);
        if (version < 2)
            return "a qcow version 1 image in a chain is not supported";
        clusterBits = Be32(h + 20);
        size = Be64(h + 24);
        const uint32_t l1Size = Be32(h + 36);
        const uint64_t l1Offset = Be64(h + 40);
        if (clusterBits < 9 || clusterBits > 21)
            return "its cluster size is out of bounds";
        // Extended L2 entries and an external data file say what is held otherwise.
        if (version >= 3 && (Be64(h + 72) & ((1u << 2) | (1u << 4))) != 0)
            return "extended L2 entries or an external data file are not supported in a chain";
        if (l1Size > kMaxL1Entries)
            return "its L1 table is too large";
        std::vector<uint8_t> raw(static_cast<std::size_t>(l1Size) * 8);
        if (!raw.empty() && !ReadExactly(fd->Get(), l1Offset, raw.data(), raw.size()))
            return "its L1 table cannot be read";
        l1.resize(l1Size);
        for (uint32_t i = 0; i < l1Size; ++i)
            l1[i] = Be64(raw.data() + 8 * i) & kOffsetMask;
        return {};
    }

    // 1 when the image holds the cluster at `offset` (data, compressed or not),
    // 2 when it holds it as zeros (however its backing file reads there), 0
    // when its backing file holds it, -1 when its table cannot be read.
    int Holds(uint64_t offset) const noexcept
    {
        const uint32_t l2Bits = clusterBits - 3;
        const uint64_t l1Index = offset >> (clusterBits + l2Bits);
        if (l1Index >= l1.size() || l1[l1Index] == 0)
            return 0;
        const uint64_t l2Index = (offset >> clusterBits) & ((uint64_t{1} << l2Bits) - 1);
        uint8_t entry[8];
        if (!ReadExactly(fd->Get(), l1[l1Index] + 8 * l2Index, entry, sizeof entry))
            return -1;
        const uint64_t value = Be64(entry);
        const bool compressed = (value >> 62) & 1;
        if (compressed)
            return 1;
        if ((value & 1) != 0)
            return 2;
        return (value & kOffsetMask) != 0 ? 1 : 0;
    }
};

template <typename Tag> class LibyalContainer final : public DiskContainer {
    using Lib = Library<Tag>;
    using Handle = typename Lib::Handle;
    using Error = typename Lib::Error;

public:
    LibyalContainer(ContainerFormat format) noexcept : m_format(format) {}
    ~LibyalContainer() override
    {
        // The child first: it reads through its parent.
        for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it)
            Lib::Drop(&*it);
    }
    LibyalContainer(const LibyalContainer&) = delete;
    LibyalContainer& operator=(const LibyalContainer&) = delete;

    ContainerFormat Format() const noexcept override { return m_format; }
    uint64_t Size() const noexcept override { return m_size; }

    // The image at `path` and its backing chain: 0 or a status with *cause.
    int Open(const std::string& path, std::u16string* cause)
    {
        const std::string name = ContainerFormatName(m_format);
        std::set<std::string> seen;
        std::string current = path;
        for (int depth = 0;; ++depth) {
            if (!seen.insert(RealPath(current)).second || depth >= kMaxChainDepth) {
                *cause = ToUtf16("the " + name + " image's backing files form a loop (at " + current + ")");
                return status::kFileCorrupt;
            }
            Handle* handle = nullptr;
            Error* error = nullptr;
            if (Lib::Make(&handle, &error) != 1) {
                Lib::Free(&error);
                return status::kNotEnoughMemory;
            }
            m_chain.push_back(handle);
            m_paths.push_back(current);
            if (Lib::Open(handle, current.c_str(), &error) != 1) {
                const std::string reason = Lib::Reason(error);
                Lib::Free(&error);
                const bool isBacking = depth > 0;
                struct stat st {};
                if (isBacking && ::stat(current.c_str(), &st) != 0) {
                    *cause = ToUtf16("the " + name + " image's backing file " + current + " is missing");
                    return status::kFileNotFound;
                }
                *cause = ToUtf16("the " + name + " image " + (isBacking ? "backing file " + current + " " : "") +
                                 "is damaged or incomplete: " + reason);
                return status::kFileCorrupt;
            }
            if (const int refused = Refuse(handle, current, cause); refused != 0)
                return refused;
            std::string parent;
            const int has = Lib::ParentName(handle, &parent, &error);
            if (has < 0) {
                *cause = ToUtf16("the " + name + " image " + current + " is damaged: " + Lib::Reason(error));
                Lib::Free(&error);
                return status::kFileCorrupt;
            }
            if (has == 0)
                break;
            const std::string parentPath = ResolveParent(current, parent);
            if (DetectContainer(parentPath) != m_format) {
                struct stat st {};
                *cause = ToUtf16(::stat(parentPath.c_str(), &st) != 0
                                     ? "the " + name + " image's backing file " + parentPath + " is missing"
                                     : "the " + name + " image's backing file " + parentPath + " is not a " + name +
                                           " image: such a chain cannot be read");
                return ::stat(parentPath.c_str(), &st) != 0 ? status::kFileNotFound : status::kNotSupported;
            }
            current = parentPath;
        }
        if (const int rc = LinkChain(cause); rc != status::kSuccess)
            return rc;
        size64_t size = 0;
        Error* error = nullptr;
        if (Lib::Size(m_chain.front(), &size, &error) != 1) {
            *cause = ToUtf16("the " + name + " image is damaged: " + Lib::Reason(error));
            Lib::Free(&error);
            return status::kFileCorrupt;
        }
        m_size = size;
        return status::kSuccess;
    }

    int ReadAt(uint64_t offset, void* buffer, std::size_t length) noexcept override
    {
        if (offset > m_size || length > m_size - offset)
            return ENXIO;
        std::lock_guard lock(m_mutex);
        auto* out = static_cast<uint8_t*>(buffer);
        while (length > 0) {
            Error* error = nullptr;
            const ssize_t got = ReadLevel(0, out, length, offset, &error);
            if (got <= 0 || !ReadWasSound()) {
                try {
                    m_lastCause = ToUtf16("the " + std::string(ContainerFormatName(m_format)) +
                                          " image cannot be read at byte " + std::to_string(offset) + ": " +
                                          (got < 0 ? Lib::Reason(error)
                                                   : got == 0 ? std::string("it ends early")
                                                              : std::string("a checksum does not match")));
                } catch (...) {
                }
                Lib::Free(&error);
                return EIO;
            }
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return 0;
    }

    std::u16string LastReadCause() const override
    {
        std::lock_guard lock(m_mutex);
        return m_lastCause;
    }

private:
    // A container that opens but cannot be read as it is: 0 or a status.
    int Refuse(Handle* handle, const std::string& path, std::u16string* cause);
    // After a read: false when the library read something it could not vouch for.
    bool ReadWasSound() noexcept;
    int LinkChain(std::u16string* cause);
    int LinkByLibrary(std::u16string* cause);
    // Up to `length` bytes (at least one) at `offset` of the disk as image
    // `level` of the chain shows it; -1 on error.
    ssize_t ReadLevel(std::size_t level, uint8_t* out, std::size_t length, uint64_t offset, Error** error);

    std::vector<std::string> m_paths;  // of the images in m_chain
    std::vector<QcowTables> m_tables; // of a qcow2 chain: where each image's clusters are

    ContainerFormat m_format;
    std::vector<Handle*> m_chain; // the image, then its backing images
    uint64_t m_size = 0;
    mutable std::mutex m_mutex;
    std::u16string m_lastCause;
    uint32_t m_checksumErrors = 0;
};

// Each image reads what it does not hold from the one below it, as its library links them.
template <typename Tag> int LibyalContainer<Tag>::LinkByLibrary(std::u16string* cause)
{
    const std::string name = ContainerFormatName(m_format);
    for (std::size_t i = m_chain.size() - 1; i > 0; --i) {
        Error* error = nullptr;
        if (Lib::SetParent(m_chain[i - 1], m_chain[i], &error) != 1) {
            *cause = ToUtf16("the " + name + " image's backing file does not fit it: " + Lib::Reason(error));
            Lib::Free(&error);
            return status::kFileCorrupt;
        }
    }
    return status::kSuccess;
}

template <typename Tag> int LibyalContainer<Tag>::LinkChain(std::u16string* cause) { return LinkByLibrary(cause); }

template <typename Tag>
ssize_t LibyalContainer<Tag>::ReadLevel(std::size_t level, uint8_t* out, std::size_t length, uint64_t offset,
                                        Error** error)
{
    return Lib::Read(m_chain[level], out, length, static_cast<off64_t>(offset), error);
}

// libqcow, given a backing file, reads the backing file's own bytes where the
// overlay holds nothing, rather than the disk inside it: the chain is walked
// here instead, each image asked only for the clusters its tables say it holds
// (the library still gets its parent: it refuses to read an overlay without).
template <> int LibyalContainer<Qcow>::LinkChain(std::u16string* cause)
{
    if (m_chain.size() < 2)
        return status::kSuccess;
    if (const int rc = LinkByLibrary(cause); rc != status::kSuccess)
        return rc;
    for (const std::string& path : m_paths) {
        QcowTables tables;
        if (const std::string why = tables.Read(path); !why.empty()) {
            *cause = ToUtf16("the qcow2 image " + path + " cannot be read as part of a backing chain: " + why);
            return why.find("not supported") != std::string::npos ? status::kNotSupported : status::kFileCorrupt;
        }
        m_tables.push_back(std::move(tables));
    }
    return status::kSuccess;
}

template <>
ssize_t LibyalContainer<Qcow>::ReadLevel(std::size_t level, uint8_t* out, std::size_t length, uint64_t offset,
                                         Error** error)
{
    if (m_tables.empty())
        return Lib::Read(m_chain[level], out, length, static_cast<off64_t>(offset), error);
    const QcowTables& t = m_tables[level];
    // A backing file smaller than its overlay reads as zeros past its end.
    if (offset >= t.size) {
        std::memset(out, 0, length);
        return static_cast<ssize_t>(length);
    }
    const uint64_t cluster = uint64_t{1} << t.clusterBits;
    const std::size_t piece = static_cast<std::size_t>(
        std::min<uint64_t>({length, cluster - (offset & (cluster - 1)), t.size - offset}));
    const int held = t.Holds(offset);
    if (held < 0)
        return -1;
    if (held == 2) {
        std::memset(out, 0, piece);
        return static_cast<ssize_t>(piece);
    }
    if (held > 0 || level + 1 == m_chain.size())
        return Lib::Read(m_chain[level], out, piece, static_cast<off64_t>(offset), error);
    return ReadLevel(level + 1, out, piece, offset, error);
}

template <typename Tag>
int LibyalContainer<Tag>::Refuse(Handle*, const std::string&, std::u16string*)
{
    return 0;
}

template <typename Tag> bool LibyalContainer<Tag>::ReadWasSound() noexcept { return true; }

// An encrypted qcow2 image needs its key, which nothing here has.
template <>
int LibyalContainer<Qcow>::Refuse(libqcow_file_t* handle, const std::string& path,
                                                             std::u16string* cause)
{
    uint32_t method = LIBQCOW_ENCRYPTION_METHOD_NONE;
    libqcow_error_t* error = nullptr;
    if (libqcow_file_get_encryption_method(handle, &method, &error) != 1) {
        libqcow_error_free(&error);
        return 0;
    }
    if (method == LIBQCOW_ENCRYPTION_METHOD_NONE)
        return 0;
    const char* how = method == LIBQCOW_ENCRYPTION_METHOD_AES_128_CBC ? "AES" : method == LIBQCOW_ENCRYPTION_METHOD_LUKS ? "LUKS" : "an unknown method";
    *cause = ToUtf16("the qcow2 image " + (m_chain.size() > 1 ? "backing file " + path + " " : std::string()) +
                     "is encrypted (" + how + "): encrypted images cannot be read");
    return status::kNotSupported;
}

// An evidence file whose segments are missing or cut short still opens, and
// reads its gaps as whatever it can: refused at once.
template <>
int LibyalContainer<Ewf>::Refuse(libewf_handle_t* handle, const std::string&,
                                                             std::u16string* cause)
{
    libewf_error_t* error = nullptr;
    const int corrupted = libewf_handle_segment_files_corrupted(handle, &error);
    libewf_error_free(&error);
    if (corrupted == 0)
        return 0;
    *cause = u"the E01 image is damaged or incomplete: its segment files are corrupted or missing";
    return status::kFileCorrupt;
}

// A chunk whose checksum fails is handed out all the same: a read that met
// one more than before failed.
template <> bool LibyalContainer<Ewf>::ReadWasSound() noexcept
{
    uint32_t errors = 0;
    libewf_error_t* error = nullptr;
    if (libewf_handle_get_number_of_checksum_errors(m_chain.front(), &errors, &error) != 1) {
        libewf_error_free(&error);
        return false;
    }
    const bool sound = errors == m_checksumErrors;
    m_checksumErrors = errors;
    return sound;
}

template <typename Tag>
int OpenWith(ContainerFormat format, const std::string& path, std::unique_ptr<DiskContainer>* container,
             std::u16string* cause)
{
    auto opened = std::make_unique<LibyalContainer<Tag>>(format);
    if (const int rc = opened->Open(path, cause); rc != 0)
        return rc;
    *container = std::move(opened);
    return status::kSuccess;
}

} // namespace

const char* ContainerFormatName(ContainerFormat format) noexcept
{
    switch (format) {
    case ContainerFormat::Qcow:
        return "qcow2";
    case ContainerFormat::Vmdk:
        return "VMDK";
    case ContainerFormat::Vhd:
        return "VHD";
    case ContainerFormat::Vhdx:
        return "VHDX";
    case ContainerFormat::Ewf:
        return "E01";
    case ContainerFormat::None:
        break;
    }
    return "raw";
}

ContainerFormat DetectContainer(const std::string& path) noexcept
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ContainerFormat::None;
    char head[1024] = {};
    const auto size = static_cast<uint64_t>(st.st_size);
    const std::size_t got = static_cast<std::size_t>(std::min<uint64_t>(size, sizeof head));
    if (!ReadExactly(fd.Get(), 0, head, got))
        return ContainerFormat::None;
    if (StartsWith(head, got, "QFI\xfb"))
        return ContainerFormat::Qcow;
    if (StartsWith(head, got, "vhdxfile"))
        return ContainerFormat::Vhdx;
    // A dynamic VHD starts with a copy of its footer.
    if (StartsWith(head, got, "conectix"))
        return ContainerFormat::Vhd;
    // Sparse extents (monolithic, stream-optimised, ESX), or the text
    // descriptor of a split or flat disk.
    if (StartsWith(head, got, "KDMV") || StartsWith(head, got, "COWD") ||
        std::string_view(head, got).find("# Disk DescriptorFile") != std::string_view::npos)
        return ContainerFormat::Vmdk;
    if (StartsWith(head, got, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8)) ||
        StartsWith(head, got, std::string_view("EVF2\x0d\x0a\x81\x00", 8)))
        return ContainerFormat::Ewf;
    // A fixed VHD is the raw disk followed by its footer.
    char foot[8] = {};
    if (size >= 512 + sizeof foot && ReadExactly(fd.Get(), size - 512, foot, sizeof foot) &&
        StartsWith(foot, sizeof foot, "conectix"))
        return ContainerFormat::Vhd;
    return ContainerFormat::None;
}

int OpenDiskContainer(const std::string& path, ContainerFormat format, std::unique_ptr<DiskContainer>* container,
                      std::u16string* cause)
{
    std::u16string ignored;
    if (!cause)
        cause = &ignored;
    if (!container)
        return status::kInvalidParameter;
    try {
        // The libraries open files by name: one that cannot be opened says why as any image does.
        if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
            ::close(fd);
        } else {
            const int err = errno;
            *cause = ErrnoCause(err);
            return err == ENOENT ? status::kFileNotFound : StatusFromErrno(err);
        }
        switch (format) {
        case ContainerFormat::Qcow:
            return OpenWith<Qcow>(format, path, container, cause);
        case ContainerFormat::Vmdk:
            return OpenWith<Vmdk>(format, path, container, cause);
        case ContainerFormat::Vhd:
        case ContainerFormat::Vhdx:
            return OpenWith<Vhdi>(format, path, container, cause);
        case ContainerFormat::Ewf:
            return OpenWith<Ewf>(format, path, container, cause);
        case ContainerFormat::None:
            break;
        }
        return status::kInvalidParameter;
    } catch (...) {
        return StatusFromCurrentException("OpenDiskContainer");
    }
}

} // namespace platform
