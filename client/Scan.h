#pragma once
// One scan as every front end runs it: the engine's progress calls turned
// into the front end's reports, a stop that the next progress call answers,
// and the figures read back from the engine when the scan is over.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/IVelkLevelEngine.h"
#include "common/IVelkProgress.h"

namespace client {

// What a front end shows of a running scan. Every call comes on the thread
// that runs the scan.
class ScanReports {
public:
    virtual void Started() {}
    virtual void FileProgress(int /*percent*/) {}
    // The value handed back to the engine, which passes it on to the plug-in.
    virtual int FilesDone() { return 1; }
    virtual void LevelProgress(int /*percent*/) {}
    virtual void Ended() {}
    // Asked at each progress call besides the driver's own stop (velk's Ctrl-C).
    virtual bool StopWanted() { return false; }

protected:
    ~ScanReports() = default;
};

// The engine's IVelkProgress for one front end: the run event and the reports.
class ScanDriver final : public IVelkProgress {
public:
    explicit ScanDriver(ScanReports& reports) : m_reports(reports) {}

    // Runs AnalyzeVolume on the calling thread until the scan is over. The run
    // event is not set here: a stop asked between Arm and the worker's start
    // must hold.
    void Run(IVelkLevelEngine& engine, IVolume* volume);
    // From any thread: the scan's next progress call answers 0 and it ends.
    void Stop() noexcept { m_run.store(false); }
    void Arm() noexcept { m_run.store(true); }
    bool Running() const noexcept { return m_run.load(); }
    const std::atomic<bool>& RunEvent() const noexcept { return m_run; }

    void OnScanStart() override;
    int OnFileProgress(int percent, int abort) override;
    int OnFilesDone() override;
    int OnLevelProgress(int percent) override;
    void OnScanEnd() override;

private:
    int Answer();

    ScanReports& m_reports;
    std::atomic<bool> m_run{true};
};

// What a scan came to, as the engine ends it. Read once the worker is done
// with the engine (the summary is written after OnScanEnd).
struct ScanFigures {
    bool interrupted = false;
    double velkLevel = 0.0;
    std::u16string statusComment; // the verdict on the level; empty for a stopped scan
    int64_t filesScanned = 0;
    int64_t clustersInUse = 0;
    int64_t clusterSize = 0;
    int64_t totalClusters = 0;
    int64_t highestClusterUsed = 0;
    int64_t highestClusterPercent = 0;
    int64_t scanDurationSeconds = 0;
    int64_t scanEndTime = 0; // when the scan ended, seconds since the epoch
    // The factors as the scan ended them: the level puts 1.0 in place of 0.0.
    double files = 0.0, usedRuns = 0.0, freeRuns = 0.0;
    std::optional<std::u16string> overlapWarning;
    int64_t volumeLogCount = 0;
    std::vector<std::u16string> volumeLog; // the first messages, as the engine kept them
    int64_t bitmapChunks = 0;
    int64_t bitmapChunksFromMap = 0;
    int walkStatus = 0; // what the volume's walk returned: 0 when it read everything
    std::vector<std::u16string> warnings; // what may make the figures wrong
    std::u16string analysisUrl;

    // Measured, but not everywhere: the walk or the bitmap missed something.
    bool Incomplete() const noexcept { return walkStatus != 0 || bitmapChunksFromMap > 0; }
};

ScanFigures ReadFigures(IVelkLevelEngine& engine);

// The verdict on a finished scan's level, as every front end words it.
std::u16string Verdict(double level);

} // namespace client
