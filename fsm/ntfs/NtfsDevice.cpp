/*
 * Gives libntfs-3g a read-only device whose operations pass every read to a ByteSource, through
 * the SourceDeviceState kept as the device's private data. ReadAt does the actual reading: it
 * clips each request at the source's size and keeps the first read error. Read and Seek share a
 * cursor kept in that same state. Opening for writing, writes and ioctls fail with an errno, while
 * Sync and Stat succeed without reading the source.
 */
#include "NtfsDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>

namespace fsm::ntfs {
namespace {

using DeviceState = SourceDeviceState;

DeviceState* StateOf(struct ntfs_device* dev) { return static_cast<DeviceState*>(dev->d_private); }

// Only O_RDONLY passes; any other access mode fails with EROFS, so a mount that asks to write
// stops here.
int Open(struct ntfs_device* dev, int flags)
{
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EROFS;
        return -1;
    }
    NDevSetOpen(dev);
    NDevSetReadOnly(dev);
    return 0;
}

int Close(struct ntfs_device* dev)
{
    NDevClearOpen(dev);
    return 0;
}

// A read that reaches past the end is short, as it is on a file.
s64 ReadAt(struct ntfs_device* dev, void* buffer, s64 count, s64 offset)
{
    DeviceState* state = StateOf(dev);
    if (state == nullptr || count < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const uint64_t size = state->source->Size();
    if (static_cast<uint64_t>(offset) >= size)
        return 0;
    const uint64_t available = size - static_cast<uint64_t>(offset);
    // For example, with size 1000, offset 900 and count 512, want is 100 and 100 is returned.
    const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(count), available);
    int error = state->source->Read(static_cast<uint64_t>(offset), buffer, static_cast<std::size_t>(want));
    if (error != 0) {
        // Only the first failure is kept: after a failed mount, Open reports it in preference to
        // the library's errno.
        if (state->readError == 0)
            state->readError = error;
        errno = error;
        return -1;
    }
    return static_cast<s64>(want);
}

s64 Seek(struct ntfs_device* dev, s64 offset, int whence)
{
    DeviceState* state = StateOf(dev);
    int64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? state->position
                                        : static_cast<int64_t>(state->source->Size());
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    // A seek before byte 0 is refused with EINVAL and leaves the position as it was.
    if (offset < 0 && base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    state->position = base + offset;
    return state->position;
}

s64 Read(struct ntfs_device* dev, void* buffer, s64 count)
{
    s64 got = ReadAt(dev, buffer, count, StateOf(dev)->position);
    // Only a positive count moves the cursor; an error or the end of the data leaves it in place.
    if (got > 0)
        StateOf(dev)->position += got;
    return got;
}

s64 RefuseWrite(struct ntfs_device*, const void*, s64)
{
    errno = EROFS;
    return -1;
}

s64 RefusePwrite(struct ntfs_device*, const void*, s64, s64)
{
    errno = EROFS;
    return -1;
}

int Sync(struct ntfs_device*) { return 0; }

int Stat(struct ntfs_device* dev, struct stat* buffer)
{
    std::memset(buffer, 0, sizeof *buffer);
    // Shown to the library as a read-only regular file whose size is the source's size.
    buffer->st_mode = S_IFREG | 0444;
    buffer->st_size = static_cast<off_t>(StateOf(dev)->source->Size());
    return 0;
}

int Ioctl(struct ntfs_device*, unsigned long, void*)
{
    errno = ENOTTY;
    return -1;
}

// The entries follow the fields of ntfs_device_operations in order: open, close, seek, read,
// write, pread, pwrite, sync, stat, ioctl.
struct ntfs_device_operations g_operations = {Open, Close, Seek, Read, RefuseWrite, ReadAt, RefusePwrite,
                                              Sync, Stat, Ioctl};

} // namespace

struct ntfs_device* AllocateSourceDevice(SourceDeviceState* state)
{
    // Both are reset on every call, so a reused state starts at position 0 with no error kept.
    state->position = 0;
    state->readError = 0;
    return ntfs_device_alloc("image", 0, &g_operations, state);
}

} // namespace fsm::ntfs
