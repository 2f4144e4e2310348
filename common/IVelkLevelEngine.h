#pragma once
// The analysis engine as vk2eng exports it. Slot order is part of the binary
// interface: new operations go after the last one.

#include <cstdint>
#include <string>

#include "IVelkProgress.h"
#include "IVolume.h"

class IVelkLevelEngine {
public:
    virtual double GetVelkLevel() = 0;
    virtual std::u16string GetSummaryFile() = 0;
    virtual int64_t GetFilesScanned() = 0;
    virtual int64_t GetClustersInUse() = 0;
    virtual int64_t GetClusterSize() = 0;
    virtual int64_t GetHighestClusterUsed() = 0;
    virtual int64_t GetHighestClusterPercent() = 0;
    virtual int64_t* GetScanDuration(int64_t* out) = 0;
    virtual std::u16string GetProblemReportFile() = 0;
    virtual int IsInterrupted() = 0;
    virtual int64_t GetTotalClusters() = 0;
    virtual int GetOverlapWarning(const char16_t** text) = 0;
    virtual std::u16string GetAnalysisUrl() = 0;
    virtual void CheckForUpdates(const char16_t* version, const char16_t* source) = 0;
    virtual int SetCache(int size) = 0;
    virtual void SetDiagnosticOutput(int problemReport, const char16_t* dumpPath) = 0;
    virtual void SetSummaryFile(const char16_t* path, const char16_t* header) = 0;
    virtual void AnalyzeVolume(IVolume* volume, IVelkProgress* progress) = 0;
    virtual void ReleaseCache() = 0;

    // Added for scripts: the three factors as the last scan ended them, before
    // GetVelkLevel puts 1.0 in place of 0.0. Any pointer may be null.
    virtual void GetFactors(double* files, double* usedRuns, double* freeRuns) = 0;

    // How split up one file is, as the scan counts it: S^2 / Q - 1 over the
    // extent lengths (0 for one extent; a length of 0 or less is no extent).
    // 0.0 for a null list.
    virtual double GetFileTerm(const ExtentList* extents) = 0;

    // Report files named by a relative path (the summary, the extent dump, the
    // problem report) are created in this folder rather than the current one;
    // null or empty: the current folder. Kept for the following scans. The
    // file operations then give the paths in that folder.
    virtual void SetReportFolder(const char16_t* folder) = 0;

    // The extent dump of the last scan: its path, empty when none was created.
    virtual std::u16string GetDumpFile() = 0;

    // Whether a report file of the last scan could be written: 0 (written, or
    // not asked for), otherwise the Win32 status of the failure. `file`:
    // kReportSummary, kReportDump or kReportProblem.
    static constexpr int kReportSummary = 0;
    static constexpr int kReportDump = 1;
    static constexpr int kReportProblem = 2;
    virtual int GetReportFileStatus(int file) = 0;

    // What the volume's plug-in sent to the volume log during the last scan:
    // how many messages, and the text of each of the first ones (the engine
    // keeps kVolumeLogKept of them; an empty text past those).
    static constexpr int64_t kVolumeLogKept = 100;
    virtual int64_t GetVolumeLogCount() = 0;
    virtual std::u16string GetVolumeLogMessage(int64_t index) = 0;

    // The chunks of the last bitmap pass, and how many of them the volume could
    // not deliver, so that the engine's map of the files' clusters stood in for
    // the allocation bitmap (its metadata and anything unlisted counting as free).
    virtual int64_t GetBitmapChunkCount() = 0;
    virtual int64_t GetBitmapChunksFromMap() = 0;

    // What the volume's walk of the last scan returned: 0 when it read the
    // whole volume, otherwise the Win32 status of what it could not read (30 a
    // read fault, 1392 damage), its messages in the volume log. The figures then
    // leave out, or count wrongly, what the volume did not give.
    virtual int GetWalkStatus() = 0;

protected:
    ~IVelkLevelEngine() = default; // FreeVelkLevelEngine destroys it
};

extern "C" {
using CreateVelkLevelEngineFn = void (*)(IVelkLevelEngine**);
using FreeVelkLevelEngineFn = void (*)(IVelkLevelEngine**);
// GetVelkLevelWebBase: the maker's web server base the engine builds its
// addresses on (scheme and host, no slash at the end), copied into `buffer`
// with its null when `units` holds both. Returns the base's length without
// the null, so a null buffer asks for the size; 0 when it cannot be had.
using GetVelkLevelWebBaseFn = uint32_t (*)(char16_t* buffer, uint32_t units);
}
