#pragma once
// The only way a file-system reader touches a volume: positioned reads, never
// writes. An image file or block device in production (optionally a window of
// it, such as one partition), memory in fuzzing, a fault-injecting wrapper in
// tests. Errors are errno values, so the libraries under the readers get what
// they expect; StatusFromReadError gives the Win32 status for the caller.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fsm {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const noexcept = 0;

    // All `length` bytes at `offset`, or an errno value; ENXIO for a range that
    // reaches past Size() (refused, never half-read) or a source that ends early.
    int Read(uint64_t offset, void* buffer, std::size_t length) noexcept;

    // Whether Read may be called from two threads at once.
    virtual bool ConcurrentReads() const noexcept { return false; }

    // Why the last read that failed failed, where the source knows more than
    // its errno (a container's library names the format and its reason); empty otherwise.
    virtual std::u16string ErrorCause() const { return {}; }

    bool Contains(uint64_t offset, uint64_t length) const noexcept
    {
        return offset <= Size() && length <= Size() - offset;
    }

protected:
    // Up to `length` bytes of a range inside Size(); *got may come back short
    // (0 means the source ended). 0 or an errno value.
    virtual int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept = 0;

    friend class FaultySource;
    friend class WatchedSource;
};

// Opens a regular file or block device read-only: 0 or an errno value
// (EISDIR for a folder, ENODEV for anything else that holds no volume).
int OpenFileSource(const std::string& path, std::unique_ptr<ByteSource>* source);

// Opens an image or device as the disk it holds: a VM or forensic container
// (qcow2, VMDK, VHD, VHDX, E01, told by its signature) through its library,
// anything else as OpenFileSource does. 0 or a Win32 status; a container that
// cannot be read keeps the reason, naming its format, as the last cause.
int OpenImageSource(const std::string& path, std::unique_ptr<ByteSource>* source);

// A window [offset, offset + length) of `whole`, read as a source of its own:
// how a partition inside a disk image is read. ENXIO, and `whole` dropped,
// when the window runs past the end of `whole`.
int MakeWindow(std::unique_ptr<ByteSource> whole, uint64_t offset, uint64_t length,
               std::unique_ptr<ByteSource>* window);

std::unique_ptr<ByteSource> MakeMemorySource(std::vector<uint8_t> bytes);
// Memory the caller keeps alive for the source's whole life (fuzz inputs).
std::unique_ptr<ByteSource> MakeBorrowedSource(const uint8_t* data, std::size_t size);

// The Win32 status for a failed read: a range past the end is a volume that
// lies about its size (1392), EIO a read fault (30), the rest as errno maps.
int StatusFromReadError(int error) noexcept;
// The Win32 status for a failed OpenFileSource: what holds no volume is 1005.
int StatusFromOpenError(int error) noexcept;

} // namespace fsm
