// The entry points mountx looks up by name, the same in every plug-in.
#include "PluginExports.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "ReadFaults.h"
#include "ReaderVolume.h"
#include "platform/Status.h"
#include "platform/Export.h"

namespace fsm {

namespace {

// The facts read through a watched source, so a failed read shows in the status. The reader is
// left closed on every path.
int ReadFactsFrom(VolumeReader& reader, std::unique_ptr<ByteSource> source, VelkImageFacts* facts)
{
    try {
        VolumeFacts read;
        const auto faults = std::make_shared<ReadFaults>();
        // `faults` outlives the wrapped source because the watch holds its own reference to it.
        const int status = reader.ReadFacts(WatchReads(std::move(source), faults), &read);
        if (status != platform::status::kSuccess)
            return StatusAfterReads(status, faults->Snapshot());
        *facts = VelkImageFacts{};
        const auto clusterSize = static_cast<uint64_t>(read.clusterSize);
        if (read.statedBytes) {
            facts->totalBytes = read.statedBytes->total;
            facts->freeBytes = read.statedBytes->free;
        } else if (!read.sizeUnknown) {
            // With 1000 clusters of 4096 bytes and 400 in use, total is 4,096,000 bytes and free
            // is 2,457,600.
            facts->totalBytes = static_cast<uint64_t>(read.totalClusters) * clusterSize;
            facts->freeBytes = static_cast<uint64_t>(read.totalClusters - read.clustersInUse) * clusterSize;
        }
        facts->serial = read.serial;
        // Copies at most one unit fewer than the label array holds. The last slot keeps the value
        // the reset above gave it, and longer labels are cut.
        std::copy_n(read.label.data(), std::min<std::size_t>(read.label.size(), std::size(facts->label) - 1),
                    facts->label);
        // A volume of unknown size still fills in its serial and label, but the status tells the
        // caller that the totals are missing.
        return read.sizeUnknown ? platform::status::kNotSupported : platform::status::kSuccess;
    } catch (...) {
        // An exception thrown inside ReadFacts skips its own Close, so the reader is closed here
        // before the status is derived.
        reader.Close();
        return StatusOfCurrentException();
    }
}

} // namespace

int ReadImageFacts(VolumeReader& reader, const char* imagePath, VelkImageFacts* facts)
{
    if (imagePath == nullptr || facts == nullptr)
        return platform::status::kInvalidParameter;
    std::unique_ptr<ByteSource> source;
    if (const int status = OpenImageSource(imagePath, &source); status != platform::status::kSuccess)
        return status;
    return ReadFactsFrom(reader, std::move(source), facts);
}

int ReadImageWindowFacts(VolumeReader& reader, const char* imagePath, uint64_t offset, uint64_t length,
                         VelkImageFacts* facts)
{
    if (imagePath == nullptr || facts == nullptr)
        return platform::status::kInvalidParameter;
    std::unique_ptr<ByteSource> source;
    const int status = OpenWindowSource(imagePath, offset, length, &source);
    if (status != platform::status::kSuccess)
        return status;
    return ReadFactsFrom(reader, std::move(source), facts);
}

} // namespace fsm

extern "C" {

VELK_API void CreateVolume(IVolume** volume)
{
    if (volume == nullptr)
        return;
    // No exception may cross the C boundary: a failed allocation or reader construction leaves the
    // caller holding null.
    try {
        *volume = new fsm::ReaderVolume(fsm::PluginFileSystemName(), fsm::MakePluginReader());
    } catch (...) {
        *volume = nullptr;
    }
}

VELK_API void DeleteVolume(IVolume** volume)
{
    if (volume == nullptr || *volume == nullptr)
        return;
    // Casts back to the type CreateVolume allocates, so the matching destructor runs. Nulling the
    // caller's pointer makes a second call a no-op.
    delete static_cast<fsm::ReaderVolume*>(*volume);
    *volume = nullptr;
}

VELK_API int ReadImageFacts(const char* imagePath, VelkImageFacts* facts)
{
    try {
        // A fresh reader for each call, freed on return. A throwing reader factory becomes a
        // status instead of escaping.
        const std::unique_ptr<fsm::VolumeReader> reader = fsm::MakePluginReader();
        return fsm::ReadImageFacts(*reader, imagePath, facts);
    } catch (...) {
        return fsm::StatusOfCurrentException();
    }
}

VELK_API int ReadImageWindowFacts(const char* imagePath, uint64_t offset,
                                                               uint64_t length, VelkImageFacts* facts)
{
    try {
        const std::unique_ptr<fsm::VolumeReader> reader = fsm::MakePluginReader();
        // Same as ReadImageFacts, but for one partition window of the image.
        return fsm::ReadImageWindowFacts(*reader, imagePath, offset, length, facts);
    } catch (...) {
        return fsm::StatusOfCurrentException();
    }
}

} // extern "C"
