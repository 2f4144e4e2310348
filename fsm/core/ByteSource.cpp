/*
 * Implements the ByteSource kinds (an open file or block device, memory, a window onto another
 * source, a disk inside a container) and the factories that build them, all hidden behind the
 * public functions. Every read goes through ByteSource::Read, which refuses out-of-range requests
 * and then loops over the subclass's ReadSome until the whole range is filled. OpenImageSource
 * picks a container library or a plain file by the image's signature, and the status helpers turn
 * the errno values that reads and opens return into Win32 statuses.
 */
#include "ByteSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DeviceAccess.h"
#include "platform/DiskContainer.h"
#include "platform/Status.h"

namespace fsm {
namespace {

// Owns the descriptor and closes it when destroyed; copying is deleted so the descriptor is closed
// exactly once.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, uint64_t size) noexcept : m_fd(fd), m_size(size) {}
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t Size() const noexcept override { return m_size; }
    bool ConcurrentReads() const noexcept override { return true; } // pread keeps no position

protected:
    // Retries when a signal interrupts pread; a return of 0 at end of file comes back as got == 0,
    // which Read reports as ENXIO.
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        for (;;) {
            const ssize_t n = ::pread(m_fd, buffer, length, static_cast<off_t>(offset));
            if (n >= 0) {
                *got = static_cast<std::size_t>(n);
                return 0;
            }
            if (errno != EINTR)
                return errno;
        }
    }

private:
    int m_fd;
    uint64_t m_size;
};

// Either owns its bytes or borrows a caller's pointer: an empty owned vector selects the borrowed
// pair, so MakeMemorySource of an empty vector yields a source of size 0 with a null pointer.
class MemorySource final : public ByteSource {
public:
    MemorySource(std::vector<uint8_t> owned, const uint8_t* data, std::size_t size) noexcept
        : m_owned(std::move(owned)), m_data(m_owned.empty() ? data : m_owned.data()),
          m_size(m_owned.empty() ? size : m_owned.size())
    {
    }
    uint64_t Size() const noexcept override { return m_size; }
    bool ConcurrentReads() const noexcept override { return true; }

protected:
    // There is no bounds check here because Read has already checked the range with Contains;
    // skipping memcpy at length 0 keeps a null m_data from reaching it.
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        if (length != 0)
            std::memcpy(buffer, m_data + offset, length);
        *got = length;
        return 0;
    }

private:
    std::vector<uint8_t> m_owned;
    const uint8_t* m_data;
    std::size_t m_size;
};

// Shifts each offset by m_offset and delegates to the inner source's Read, so any short reads are
// absorbed there and got is either the whole length or 0.
class WindowSource final : public ByteSource {
public:
    WindowSource(std::unique_ptr<ByteSource> whole, uint64_t offset, uint64_t length) noexcept
        : m_whole(std::move(whole)), m_offset(offset), m_length(length)
    {
    }
    uint64_t Size() const noexcept override { return m_length; }
    bool ConcurrentReads() const noexcept override { return m_whole->ConcurrentReads(); }
    std::u16string ErrorCause() const override { return m_whole->ErrorCause(); }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        // This cannot overflow: MakeWindow checked that the window lies inside the inner source,
        // and Read checked that the range lies inside m_length.
        const int error = m_whole->Read(m_offset + offset, buffer, length);
        *got = error == 0 ? length : 0;
        return error;
    }

private:
    std::unique_ptr<ByteSource> m_whole;
    uint64_t m_offset;
    uint64_t m_length;
};

// The disk inside a container; its reads take turns inside the container.
class ContainerSource final : public ByteSource {
public:
    explicit ContainerSource(std::unique_ptr<platform::DiskContainer> disk) noexcept : m_disk(std::move(disk)) {}
    uint64_t Size() const noexcept override { return m_disk->Size(); }
    bool ConcurrentReads() const noexcept override { return true; }
    // The reader sees EIO; the container's library says what went wrong.
    std::u16string ErrorCause() const override { return m_disk->LastReadCause(); }

protected:
    // ReadAt fills either the whole range or nothing, so got is the whole length or 0.
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        const int error = m_disk->ReadAt(offset, buffer, length);
        *got = error == 0 ? length : 0;
        return error;
    }

private:
    std::unique_ptr<platform::DiskContainer> m_disk;
};

} // namespace

