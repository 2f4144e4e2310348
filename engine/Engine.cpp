/*
 * Takes a volume's files from its plug-in through the sink and log callbacks, then reads its
 * bitmap, and keeps the figures the getters return. AnalyzeVolume drives a scan. It hands this
 * engine to the volume's EnumerateFiles, whose plug-in is expected to call BeginVolume, then
 * AddFile per file, then EndFiles, with Report at any time. During that walk each extent is marked
 * in m_map to spot overlaps, and each file adds its term to m_files. Afterwards RunBitmapPass
 * measures used and free runs, the three factors are snapshotted and a summary is written. m_began
 * and m_filesEnded let a plug-in that skips or repeats calls still leave a defined result.
 */
#include "Engine.h"

#include <cstdarg>
#include <filesystem>

#include "BitmapPass.h"
#include "FileTerm.h"
#include "RecordPath.h"
#include "ReportPath.h"
#include "SummaryWriter.h"
#include "VelkLevel.h"
#include "WebAddress.h"
#include "Int128.h"
#include "common/IsLegacyPlatform.h"
#include "common/IVelkProgress.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Shell.h"
#include "platform/Utf.h"

namespace engine {

namespace {

// TakeExtents starts each overlap warning with this text, and GetOverlapWarning joins it with
// kRunCheckDisk.
constexpr char16_t kOverlapWarning[] = u"Some file seems got overlapped or has been changed in unusual way.";
constexpr char16_t kRunCheckDisk[] = u"Run scandisk/checkdisk to solve the problem.";
// Cap in UTF-16 units passed to platform::FormatBoundedV for each message a plug-in reports.
constexpr size_t kReportTextUnits = 1024;

} // namespace

// The start time is set here as well so that it is defined before any scan; BeginScan sets it
// again.
Engine::Engine() : m_startTime(platform::Now())
{
    // On the legacy platform the cache library is never loaded, and SetCache then returns 1
    // without touching it.
    if (!IsLegacyPlatform())
        m_cacheLibrary.Load();
}

Engine::~Engine()
{
    // FreeVelkLevelEngine calls ReleaseCache before deleting, so m_cache is already null here and
    // is not freed twice.
    ReleaseCache();
}

// ---- the walk, as the plug-in drives it ----

void Engine::BeginScan(uint32_t clusterSize, int64_t totalClusters, int64_t clustersInUse)
{
    m_began = true;
    m_filesEnded = false;
    m_filesAdded = 0;
    m_clustersInUse = clustersInUse;
    m_highestClusterUsed = 0;
    m_startTime = platform::Now();
    m_files = m_usedRuns = m_freeRuns = 0.0;
    m_endedFactors[0] = m_endedFactors[1] = m_endedFactors[2] = 0.0;
    m_totalClusters = totalClusters;
    m_scanDuration = 0;
    m_filesScanned = 0;
    m_interrupted = 0;
    m_clusterSize = clusterSize;
    m_problemReportFile.clear();
    m_dumpFile.clear();
    m_reportStatus[kReportSummary] = m_reportStatus[kReportDump] = m_reportStatus[kReportProblem] = 0;
    m_bitmapChunks = m_bitmapChunksFromMap = 0;

    // One bit per cluster and one spare, as whole bytes.
    const Int128 bytes = (static_cast<Int128>(totalClusters) + 8) / 8;
    // Int128 keeps totalClusters + 8 from overflowing, and a negative count gives 0 bytes; 16
    // clusters give (16 + 8) / 8 = 3 bytes. When Prepare fails, m_mapAvailable stays false for the
    // whole scan and TakeExtents claims no overlap.
    m_mapAvailable = m_map.Prepare(bytes > 0 ? static_cast<uint64_t>(bytes) : 0);
    m_overlap = 0;

    // Writers left from an earlier scan are dropped first. A dump writer is made only when
    // SetDiagnosticOutput gave a path, and a problem writer only when problem reports are on.
    m_dumpWriter.reset();
    m_problemWriter.reset();
    if (!m_dumpPath.empty())
        m_dumpWriter = std::make_unique<ExtentDumpWriter>(ReportPath(m_reportFolder, m_dumpPath), clusterSize,
                                                          totalClusters, clustersInUse);
    if (m_problemReports != 0)
        m_problemWriter = std::make_unique<ProblemReportWriter>(m_reportFolder);
}

void Engine::BeginVolume(uint32_t, uint32_t clusterSize, uint32_t, int64_t totalClusters, int64_t clustersInUse)
{
    // No exception goes back to the plug-in: a failure in starting the scan only marks it
    // interrupted.
    try {
        if (m_progress != nullptr)
            m_progress->OnScanStart();
        BeginScan(clusterSize, totalClusters, clustersInUse);
    } catch (...) {
        m_interrupted = 1;
    }
}

void Engine::TakeExtents(const FileRecord& record)
{
    // AddFile calls this only when record.extents is non-null and holds at least one extent.
    const ExtentList& list = *record.extents;
    const Extent* extents = list.extents();
    FileTerm term;
    for (uint32_t i = 0; i < list.count; ++i) {
        const int64_t first = extents[i].firstCluster;
        const int64_t length = extents[i].length;
        // Every extent's length feeds the file term, even one that overlaps or reaches past the
        // map.
        term.Add(length);
        // The sum is done in 128 bits, so a huge or negative extent cannot overflow; first 100
        // with length 8 gives last 107.
        const int64_t last = ClampToInt64(static_cast<Int128>(first) + length - 1);
        // BeginScan starts this at 0, so it only rises; AnalyzeVolume later uses it to bound the
        // bitmap pass.
        if (last > m_highestClusterUsed)
            m_highestClusterUsed = last;
        // Without a map there is nothing to compare with, so no overlap is claimed.
        if (!m_mapAvailable || !m_map.Mark(first, length))
            continue;
        // One warning is raised per overlapping extent, so a single file can add several entries,
        // each naming its path.
        std::u16string warning = kOverlapWarning;
        warning += u" (";
        warning += RecordPath(record);
        warning += u")";
        // The size handed over is in bytes, two per UTF-16 unit, followed by the extent's first
        // cluster and length as text.
        if (m_problemWriter)
            m_problemWriter->Report(warning.data(), static_cast<uint32_t>(warning.size() * sizeof(char16_t)),
                                    platform::Format(u"overlap lcn=%I64d count=%I64d", first, length));
        m_warnings.push_back(std::move(warning));
        // m_overlap stays 1 until the next BeginScan.
        m_overlap = 1;
    }
    // This accumulates factor A, which GetVelkLevel and the summary use.
    m_files += term.Value();
}

int Engine::AddFile(int percent, int, int, int, FileRecord* record)
{
    try {
        // Records that come before BeginVolume or after EndFiles are ignored, but progress is
        // still reported for them.
        if (m_began && !m_filesEnded) {
            ++m_filesAdded;
            // The dump sees every record of the walk, including records without extents.
            if (m_dumpWriter)
                m_dumpWriter->Dump(record);
            if (record != nullptr && record->extents != nullptr && record->extents->count != 0)
                TakeExtents(*record);
        }
        // The progress interface's answer goes back to the plug-in. Without that interface, or
        // when anything throws, the answer is 1.
        return m_progress != nullptr ? m_progress->OnFileProgress(percent, 0) : 1;
    } catch (...) {
        return 1;
    }
}

void Engine::FinishFiles(int64_t filesScanned, int interrupted)
{
    // The walk is marked ended first, so a later EndFiles or AnalyzeVolume's fallback does not
    // finish it again.
    m_filesEnded = true;
    // The duration runs from BeginScan to the end of the walk and leaves out the bitmap pass.
    m_scanDuration = platform::Now() - m_startTime;
    m_filesScanned = filesScanned;
    m_interrupted = interrupted;
    m_problemReportFile.clear();
    // The file name and status are read before the writer is released; otherwise
    // GetProblemReportFile stays empty.
    if (m_problemWriter) {
        m_problemReportFile = m_problemWriter->FileName();
        m_reportStatus[kReportProblem] = m_problemWriter->Status();
    }
    m_problemWriter.reset();
    if (m_dumpWriter) {
        // The dump ends with the walk, stopped or not: it is named now.
        m_dumpWriter->Finish();
        m_dumpFile = m_dumpWriter->Path();
        m_reportStatus[kReportDump] = m_dumpWriter->Status();
    }
    m_dumpWriter.reset();
}

int Engine::EndFiles(int64_t filesScanned, int interrupted)
{
    try {
        // An EndFiles that comes before BeginVolume, or a repeated one, returns 1 and changes
        // nothing.
        if (!m_began || m_filesEnded)
            return 1;
        FinishFiles(filesScanned, interrupted);
        return m_progress != nullptr ? m_progress->OnFilesDone() : 1;
    } catch (...) {
        return 1;
    }
}

void Engine::Report(const void* data, uint32_t size, const char16_t* format, ...)
{
    if (format == nullptr)
        return;
    try {
        // Every message counts: a front end tells the user the volume had
        // something to say, even past the ones kept.
        ++m_volumeLogCount;
        // Only the first kVolumeLogKept messages are stored. When neither the store nor a problem
        // writer would use the text, formatting is skipped.
        const bool keep = m_volumeLog.size() < static_cast<size_t>(kVolumeLogKept);
        if (!m_problemWriter && !keep)
            return;
        va_list args;
        va_start(args, format);
        std::u16string text = platform::FormatBoundedV(kReportTextUnits, format, args);
        va_end(args);
        if (m_problemWriter)
            m_problemWriter->Report(data, size, text);
        if (keep)
            m_volumeLog.push_back(std::move(text));
    } catch (...) {
    }
}

// ---- the scan ----

void Engine::AnalyzeVolume(IVolume* volume, IVelkProgress* progress)
{
    // The interface is held only for the duration of this call, so callbacks that come after it
    // returns reach no progress interface.
    m_progress = progress;
    m_began = false;
    m_volumeLogCount = 0;
    m_volumeLog.clear();
    m_walkStatus = 0;
    try {
        // With a null volume no walk happens and m_began stays false, so only the first branch
        // below can run; the second needs *volume.
        if (volume != nullptr)
            m_walkStatus =
                volume->EnumerateFiles(static_cast<IFileExtentSink*>(this), static_cast<IVolumeLog*>(this), m_cache);
        if (!m_began) {
            // The plug-in never began a volume: leave no result of an earlier
            // scan for the bitmap pass to add to, and end as stopped.
            BeginScan(1, 0, 0);
            m_dumpWriter.reset();
            m_problemWriter.reset();
            m_filesEnded = true;
            m_interrupted = 1;
        } else {
            if (!m_filesEnded) { // the plug-in returned without ending its walk
                // The count of files added so far stands in for the plug-in's count, and the walk
                // counts as interrupted.
                FinishFiles(m_filesAdded, 1);
                if (progress != nullptr)
                    progress->OnFilesDone();
            }
            // The map may be larger than this volume because it was reused from an earlier scan.
            // With highest cluster 999, 500 clusters and a 4,096-byte map, volumeEnd is 32,768 and
            // end is 1,000.
            const Int128 mapClusters = static_cast<Int128>(m_map.Size()) * 8;
            const Int128 volumeEnd = m_totalClusters > mapClusters ? m_totalClusters : mapClusters;
            // Past the volume and the map there is nothing to read: a wild
            // extent must not turn the pass into billions of empty chunks.
            Int128 end = static_cast<Int128>(m_highestClusterUsed) + 1;
            if (end > volumeEnd)
                end = volumeEnd;
            // The map is passed so that chunks the volume cannot deliver are taken from the marks.
            const BitmapPassResult result = RunBitmapPass(*volume, progress, ClampToInt64(end), m_map);
            m_usedRuns = result.usedRuns;
            m_freeRuns = result.freeRuns;
            m_bitmapChunks = result.chunks;
            m_bitmapChunksFromMap = result.chunksFromMap;
            // A pass stopped through progress counts as interrupted, so WriteSummary writes
            // nothing.
            if (result.stopped)
                m_interrupted = 1;
        }
        // GetFactors reports this snapshot; GetVelkLevel reads the live fields.
        m_endedFactors[0] = m_files;
        m_endedFactors[1] = m_usedRuns;
        m_endedFactors[2] = m_freeRuns;
        if (progress != nullptr)
            progress->OnScanEnd();
        WriteSummary();
    } catch (...) {
        // On any failure the writers are dropped without Finish, so no file names or statuses are
        // taken from them.
        m_interrupted = 1;
        m_dumpWriter.reset();
        m_problemWriter.reset();
    }
    m_progress = nullptr;
}

void Engine::WriteSummary()
{
    // Clearing the name means later scans write no summary until SetSummaryFile is called again.
    if (m_interrupted != 0) {
        m_summaryFile.clear();
        return;
    }
    if (m_summaryFile.empty())
        return;
    const std::u16string path = ReportPath(m_reportFolder, m_summaryFile);
    ScanSummary summary;
    summary.header = m_summaryHeader;
    summary.velkLevel = GetVelkLevel();
    summary.filesScanned = m_filesScanned;
    summary.clustersInUse = m_clustersInUse;
    summary.clusterSize = m_clusterSize;
    summary.highestClusterUsed = m_highestClusterUsed;
    summary.scanDurationSeconds = m_scanDuration;
    summary.warnings = &m_warnings;
    summary.overlap = m_overlap != 0;
    // On success WriteSummary may store the written file's name in m_summaryFile. A nonzero status
    // replaces that name with an error text, which GetSummaryFile then returns.
    m_reportStatus[kReportSummary] = engine::WriteSummary(path, summary, &m_summaryFile);
    if (m_reportStatus[kReportSummary] != 0)
        m_summaryFile = u"Error saving summary";
}

// ---- results ----

double Engine::GetVelkLevel()
{
    return VelkLevel(m_files, m_usedRuns, m_freeRuns);
}

std::u16string Engine::GetSummaryFile()
{
    return m_summaryFile;
}

int64_t Engine::GetHighestClusterPercent()
{
    // An empty volume gives 0 instead of dividing by zero.
    if (m_totalClusters == 0)
        return 0;
    // Highest cluster 250 of 1,000 gives 25. The range test rejects NaN and any value that does
    // not fit int64_t before the cast.
    const double percent = static_cast<double>(m_highestClusterUsed) / static_cast<double>(m_totalClusters) * 100;
    if (!(percent > -9.2e18 && percent < 9.2e18))
        return 0;
    return static_cast<int64_t>(percent);
}

int64_t* Engine::GetScanDuration(int64_t* out)
{
    if (out != nullptr)
        *out = m_scanDuration;
    return out;
}

std::u16string Engine::GetProblemReportFile()
{
    return m_problemReportFile;
}

int Engine::GetOverlapWarning(const char16_t** text)
{
    // Built on the first call and shared by every engine, so the pointer handed out stays valid
    // until the program ends.
    static const std::u16string warning = platform::Format(u"%s %s", kOverlapWarning, kRunCheckDisk);
    // *text is left untouched when there is no overlap.
    if (m_overlap != 0 && text != nullptr)
        *text = warning.c_str();
    return m_overlap;
}

std::u16string Engine::GetAnalysisUrl()
{
    AnalysisFigures figures;
    figures.velkLevel = GetVelkLevel();
    figures.highestClusterUsed = m_highestClusterUsed;
    figures.totalClusters = m_totalClusters;
    figures.clusterSize = m_clusterSize;
    return AnalysisAddress(figures);
}

void Engine::CheckForUpdates(const char16_t* version, const char16_t* source)
{
    try {
        platform::OpenAddress(UpdateCheckAddress(version, source));
    } catch (...) {
    }
}

void Engine::GetFactors(double* files, double* usedRuns, double* freeRuns)
{
    // These are the values the last AnalyzeVolume ended with, not the running fields.
    if (files != nullptr)
        *files = m_endedFactors[0];
    if (usedRuns != nullptr)
        *usedRuns = m_endedFactors[1];
    if (freeRuns != nullptr)
        *freeRuns = m_endedFactors[2];
}

// Computes the same per-file term that TakeExtents adds, for one extent list, without touching the
// engine's state.
double Engine::GetFileTerm(const ExtentList* extents)
{
    if (extents == nullptr)
        return 0.0;
    FileTerm term;
    const Extent* list = extents->extents();
    for (uint32_t i = 0; i < extents->count; ++i)
        term.Add(list[i].length);
    return term.Value();
}

std::u16string Engine::GetDumpFile()
{
    return m_dumpFile;
}

int Engine::GetReportFileStatus(int file)
{
    // Indices outside summary to problem report give 0.
    return file >= kReportSummary && file <= kReportProblem ? m_reportStatus[file] : 0;
}

std::u16string Engine::GetVolumeLogMessage(int64_t index)
{
    // GetVolumeLogCount may exceed the number stored, and indices past the stored ones give an
    // empty string.
    if (index < 0 || static_cast<uint64_t>(index) >= m_volumeLog.size())
        return {};
    return m_volumeLog[static_cast<size_t>(index)];
}

// ---- settings for the next scans ----

void Engine::SetReportFolder(const char16_t* folder)
{
    try {
        // Cleared first, so a null or empty folder or a failed conversion leaves no folder.
        m_reportFolder.clear();
        // Made absolute now, so that a path once placed in it stays put.
        if (folder != nullptr && folder[0] != 0)
            m_reportFolder = platform::ToUtf16(std::filesystem::absolute(platform::ToUtf8(folder)).string());
    } catch (...) {
    }
}

int Engine::SetCache(int size)
{
    if (IsLegacyPlatform())
        return 1;
    // A nonzero size asks the library to create a cache and gives 0 when it cannot. A zero size
    // frees the current cache.
    if (size != 0)
        return m_cacheLibrary.HasCreate() ? m_cacheLibrary.Create(&m_cache, size) : 0;
    if (m_cache == nullptr)
        return 0;
    // m_cache is nulled even when the library has no free function.
    const int result = m_cacheLibrary.HasFree() ? m_cacheLibrary.Free(&m_cache) : 1;
    m_cache = nullptr;
    return result;
}

void Engine::ReleaseCache()
{
    if (m_cache != nullptr && m_cacheLibrary.HasFree())
        m_cacheLibrary.Free(&m_cache);
    m_cache = nullptr;
    m_cacheLibrary.Unload();
}

void Engine::SetDiagnosticOutput(int problemReport, const char16_t* dumpPath)
{
    try {
        // New writers follow at the next BeginScan; the current ones are dropped at once.
        m_problemReports = problemReport;
        m_dumpPath = dumpPath != nullptr ? dumpPath : u"";
        m_dumpWriter.reset();
        m_problemWriter.reset();
    } catch (...) {
    }
}

void Engine::SetSummaryFile(const char16_t* path, const char16_t* header)
{
    try {
        m_summaryFile = path != nullptr ? path : u"";
        m_summaryHeader = header != nullptr ? header : u"";
        // Warnings are cleared only here, not per scan, so overlap warnings from every scan since
        // the last call collect in m_warnings and in later summaries.
        m_warnings.clear();
    } catch (...) {
    }
}

} // namespace engine
