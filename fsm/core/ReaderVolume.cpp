/*
 * Adapts a VolumeReader to the engine's IVolume. Opening resolves a device path to either a whole
 * target or a window of an image, wraps the source in the shared read watch, opens the reader and
 * builds the details text. A walk runs the reader through EngineSink, which turns each file into a
 * FileRecord with its extent list, and each damage or note into a log report. The ReadFaults
 * shared with every watched source carries failed reads from the open and the walk through to the
 * final status.
 */
#include "ReaderVolume.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <system_error>

#include "PathBuilder.h"
#include "common/Records.h"
#include "platform/Format.h"
#include "platform/Status.h"
#include "platform/Utf.h"
#include "platform/VolumeTable.h"

namespace fsm {
namespace {

// Turns a reader's walk into the engine's records and log reports.
class EngineSink final : public WalkSink {
public:
    EngineSink(IFileExtentSink* sink, IVolumeLog* log) : m_sink(sink), m_log(log) {}

    // m_record and m_extents are reused for every file, so the engine must be done with the record
    // by the time AddFile returns.
    bool OnFile(int percent, std::u16string_view path, const RunList& runs) override
    {
        const std::size_t units = RecordUnits(path);
        // RecordUnits caps the count at 519 without splitting a surrogate pair, leaving room in
        // the record for the terminator written next.
        path.copy(m_record.path, units);
        m_record.path[units] = 0;
        m_extents.clear();
        for (const Run& run : runs.Runs())
            m_extents.append(run.first, run.length);
        // A file with no clusters gets a null extent list, not an empty one.
        m_record.extents = runs.Empty() ? nullptr : m_extents.list();
        ++m_delivered;
        // A percent of 130 reaches the engine as 100 and -5 as 0. A zero answer from AddFile stops
        // the walk.
        return m_sink->AddFile(std::clamp(percent, 0, 100), 0, 0, 0, &m_record) != 0;
    }

    int64_t Delivered() const noexcept { return m_delivered; }
    int64_t Damage() const noexcept { return m_damage; }

    void OnDamage(const void* data, std::size_t size, std::u16string_view text) override
    {
        ++m_damage;
        Log(data, size, text);
    }

    void OnNote(std::u16string_view text) override { Log(nullptr, 0, text); }