// The range is checked before anything is read, so an out-of-range request leaves the buffer
// untouched. The loop then advances by each short answer: for 10 bytes answered 4 and then 6, it
// reads at offset and offset+4.
int ByteSource::Read(uint64_t offset, void* buffer, std::size_t length) noexcept
{
    if (!Contains(offset, length))
        return ENXIO;
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        std::size_t got = 0;
        const int error = ReadSome(offset, out, length, &got);
        if (error != 0)
            return error;
        // A got of 0 would otherwise loop forever, and got larger than asked would overrun the
        // buffer.
        if (got == 0 || got > length)
            return ENXIO; // the file shrank under us
        out += got;
        offset += got;
        length -= got;
    }
    return 0;
}

namespace {

// As OpenFileSource; *brokerCause says why udisks2 did not open a block device
// this process may not read, when it was asked.
int OpenFile(const std::string& path, std::unique_ptr<ByteSource>* source, std::u16string* brokerCause)
{
    // Non-blocking until the type is known: a FIFO named as an image must not
    // hang whoever asks; it holds no volume.
    int fd = -1;
    // brokerCause is null when called from OpenFileSource, which gives no broker reason.
    if (const int openError = platform::OpenForReading(path, O_NONBLOCK, &fd, brokerCause); openError != 0)
        return openError;
    struct stat info {};
    uint64_t size = 0;
    int error = 0;
    // A regular file's size comes from stat and a block device's from the BLKGETSIZE64 ioctl;
    // anything else (a FIFO, socket or character device) is ENODEV, and a directory is EISDIR.
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISREG(info.st_mode))
        size = static_cast<uint64_t>(info.st_size);
    else if (S_ISBLK(info.st_mode))
        error = ::ioctl(fd, BLKGETSIZE64, &size) != 0 ? errno : 0;
    else
        error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
    // O_NONBLOCK is cleared once the type is known, so later preads block as usual.
    if (error == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            error = errno;
    }
    // The descriptor is closed on every failure after the open; on success it passes to the
    // FileSource.
    if (error != 0) {
        ::close(fd);
        return error;
    }
    *source = std::make_unique<FileSource>(fd, size);
    return 0;
}

} // namespace

int OpenFileSource(const std::string& path, std::unique_ptr<ByteSource>* source)
{
    return OpenFile(path, source, nullptr);
}

// Unlike OpenFileSource, this returns a Win32 status rather than an errno value, and it records a
// cause where one is known.
int OpenImageSource(const std::string& path, std::unique_ptr<ByteSource>* source)
{
    const platform::ContainerFormat format = platform::DetectContainer(path);
    if (format == platform::ContainerFormat::None) {
        std::u16string brokerCause;
        const int error = OpenFile(path, source, &brokerCause);
        if (error == 0)
            return platform::status::kSuccess;
        const int status = StatusFromOpenError(error);
        // The last cause is set only when the broker gave a reason, so a plain errno failure
        // leaves any earlier cause in place.
        if (!brokerCause.empty())
            platform::SetLastCause(brokerCause);
        return status;
    }
    std::unique_ptr<platform::DiskContainer> disk;
    std::u16string cause;
    const int status = platform::OpenDiskContainer(path, format, &disk, &cause);
    if (status != platform::status::kSuccess) {
        platform::SetLastCause(cause);
        return status;
    }
    *source = std::make_unique<ContainerSource>(std::move(disk));
    return platform::status::kSuccess;
}

int MakeWindow(std::unique_ptr<ByteSource> whole, uint64_t offset, uint64_t length,
               std::unique_ptr<ByteSource>* window)
{
    // When this check fails, `whole` is a by-value parameter and is destroyed on return.
    if (!whole || !whole->Contains(offset, length))
        return ENXIO;
    *window = std::make_unique<WindowSource>(std::move(whole), offset, length);
    return 0;
}

std::unique_ptr<ByteSource> MakeMemorySource(std::vector<uint8_t> bytes)
{
    // The null pointer and zero size take effect only when `bytes` is empty.
    return std::make_unique<MemorySource>(std::move(bytes), nullptr, 0);
}

std::unique_ptr<ByteSource> MakeBorrowedSource(const uint8_t* data, std::size_t size)
{
    return std::make_unique<MemorySource>(std::vector<uint8_t>{}, data, size);
}

int StatusFromReadError(int error) noexcept
{
    // ENXIO comes from Read for a range past Size() or a source that ended early, so it maps to a
    // corrupt file rather than the errno meaning.
    switch (error) {
    case 0:
        return platform::status::kSuccess;
    case ENXIO:
        return platform::status::kFileCorrupt;
    case EIO:
        return platform::status::kReadFault;
    default:
        return platform::StatusFromErrno(error);
    }
}

int StatusFromOpenError(int error) noexcept
{
    // These are the two codes OpenFile uses for a path that holds no volume.
    if (error == EISDIR || error == ENODEV)
        return platform::status::kUnrecognizedVolume;
    return platform::StatusFromErrno(error);
}

} // namespace fsm
