/*
 * Bridges the engine's progress callbacks to a front end's ScanReports and reads a finished scan's
 * results back. Run gives the driver to AnalyzeVolume as its IVelkProgress. Each progress callback
 * reports first, then Answer folds the reports' stop wish into m_run and returns 1 to go on or 0
 * to stop. ReadFigures must run once the scan is over. It copies the engine's results into
 * ScanFigures and adds a warning when the bitmap or the walk missed something.
 */
#include "Scan.h"

#include "Components.h"
#include "common/LevelComments.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace client {

void ScanDriver::Run(IVelkLevelEngine& engine, IVolume* volume) { engine.AnalyzeVolume(volume, this); }

// A stop wish clears m_run for good, so every later call also answers 0, and a Stop from another
// thread is seen here too.
int ScanDriver::Answer()
{
    if (m_reports.StopWanted())
        Stop();
    return m_run.load() ? 1 : 0;
}

void ScanDriver::OnScanStart() { m_reports.Started(); }

int ScanDriver::OnFileProgress(int percent, int abort)
{
    // A nonzero abort from the engine stops the driver and answers 0 without reporting that
    // progress.
    if (abort != 0) {
        Stop();
        return 0;
    }
    m_reports.FileProgress(percent);
    return Answer();
}

// The reports' value goes back to the engine unchanged; the base class gives 1.
int ScanDriver::OnFilesDone() { return m_reports.FilesDone(); }

int ScanDriver::OnLevelProgress(int percent)
{
    m_reports.LevelProgress(percent);
    return Answer();
}

void ScanDriver::OnScanEnd() { m_reports.Ended(); }

std::u16string Verdict(double level) { return StatusComment(true, level); }

ScanFigures ReadFigures(IVelkLevelEngine& engine)
{
    ScanFigures f;
    f.scanEndTime = platform::Now();
    engine.GetFactors(&f.files, &f.usedRuns, &f.freeRuns);
    f.velkLevel = engine.GetVelkLevel();
    f.interrupted = engine.IsInterrupted() != 0;
    // Only an uninterrupted scan gets a verdict; a stopped one keeps statusComment empty.
    if (!f.interrupted)
        f.statusComment = Verdict(f.velkLevel);
    f.filesScanned = engine.GetFilesScanned();
    f.clustersInUse = engine.GetClustersInUse();
    f.clusterSize = engine.GetClusterSize();
    f.totalClusters = engine.GetTotalClusters();
    f.highestClusterUsed = engine.GetHighestClusterUsed();
    f.highestClusterPercent = engine.GetHighestClusterPercent();
    int64_t duration = 0;
    engine.GetScanDuration(&duration);
    f.scanDurationSeconds = duration;
    const char16_t* warning = nullptr;
    // Copied only when the engine says there is a warning and hands back non-null text.
    if (engine.GetOverlapWarning(&warning) && warning)
        f.overlapWarning = std::u16string(warning);
    f.bitmapChunks = engine.GetBitmapChunkCount();
    f.bitmapChunksFromMap = engine.GetBitmapChunksFromMap();
    if (f.bitmapChunksFromMap > 0)
        f.warnings.push_back(platform::ToUtf16(
            "The allocation bitmap could not be read for " + std::to_string(f.bitmapChunksFromMap) + " of " +
            std::to_string(f.bitmapChunks) +
            " chunks of 65,536 clusters; the clusters of the files stood in for it there, so the clusters "
            "the files do not list (metadata, files changed during the scan) counted as free: the used-run "
            "and free-run factors and the velk level may be wrong. Scan again when the volume is quiet."));
    f.volumeLogCount = engine.GetVolumeLogCount();
    // The count may exceed what the engine keeps: 250 messages give a volumeLog of 100 entries,
    // while volumeLogCount stays 250.
    for (int64_t i = 0; i < f.volumeLogCount && i < IVelkLevelEngine::kVolumeLogKept; ++i)
        f.volumeLog.push_back(engine.GetVolumeLogMessage(i));
    // A walk that could not read everything: a measurement that leaves
    // something out is said, never shown as a whole one.
    f.walkStatus = engine.GetWalkStatus();
    // Not added for an interrupted scan, whose figures are already partial.
    if (f.walkStatus != 0 && !f.interrupted)
        f.warnings.push_back(u"The volume could not be read everywhere (" + StatusMessage(f.walkStatus) +
                             u"): what it did not give is left out of the figures or counted wrongly; the volume "
                             u"log says where. Check the file system and scan again.");
    f.analysisUrl = engine.GetAnalysisUrl();
    return f;
}

} // namespace client
