#pragma once
// The files that add most to a scan's file term, caught on their way from the
// plug-in to the engine: a proxy IVolume hands the engine's sink a proxy sink
// that forwards every call unchanged and records each file's contribution.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IVolume.h"

namespace velk {

struct TopFile {
    std::u16string path;
    uint32_t extents = 0;
    double contribution = 0.0; // the file's term, as the engine counts it
    std::vector<std::pair<int64_t, int64_t>> runs{}; // first cluster and length; kept only when asked
};

// What else sees the files and the bitmap on their way to the engine (the
// cluster map); every call comes from the scanning thread.
class ScanObserver {
public:
    virtual void OnBeginVolume(uint32_t clusterSize, int64_t totalClusters) = 0;
    virtual void OnFile(const FileRecord& record) = 0;
    // `buffer` is null when the plug-in had no answer for the chunk.
    virtual void OnBitmap(int64_t firstCluster, uint32_t count, const uint8_t* buffer) = 0;
    // After the engine's passes, with the volume still open: the engine reads
    // the bitmap only up to the highest cluster a file uses.
    virtual void OnScanEnd(IVolume& volume) = 0;

protected:
    ~ScanObserver() = default;
};

// The engine's file term of one extent list (GetFileTerm).
using FileTermFn = std::function<double(const ExtentList*)>;

// Keeps the `capacity` largest contributions, largest first; the file handed
// over first wins a tie. A file without a cluster is no candidate.
class TopFileList {
public:
    TopFileList(std::size_t capacity, FileTermFn term) : m_capacity(capacity), m_term(std::move(term)) {}
    // The files' extents are kept too, for drawing them.
    void KeepRuns() { m_keepRuns = true; }
    void Clear() { m_files.clear(); }
    void Offer(const FileRecord* record);
    const std::vector<TopFile>& Files() const noexcept { return m_files; }

private:
    std::size_t m_capacity;
    FileTermFn m_term;
    bool m_keepRuns = false;
    std::vector<TopFile> m_files;
};

class ObserverSink final : public IFileExtentSink {
public:
    ObserverSink(IFileExtentSink* inner, TopFileList* top, ScanObserver* observer)
        : m_inner(inner), m_top(top), m_observer(observer) {}
    int AddFile(int percent, int a, int b, int c, FileRecord* record) override;
    int EndFiles(int64_t filesScanned, int interrupted) override;
    void BeginVolume(uint32_t a, uint32_t clusterSize, uint32_t b, int64_t totalClusters,
                     int64_t clustersInUse) override;

private:
    IFileExtentSink* m_inner;
    TopFileList* m_top;
    ScanObserver* m_observer;
};

class RecordingVolume final : public IVolume {
public:
    RecordingVolume(IVolume* inner, TopFileList* top, ScanObserver* observer = nullptr)
        : m_inner(inner), m_top(top), m_observer(observer) {}
    ~RecordingVolume() = default;

    int Open(const char16_t* path) override { return m_inner->Open(path); }
    int EnumerateFiles(IFileExtentSink* sink, IVolumeLog* log, void* cache) override;
    void Close() override { m_inner->Close(); }
    void Unused() override { m_inner->Unused(); }
    const char16_t* GetFileSystemName() override { return m_inner->GetFileSystemName(); }
    int ReadBitmap(int64_t firstCluster, uint32_t count, uint8_t* buffer) override;
    const char16_t* GetDetails() override { return m_inner->GetDetails(); }

private:
    IVolume* m_inner;
    TopFileList* m_top;
    ScanObserver* m_observer;
};

} // namespace velk
