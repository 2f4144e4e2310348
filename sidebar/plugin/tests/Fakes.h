/*
 * Stands in for the plug-in's bindings in tests. FakeComponents wraps FakeVolumes and FakeEngine
 * in a BoundComponents through BindFakes, FakeClock sets the calendar time the monitor reads, and
 * the engine's gate holds a worker inside a scan. Fields written by the worker are read only after
 * the test has waited for it, through the gate or WaitAtGate.
 */
#pragma once
// An engine and a volume access in memory, and a clock the test sets, so the
// monitor's choices and its worker can be driven step by step.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VolumeMonitor.h"
#include "platform/Clock.h"

namespace gds::test {

// Atomic because the worker reads the clock while the test advances it.
inline std::atomic<int64_t> g_now{0};
inline int64_t FakeNow() { return g_now.load(); }

// Sets the clock for the test's lifetime.
struct FakeClock {
    // Installs the fake clock; the destructor's nullptr puts the platform's own clock back.
    explicit FakeClock(int64_t now)
    {
        g_now = now;
        platform::SetClockForTesting(&FakeNow);
    }
    ~FakeClock() { platform::SetClockForTesting(nullptr); }
    void Advance(int64_t seconds) { g_now += seconds; }
};

class NullVolume : public IVolume {
public:
    // Every open succeeds, and the walk enumerates no files.
    int Open(const char16_t*) override { return 0; }
    int EnumerateFiles(IFileExtentSink*, IVolumeLog*, void*) override { return 0; }
    void Close() override {}
    void Unused() override {}
    const char16_t* GetFileSystemName() override { return u"NTFS"; }
    const char16_t* GetDetails() override { return nullptr; }
    int ReadBitmap(int64_t, uint32_t, uint8_t*) override { return 0; }
};

class FakeVolumes : public VolumeAccess {
public:
    // Each letter gets a caption in the form the status header shows and an open status of 0.
    explicit FakeVolumes(std::vector<std::u16string> letters)
    {
        for (const auto& letter : letters) {
            captions.push_back(letter + u":\\ 10.00GB; 50% free");
            openStatus.push_back(0);
        }
    }
    std::vector<std::u16string> captions;
    std::vector<int> openStatus;
    // A value of 0 or more replaces the count, so tests can make the volume count differ from the
    // list.
    int countOverride = -1;
    std::atomic<int> refreshed{0};
    std::vector<unsigned> opened; // written by the worker, read after it ended
    NullVolume volume;

    int GetVolumeCount() override { return countOverride >= 0 ? countOverride : static_cast<int>(captions.size()); }
    const char16_t* GetVolumeDescription(unsigned) override { return u""; }
    IVolume* OpenVolume(unsigned index, int* status) override
    {
        // The index is recorded before anything else. An index with no status gives status 50 and
        // no volume; a nonzero status gives no volume and reports that status.
        opened.push_back(index);
        *status = 50;
        if (index >= openStatus.size())
            return nullptr;
        *status = openStatus[index];
        return *status == 0 ? &volume : nullptr;
    }
    const char16_t* GetDumpFileName(unsigned) override { return u""; }
    const char16_t* GetSummaryFileName(unsigned) override { return u""; }
    const char16_t* GetVolumeCaption(unsigned index) override
    {
        return index < captions.size() ? captions[index].c_str() : nullptr;
    }
    const char16_t* GetVolumeDetails(unsigned index) override
    {
        // For an index from 0 to 9 the text is "Volume" followed by that digit. The buffer is
        // reused, so the pointer is valid only until the next call.
        m_details = u"Volume " + std::u16string(1, u'0' + static_cast<char16_t>(index)) + u"\n";
        return m_details.c_str();
    }
    void RefreshFreeSpace(unsigned index) override
    {
        ++refreshed;
        if (index < captions.size())
            captions[index][3] = u'R';
    }

private:
    std::u16string m_details;
};

// A scan that walks in steps, asking the progress interface after each; a
// test can hold it at a gate, or make it ignore stop requests.
class FakeEngine : public IVelkLevelEngine {
public:
    double level = 7.3;
    // The monitor keeps only the low 32 bits, so the tile shows 45.
    int64_t highestPercent = (int64_t{1} << 32) + 45;
    bool ignoreStop = false;
    bool interruptItself = false; // ends the scan as interrupted without being asked
    int walkStatus = 0;            // what the volume's walk returned
    std::atomic<int> scans{0};
    std::atomic<bool> inScan{false};
    std::vector<std::u16string> updateChecks;

    void Hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_gate.notify_all();
    }
    // Waits until a scan is waiting at the gate.
    bool WaitAtGate()
    {
        std::unique_lock lock(m_mutex);
        // Returns false if no scan reaches the gate within ten seconds.
        return m_gate.wait_for(lock, std::chrono::seconds(10), [&] { return m_waiting; });
    }

