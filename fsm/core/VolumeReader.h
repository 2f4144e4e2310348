#pragma once
// What every file-system reader of ours offers the plug-in layer: open a
// volume from a byte source, tell its facts, walk its files with their
// physical runs, and lend its allocation bitmap. Statuses are Win32 codes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ByteSource.h"
#include "RunList.h"

namespace fsm {

struct VolumeFacts {
    std::u16string fileSystemName; // as Windows spells it: "NTFS", "FAT32", "FAT", "exFAT", "ext4"
    std::u16string label;
    uint32_t serial = 0;
    uint32_t clusterSize = 0;
    int64_t totalClusters = 0;
    int64_t clustersInUse = 0;
    // Size and free space where the volume states them apart from its
    // clusters (a script volume); unset, they are counted from the clusters.
    struct Bytes {
        uint64_t total = 0;
        uint64_t free = 0;
    };
    std::optional<Bytes> statedBytes;
    // The volume states no size at all: listing it tells label and serial only.
    bool sizeUnknown = false;
};

class WalkSink {
public:
    // false stops the walk.
    virtual bool OnFile(int percent, std::u16string_view path, const RunList& runs) = 0;
    // Damage met on the way; `data` is the damaged structure when at hand. The
    // walk goes on where it safely can.
    virtual void OnDamage(const void* data, std::size_t size, std::u16string_view text) = 0;
    // What the user should know of a sound volume (parts a reader does not
    // measure, blocks files share by design): logged, never counted as damage.
    virtual void OnNote(std::u16string_view /*text*/) {}

protected:
    ~WalkSink() = default;
};

struct WalkResult {
    int64_t files = 0;
    bool stopped = false;    // the sink asked to stop
    bool incomplete = false; // the walk could not reach everything
};

class VolumeReader {
public:
    virtual ~VolumeReader() = default;
    // 0, or a Win32 status (1005 not this file system, 1392 damaged beyond
    // use). Any volume open before is closed first.
    virtual int Open(std::unique_ptr<ByteSource> source) = 0;
    virtual void Close() noexcept = 0;
    virtual bool IsOpen() const noexcept = 0;
    virtual const VolumeFacts& Facts() const noexcept = 0;
    virtual WalkResult Walk(WalkSink& sink) = 0;
    // Bit i of `buffer` (LSB first) for cluster first + i, bits past the volume
    // clear; false when this range of the bitmap cannot be had.
    virtual bool ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer) = 0;
    // The file system's own facts, one "Name: value\n" line each.
    virtual std::u16string DetailLines() const = 0;
    // The facts alone, leaving the reader closed: what listing a volume asks.
    int ReadFacts(std::unique_ptr<ByteSource> source, VolumeFacts* facts);
    // The source for the image or device at `path`: 0 or a Win32 status. A
    // reader whose volumes may also come through a pipe (a script) overrides it.
    virtual int SourceAt(const std::string& path, std::unique_ptr<ByteSource>* source);

protected:
    // How ReadFacts opens: a reader that can tell the facts cheaper than a
    // full Open (without the tables a walk needs) overrides it.
    virtual int OpenForFacts(std::unique_ptr<ByteSource> source) { return Open(std::move(source)); }
};

// Opens the image or device at `path` read-only with `reader`: 0 or a Win32 status.
int OpenReaderAt(VolumeReader& reader, const std::string& path);

// The window [offset, offset + length) of the image at `path` as a source of
// its own (one partition of a whole-disk image): 0 or a Win32 status; 38 (end
// of file), with the cause kept, when the window runs past the image's end.
int OpenWindowSource(const std::string& path, uint64_t offset, uint64_t length, std::unique_ptr<ByteSource>* source);

// The Win32 status of the exception being handled: 8 for memory, 31 otherwise.
int StatusOfCurrentException() noexcept;

} // namespace fsm
