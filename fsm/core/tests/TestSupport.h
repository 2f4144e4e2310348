/*
 * Shared helpers that sit between a reader or plug-in and the assertions of the reader tests.
 * CountingSink and RecordingSink take what a plug-in's walk delivers through the engine's
 * interfaces: the volume's numbers at BeginVolume, each file's runs keyed by UTF-8 path in arrival
 * order, reports, and the count and interruption flag at EndFiles. WalkRecorder records the same
 * from a reader's walk directly, with no plug-in layer in between. Plugin loads a plug-in library
 * by file and owns its one volume object until it is destroyed. The remaining functions run shell
 * tools, read, write and hash image files, and point the volume table at an image.
 */
#pragma once
// Helpers the FAT and exFAT reader tests share: running the real tools,
// recording what a plug-in hands the engine, and loading a plug-in by file.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "common/IVolume.h"
#include "fsm/core/VolumeReader.h"
#include "platform/Format.h"
#include "platform/Library.h"
#include "platform/Utf.h"

namespace fstest {

struct CommandResult {
    int exitCode = -1;
    std::string output;
};

// Runs `command` through the shell; its error output joins the output unless
// `withErrors` is false.
inline CommandResult RunCommand(const std::string& command, bool withErrors = true)
{
    CommandResult result;
    // With withErrors, 2>&1 sends error output into the same pipe, so it lands in output
    // interleaved with the rest.
    FILE* pipe = ::popen((withErrors ? command + " 2>&1" : command).c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    std::size_t got;
    // Reading to end of stream lets the command finish writing before pclose waits for it to exit.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, got);
    int status = ::pclose(pipe);
    // A failed popen or a command ended by a signal leaves exitCode at -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool HaveTool(const std::string& name)
{
    // command -v finds both builtins and programs on PATH; what it prints goes to /dev/null, so
    // only the exit code decides.
    return RunCommand("command -v " + name + " >/dev/null").exitCode == 0;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty vector, which callers check for.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// FNV-1a over the whole file: enough to see that a scan changed nothing.
inline uint64_t Digest(const std::string& path)
{
    uint64_t hash = 1469598103934665603ull;
    // Each byte is XORed in before the multiply, so swapping bytes as well as changing them alters
    // the hash in general.
    for (uint8_t byte : ReadBytes(path))
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

using Runs = std::vector<std::pair<int64_t, int64_t>>;

// The volume's numbers and the walk's end, as the engine would be told them.
class CountingSink : public IFileExtentSink {
public:
    int EndFiles(int64_t scanned, int interrupted) override
    {
        // Counted so tests can see the walk ended exactly once.
        ++endCalls;
        filesScanned = scanned;
        wasInterrupted = interrupted;
        return 1;
    }
    void BeginVolume(uint32_t, uint32_t size, uint32_t, int64_t total, int64_t inUse) override
    {
        // Stays 0 when a walk is refused before it begins, which tests use to tell a refusal from
        // an empty walk.
        ++beginCalls;
        clusterSize = size;
        totalClusters = total;
        clustersInUse = inUse;
    }

    int beginCalls = 0;
    int endCalls = 0;
    uint32_t clusterSize = 0;
    int64_t totalClusters = 0;
    int64_t clustersInUse = 0;
    int64_t filesScanned = -1;
    // -1 in both fields marks that EndFiles never came.
    int wasInterrupted = -1;
};

// What the engine would be told.
class RecordingSink final : public CountingSink, public IVolumeLog {
public:
    int AddFile(int percent, int, int, int, FileRecord* record) override
    {
        Runs runs;
        if (record->extents != nullptr) {
            for (uint32_t i = 0; i < record->extents->count; ++i) {
                // Packed fields: copied out, never bound to a reference.
                int64_t first = record->extents->extents()[i].firstCluster;
                int64_t length = record->extents->extents()[i].length;
                runs.emplace_back(first, length);
            }
        }
        std::string path = platform::ToUtf8(record->path);
        // A path seen before goes into duplicates, and its runs are replaced by the newer ones.
        if (files.count(path) != 0)
            duplicates.push_back(path);
        files[path] = runs;
        order.push_back(path);
        percents.push_back(percent);
        // Returning 0 asks the walk to stop; with stopAfter 0 the two never match, as order holds
        // at least one path by this point.
        return order.size() == stopAfter ? 0 : 1;
    }
    void Report(const void*, uint32_t, const char16_t* format, ...) override
    {
        va_list args;
        va_start(args, format);
        reports.push_back(platform::ToUtf8(platform::FormatV(format, args)));
        va_end(args);
    }
    bool Reported(const std::string& fragment) const
    {
        for (const std::string& report : reports) {
            if (report.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }

    std::size_t stopAfter = 0; // 0: never stop
    std::map<std::string, Runs> files;
    std::vector<std::string> order;
    std::vector<std::string> duplicates;
    std::vector<int> percents;
    std::vector<std::string> reports;
};

// Collects a reader's walk without the plug-in layer.
class WalkRecorder final : public fsm::WalkSink {
public:
    // Returns true every time, so a reader's walk is never stopped by this recorder.
    bool OnFile(int, std::u16string_view path, const fsm::RunList& runs) override
    {
        Runs copy;
        for (const fsm::Run& run : runs.Runs())
            copy.emplace_back(run.first, run.length);
        files[platform::ToUtf8(path)] = copy;
        order.push_back(platform::ToUtf8(path));
        return true;
    }
    void OnDamage(const void*, std::size_t, std::u16string_view text) override
    {
        damage.push_back(platform::ToUtf8(text));
    }
    void OnNote(std::u16string_view text) override { notes.push_back(platform::ToUtf8(text)); }
    bool Damaged(const std::string& fragment) const
    {
        for (const std::string& text : damage) {
            if (text.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }
    std::map<std::string, Runs> files;
    std::vector<std::string> order;
    std::vector<std::string> damage;
    std::vector<std::string> notes;
};

// A loaded plug-in and its one volume object.
class Plugin {
public:
    // If loading fails or either entry point is missing, m_volume stays null; Get() shows that and
    // Error() gives the loader's message.
    explicit Plugin(const std::string& file)
    {
        if (!m_library.Load(platform::ToUtf16(file)))
            return;
        auto create = m_library.Function<CreateVolumeFn>("CreateVolume");
        m_delete = m_library.Function<DeleteVolumeFn>("DeleteVolume");
        if (create != nullptr && m_delete != nullptr)
            create(&m_volume);
    }
    ~Plugin()
    {
        // Deleted through the library's own entry point here, in the destructor body, while
        // m_library is still loaded; members are destroyed only after the body.
        if (m_volume != nullptr)
            m_delete(&m_volume);
    }
    // Not copyable, so the volume is deleted exactly once.
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    IVolume* operator->() const { return m_volume; }
    IVolume* Get() const { return m_volume; }
    std::string Error() const { return m_library.Error(); }

private:
    platform::Library m_library;
    DeleteVolumeFn m_delete = nullptr;
    IVolume* m_volume = nullptr;
};

// A reader's facts of the image at `path`, as the volume table asks them.
inline int ReadFactsAt(fsm::VolumeReader& reader, const std::string& path, fsm::VolumeFacts* facts)
{
    std::unique_ptr<fsm::ByteSource> source;
    // A file-open error is turned into a status value before returning, so callers see statuses
    // either way.
    if (const int error = fsm::OpenFileSource(path, &source); error != 0)
        return fsm::StatusFromOpenError(error);
    return reader.ReadFacts(std::move(source), facts);
}

inline uint64_t FreeBytes(const fsm::VolumeFacts& facts)
{
    // Free clusters times cluster size: 1000 clusters with 600 in use at 4096 bytes give 1638400.
    return static_cast<uint64_t>(facts.totalClusters - facts.clustersInUse) * facts.clusterSize;
}

inline uint64_t TotalBytes(const fsm::VolumeFacts& facts)
{
    return static_cast<uint64_t>(facts.totalClusters) * facts.clusterSize;
}

// Points the volume table at one image under letter `letter`.
inline void UseVolumeTable(const std::string& tableFile, char letter, const std::string& fsName,
                           const std::string& image)
{
    std::ofstream out(tableFile, std::ios::trunc);
    // One tab-separated line, replacing anything the table held before.
    out << letter << "\tfixed\t" << fsName << "\tTEST\t0\t-\t-\t" << image << "\n";
    out.close();
    ::setenv("VELKLEVEL2_VOLUME_TABLE", tableFile.c_str(), 1);
}

} // namespace fstest