    void AnalyzeVolume(IVolume*, IVelkProgress* progress) override
    {
        ++scans;
        inScan = true;
        // The flag is reset for each scan, so an earlier interrupted scan does not leak into this
        // one.
        m_interrupted = 0;
        progress->OnScanStart();
        // A progress call that returns 0 is a stop request. A stopped scan skips OnFilesDone, so
        // the entry keeps its state.
        bool stopped = progress->OnFileProgress(10, 0) == 0;
        if (!stopped)
            progress->OnFilesDone();
        {
            std::unique_lock lock(m_mutex);
            m_waiting = true;
            m_gate.notify_all();
            // Held scans poll the run state as a real scan's progress calls do.
            while (m_held && !stopped) {
                m_gate.wait_for(lock, std::chrono::milliseconds(2));
                if (!ignoreStop && progress->OnLevelProgress(50) == 0)
                    stopped = true;
            }
            m_waiting = false;
        }
        if (!stopped && progress->OnLevelProgress(100) == 0)
            stopped = true;
        // The flag is set before OnScanEnd because Ended reads IsInterrupted. interruptItself ends
        // the scan as interrupted while the driver is still running, so the attempt's time stays.
        m_interrupted = stopped || interruptItself ? 1 : 0;
        progress->OnScanEnd();
        inScan = false;
    }

    double GetVelkLevel() override { return level; }
    std::u16string GetSummaryFile() override { return u""; }
    int64_t GetFilesScanned() override { return 0; }
    int64_t GetClustersInUse() override { return 0; }
    int64_t GetClusterSize() override { return 0; }
    int64_t GetHighestClusterUsed() override { return 0; }
    int64_t GetHighestClusterPercent() override { return highestPercent; }
    int64_t* GetScanDuration(int64_t* out) override { return out; }
    std::u16string GetProblemReportFile() override { return u""; }
    int IsInterrupted() override { return m_interrupted; }
    int64_t GetTotalClusters() override { return 0; }
    int GetOverlapWarning(const char16_t**) override { return 0; }
    std::u16string GetAnalysisUrl() override { return u"http://x/analyze.cgi?l=7.3"; }
    void CheckForUpdates(const char16_t* version, const char16_t* source) override
    {
        // Records version and source: with BindFakes, "3.13/gds".
        updateChecks.push_back(std::u16string(version) + u"/" + source);
    }
    int SetCache(int size) override
    {
        cacheSet = size;
        return 0;
    }
    void SetDiagnosticOutput(int report, const char16_t* dump) override
    {
        // True only for report 0 and an empty dump name.
        diagnostics = report == 0 && dump != nullptr && *dump == 0;
    }
    void SetSummaryFile(const char16_t* path, const char16_t* header) override
    {
        // True only for an empty summary path with a header given.
        noSummary = path != nullptr && *path == 0 && header != nullptr;
    }
    void ReleaseCache() override {}
    void GetFactors(double*, double*, double*) override {}
    double GetFileTerm(const ExtentList*) override { return 0.0; }
    void SetReportFolder(const char16_t*) override {}
    std::u16string GetDumpFile() override { return u""; }
    int GetReportFileStatus(int) override { return 0; }
    int64_t GetVolumeLogCount() override { return 0; }
    std::u16string GetVolumeLogMessage(int64_t) override { return u""; }
    int64_t GetBitmapChunkCount() override { return 0; }
    int64_t GetBitmapChunksFromMap() override { return 0; }
    int GetWalkStatus() override { return walkStatus; }

    // Stays -1 until SetCache is called; ScheduleAcquisition sets 0.
    int cacheSet = -1;
    bool diagnostics = false;
    bool noSummary = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_held = false;
    bool m_waiting = false;
    std::atomic<int> m_interrupted{0};
};

// Binds the two fakes; tells when it is unbound and on which thread.
class FakeComponents : public client::Components {
public:
    FakeComponents(VolumeAccess* v, IVelkLevelEngine* e, std::atomic<int>* unbound, std::thread::id* unboundOn)
        : client::Components(v, e), m_unbound(unbound), m_unboundOn(unboundOn)
    {
    }
    ~FakeComponents() override
    {
        // Tells whether the components were destroyed on the host's thread or on a detached
        // worker's thread.
        if (m_unboundOn)
            *m_unboundOn = std::this_thread::get_id();
        if (m_unbound)
            ++*m_unbound;
    }

private:
    std::atomic<int>* m_unbound;
    std::thread::id* m_unboundOn;
};

inline BoundComponents BindFakes(VolumeAccess* v, IVelkLevelEngine* e, std::atomic<int>* unbound = nullptr,
                                 std::thread::id* unboundOn = nullptr)
{
    BoundComponents bound;
    // The components do not own the fakes, which the test keeps alive for as long as a worker may
    // still use them.
    bound.components = std::make_unique<FakeComponents>(v, e, unbound, unboundOn);
    bound.versionText = u"3.13";
    return bound;
}

} // namespace gds::test