    void Log(const void* data, std::size_t size, std::u16string_view text)
    {
        if (m_log == nullptr)
            return;
        const std::u16string message(text);
        // The text goes in as an argument to "%s", so a % in a file name is never read as a format
        // directive. Sizes beyond 32 bits are capped.
        m_log->Report(data, static_cast<uint32_t>(std::min<std::size_t>(size, UINT32_MAX)), u"%s", message.c_str());
    }

private:
    IFileExtentSink* m_sink;
    IVolumeLog* m_log;
    FileRecord m_record{};
    ExtentListBuffer m_extents;
    int64_t m_delivered = 0;
    int64_t m_damage = 0;
};

} // namespace

int VolumeReader::ReadFacts(std::unique_ptr<ByteSource> source, VolumeFacts* facts)
{
    // Facts are copied only on success, and the reader is closed whatever the outcome.
    const int status = OpenForFacts(std::move(source));
    if (status == platform::status::kSuccess && facts != nullptr)
        *facts = Facts();
    Close();
    return status;
}

int VolumeReader::SourceAt(const std::string& path, std::unique_ptr<ByteSource>* source)
{
    return OpenImageSource(path, source);
}

int OpenReaderAt(VolumeReader& reader, const std::string& path)
{
    // Closed before the source is even looked up, so a failed lookup also leaves nothing open.
    reader.Close();
    std::unique_ptr<ByteSource> source;
    if (const int status = reader.SourceAt(path, &source); status != platform::status::kSuccess)
        return status;
    return reader.Open(std::move(source));
}

int OpenWindowSource(const std::string& path, uint64_t offset, uint64_t length, std::unique_ptr<ByteSource>* source)
{
    std::unique_ptr<ByteSource> whole;
    if (const int status = OpenImageSource(path, &whole); status != platform::status::kSuccess)
        return status;
    const uint64_t size = whole->Size();
    if (!whole->Contains(offset, length)) {
        // A copy of a disk that stopped early: what is missing cannot be read as free space.
        platform::SetLastCause(platform::ToUtf16("the partition runs past the end of the image (it ends at byte " +
                                                 std::to_string(offset + std::min(length, UINT64_MAX - offset)) +
                                                 ", the image has " + std::to_string(size) + " bytes)"));
        return platform::status::kHandleEof;
    }
    const int windowError = MakeWindow(std::move(whole), offset, length, source);
    // A nonzero error from MakeWindow is an errno-style code, converted here to a Win32 status.
    return windowError == 0 ? platform::status::kSuccess : StatusFromReadError(windowError);
}

int StatusOfCurrentException() noexcept { return platform::StatusFromCurrentException("file system reader"); }

ReaderVolume::ReaderVolume(std::u16string fileSystemName, std::unique_ptr<VolumeReader> reader)
    : m_name(std::move(fileSystemName)), m_reader(std::move(reader))
{
}

ReaderVolume::~ReaderVolume() = default;

int ReaderVolume::Open(const char16_t* path)
{
    try {
        // Closed first, so a failed open never leaves the previous volume or its details behind.
        Close();
        if (path == nullptr)
            return platform::status::kInvalidParameter;
        const std::u16string_view devicePath(path);
        platform::DeviceTarget target;
        const int status = platform::ResolveDevice(devicePath, &target);
        if (status != platform::status::kSuccess)
            return status;
        // The letter is the unit at index 4 for paths of at least 6 units; shorter paths give 0,
        // which leaves the volume line out of the details.
        const char16_t letter = devicePath.size() >= 6 ? devicePath[4] : 0;
        // A nonzero partition number means the target is a window of an image, not a whole device
        // or file.
        if (target.partition != 0)
            return OpenPartition(target.path, target.offset, target.length, letter);
        return OpenTarget(target.path, letter);
    } catch (...) {
        Close();
        return StatusOfCurrentException();
    }
}

int ReaderVolume::OpenTarget(const std::string& target, char16_t letter)
{
    try {
        Close();
        // A letter with no device behind it, as a drive without its medium.
        if (target.empty())
            return platform::status::kNotReady;
        std::unique_ptr<ByteSource> source;
        if (const int status = m_reader->SourceAt(target, &source); status != platform::status::kSuccess)
            return status;
        return OpenSource(std::move(source), letter);
    } catch (...) {
        Close();
        return StatusOfCurrentException();
    }
}

int ReaderVolume::OpenPartition(const std::string& image, uint64_t offset, uint64_t length, char16_t letter)
{
    try {
        Close();
        std::unique_ptr<ByteSource> source;
        const int status = OpenWindowSource(image, offset, length, &source);
        if (status != platform::status::kSuccess)
            return status;
        return OpenSource(std::move(source), letter);
    } catch (...) {
        Close();
        return StatusOfCurrentException();
    }
}

int ReaderVolume::OpenSource(std::unique_ptr<ByteSource> source, char16_t letter)
{
    try {
        Close();
        if (!source)
            return platform::status::kInvalidParameter;
        // Reset before the open and snapshot right after, so m_openFault holds exactly the reads
        // this open failed.
        m_faults->Reset();
        const int status = m_reader->Open(WatchReads(std::move(source), m_faults));
        m_openFault = m_faults->Snapshot();
        if (status != platform::status::kSuccess) {
            // A failed open still closes the reader, so IsOpen is false and later walks return not
            // ready.
            m_reader->Close();
            return StatusAfterReads(status, m_openFault);
        }
        const VolumeFacts& facts = m_reader->Facts();
        std::u16string details;
        if (letter != 0)
            details += platform::Format(u"Volume: %c:\\\n", static_cast<int>(letter));
        details += platform::Format(u"Volume name: %s\nSerial number: %08X\nType: %s\n", facts.label.c_str(),
                                    facts.serial, facts.fileSystemName.c_str());
        if (facts.sizeUnknown) {
            details += u"Size: unknown\n";
        } else {
            const double bytes = facts.statedBytes ? static_cast<double>(facts.statedBytes->total)
                                                   : static_cast<double>(facts.totalClusters) * facts.clusterSize;
            details += platform::Format(u"Size: %.2f GB\n", bytes / 1073741824.0);
        }
        details += m_reader->DetailLines();
        // Kept as read: a label beyond one byte per character makes the
        // summary fail as such, rather than name another volume.
        m_details = std::move(details);
        return platform::status::kSuccess;
    } catch (...) {
        Close();
        return StatusOfCurrentException();
    }
}

int ReaderVolume::EnumerateFiles(IFileExtentSink* sink, IVolumeLog* log, void* /*cache*/)
{
    if (sink == nullptr)
        return platform::status::kInvalidParameter;
    // Both checks run before BeginVolume, so a rejected walk never calls the sink.
    if (!m_reader->IsOpen())
        return platform::status::kNotReady;
    bool begun = false;
    EngineSink forward(sink, log);
    try {
        const VolumeFacts& facts = m_reader->Facts();
        // Only the walk's own failed reads are counted here; the open's failures are kept apart in
        // m_openFault.
        m_faults->Reset();
        sink->BeginVolume(0, facts.clusterSize, 0, facts.totalClusters, facts.clustersInUse);
        // `begun` is true only between BeginVolume and the Walk's return, the span in which an
        // exception still owes the engine its EndFiles.
        begun = true;
        const WalkResult result = m_reader->Walk(forward);
        begun = false;
        // What the open could not read counts against the walk it feeds.
        ReadFault fault = m_faults->Snapshot();
        // The walk's first failure is preferred; the open's is reported only when the walk itself
        // read cleanly.
        if (fault.count == 0)
            fault = m_openFault;
        if (fault.count != 0)
            forward.Log(nullptr, 0, DescribeReadFault(fault));
        // A walk that was stopped or could not reach everything ends with the interrupted flag
        // set.
        sink->EndFiles(result.files, result.stopped || result.incomplete ? 1 : 0);
        // A failed read outranks damage: it decides the status even when damage was met as well.
        if (fault.count != 0)
            return StatusFromReadError(fault.error);
        return result.incomplete || forward.Damage() != 0 ? platform::status::kFileCorrupt : platform::status::kSuccess;
    } catch (...) {
        const int status = StatusOfCurrentException();
        if (begun) {
            // The walk broke off: the engine still gets its end, as interrupted.
            try {
                // The walk's own count is lost to the exception, so the number of files already
                // delivered is reported instead.
                sink->EndFiles(forward.Delivered(), 1);
            } catch (...) {
            }
        }
        return status;
    }
}

void ReaderVolume::Close()
{
    m_reader->Close();
    m_details.clear();
}

int ReaderVolume::ReadBitmap(int64_t firstCluster, uint32_t count, uint8_t* buffer)
{
    // Requests over 65536 clusters, negative starts, a null buffer or a closed reader all fail
    // with 0 without touching the reader.
    if (buffer == nullptr || count > 65536 || firstCluster < 0 || !m_reader->IsOpen())
        return 0;
    try {
        return m_reader->ReadBitmap(firstCluster, count, buffer) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Null, not stale text, once the reader is closed.
const char16_t* ReaderVolume::GetDetails() { return m_reader->IsOpen() ? m_details.c_str() : nullptr; }

} // namespace fsm
