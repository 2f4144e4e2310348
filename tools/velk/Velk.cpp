/*
 * Runs the velk command line: RunVelk parses the options and hands each command to one function
 * here, or to RunHistory for `history`. Scan and map load the volume access library and the
 * analysis engine through Components, open each volume by index and let the engine read it through
 * a RecordingVolume that also feeds the top-file list and either the free-space counter or the
 * cluster map. Each volume ends as a VolumeResult, which is printed as text or JSON, appended to
 * the history and, when asked, written as metrics. The report folder and the metrics file are
 * checked before any library is loaded, and the drive limit is set before the volume list is made,
 * so a bad setup fails before a long scan.
 */
#include "Velk.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "AtomicFile.h"
#include "ClusterMap.h"
#include "HistoryCommand.h"
#include "IVelkLevelEngine.h"
#include "LevelComments.h"
#include "Options.h"
#include "Pictures.h"
#include "Progress.h"
#include "Prometheus.h"
#include "Results.h"
#include "TopFiles.h"
#include "VolumeAccess.h"
#include "VolumeAccessFacts.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Log.h"
#include "platform/ReportFile.h"
#include "platform/Status.h"
#include "platform/Utf.h"
#include "platform/VolumeTable.h"

#ifndef VELK_VERSION
// The version `velk version` prints when the build defines none.
#define VELK_VERSION "unknown"
#endif

namespace velk {
namespace {

// Drive-kind masks handed to CreateVolumeAccess; the default list uses bit 3 alone.
constexpr unsigned kFixedDrives = 1u << 3;
// 28 is bits 2, 3 and 4, a superset of kFixedDrives; used by `--all`, by named scans and always by
// `map`.
constexpr unsigned kRemovableFixedRemote = 28; // as the desktop program lists them
// How many entries the TopFileList of each scan keeps.
constexpr std::size_t kTopFiles = 10;

// The libraries return null for "nothing"; turning it into an empty string lets callers test
// empty() instead.
std::u16string Copy(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// The library's text for the status with the number after it, e.g. status 5 gives "<text> (status
// 5)".
std::u16string StatusMessage(int status)
{
    return platform::StatusText(status) + u" (status " + platform::ToUtf16(std::to_string(status)) + u")";
}

// A status and, when the libraries know it, the Linux cause behind it:
// "Access is denied. (status 5): permission denied".
std::u16string StatusMessage(int status, const char16_t* cause)
{
    // The cause is appended only when it is non-null and non-empty, so a library without facts
    // gives just the status.
    std::u16string text = StatusMessage(status);
    if (cause && *cause)
        text += u": " + std::u16string(cause);
    return text;
}

// What the volume table knows of a letter; empty facts when it knows nothing.
platform::VolumeFacts FactsOf(char16_t letter)
{
    // A failed lookup may leave the struct partly filled; it is reset so callers see only empty
    // fields, e.g. an empty fileSystemName.
    platform::VolumeFacts facts;
    if (!platform::GetVolumeFacts(letter, &facts))
        facts = platform::VolumeFacts{};
    return facts;
}

// The two libraries, loaded by name as every front end loads them, and the
// objects they made; freed engine first, volume access second, then unloaded.
class Components {
public:
    // Both libraries and the three objects start empty; the destructor frees only what was
    // actually made.
    Components() = default;
    // Not copyable: a copy would free the same engine and access object a second time in its
    // destructor.
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;
    // The free functions are code inside the libraries, so they must run before Unload; each takes
    // the pointer's address.
    ~Components()
    {
        if (m_engine && m_freeEngine)
            m_freeEngine(&m_engine);
        if (m_access && m_freeAccess)
            m_freeAccess(&m_access);
        m_engineLibrary.Unload();
        m_mountx.Unload();
    }

    // `mask` picks the drive kinds listed; on false the reason is already on `err` and the
    // destructor frees whatever was made.
    bool LoadVolumeAccess(unsigned mask, const std::string& pluginFolder, std::FILE* err)
    {
        if (!m_mountx.Load(u"mountx")) {
            std::fprintf(err, "velk: the volume access library cannot be loaded: %s\n", m_mountx.Error().c_str());
            return false;
        }
        // Both exports are looked up before either is used, so a library missing one fails here
        // instead of leaving an object that could not be freed.
        auto create = m_mountx.Function<CreateVolumeAccessFn>("CreateVolumeAccess");
        m_freeAccess = m_mountx.Function<FreeVolumeAccessFn>("FreeVolumeAccess");
        if (!create || !m_freeAccess) {
            std::fprintf(err, "velk: the volume access library lacks its exports\n");
            return false;
        }
        // Kept in a local so the pointer handed to create stays valid for the call; an empty
        // folder passes null instead.
        const std::u16string folder = platform::ToUtf16(pluginFolder);
        // create reports nothing itself: success is judged by m_access being set, and a null
        // result is told as not enough memory.
        create(&m_access, mask, pluginFolder.empty() ? nullptr : folder.c_str());
        if (!m_access) {
            std::fprintf(err, "velk: the volume list cannot be made: %s\n",
                         TerminalText(StatusMessage(platform::status::kNotEnoughMemory)).c_str());
            return false;
        }
        // Optional export: without it m_facts stays null and every facts query below answers null,
        // nothing or no failures.
        if (auto facts = m_mountx.Function<GetVolumeAccessFactsFn>("GetVolumeAccessFacts"))
            m_facts = facts(m_access);
        // A plug-in that cannot be loaded takes its volumes out of the list:
        // say so, in the loader's own words, rather than leave them missing.
        for (const std::u16string& failure : PluginFailures())
            std::fprintf(err, "velk: a volume-system plug-in cannot be loaded: %s\n", TerminalText(failure).c_str());
        return true;
    }

    // The failures in the library's order; an empty list when there are no facts.
    std::vector<std::u16string> PluginFailures() const
    {
        std::vector<std::u16string> failures;
        const int count = m_facts ? m_facts->GetPluginFailureCount() : 0;
        for (int i = 0; i < count; ++i)
            failures.push_back(Copy(m_facts->GetPluginFailure(static_cast<unsigned>(i))));
        return failures;
    }
    // Why a drive is not listed, or why its last opening failed; null without facts.
    const char16_t* DriveCause(char16_t letter) const { return m_facts ? m_facts->GetDriveCause(letter) : nullptr; }
    // `index` is a position in the volume list, as for OpenVolume.
    const char16_t* OpenCause(unsigned index) const { return m_facts ? m_facts->GetOpenCause(index) : nullptr; }
    // The volume's total bytes as listed; nothing when its size is not known.
    std::optional<uint64_t> VolumeSize(unsigned index) const
    {
        // The size is returned only when the facts object says it filled `bytes`, so a known size
        // of 0 stays distinct from an unknown one.
        uint64_t bytes = 0;
        if (m_facts && m_facts->GetVolumeSize(index, &bytes))
            return bytes;
        return std::nullopt;
    }

    // On false the reason is on `err`; the volume access part, if loaded, is still freed by the
    // destructor.
    bool LoadEngine(std::FILE* err)
    {
        if (!m_engineLibrary.Load(u"vk2eng")) {
            std::fprintf(err, "velk: the analysis engine cannot be loaded: %s\n", m_engineLibrary.Error().c_str());
            return false;
        }
        auto create = m_engineLibrary.Function<CreateVelkLevelEngineFn>("CreateVelkLevelEngine");
        m_freeEngine = m_engineLibrary.Function<FreeVelkLevelEngineFn>("FreeVelkLevelEngine");
        // create is called only when both exports exist, so an engine is never made without a way
        // to free it; otherwise m_engine stays null and the same message follows.
        if (create && m_freeEngine)
            create(&m_engine);
        if (!m_engine) {
            std::fprintf(err, "velk: the analysis engine cannot be created: %s\n",
                         TerminalText(StatusMessage(platform::status::kCallNotImplemented)).c_str());
            return false;
        }
        return true;
    }

    VolumeAccess* Access() const noexcept { return m_access; }
    IVelkLevelEngine* Engine() const noexcept { return m_engine; }

private:
    platform::Library m_mountx;
    platform::Library m_engineLibrary;
    // Kept for the destructor, which cannot look them up again once a library might be gone.
    FreeVolumeAccessFn m_freeAccess = nullptr;
    FreeVelkLevelEngineFn m_freeEngine = nullptr;
    VolumeAccess* m_access = nullptr;
    IVolumeAccessFacts* m_facts = nullptr; // owned by m_access
    IVelkLevelEngine* m_engine = nullptr;
};

// Matches on the caption's first character only; the first match wins and -1 means the letter is
// not in the list.
int FindVolume(VolumeAccess& access, char16_t letter)
{
    // The count is asked again on each pass; an empty list or a missing caption simply never
    // matches.
    for (int i = 0; i < access.GetVolumeCount(); ++i) {
        const char16_t* caption = access.GetVolumeCaption(static_cast<unsigned>(i));
        if (caption && caption[0] == letter)
            return i;
    }
    return -1;
}

// Prints the volumes that can be scanned with their size and facts; the exit status is 0 even when
// nothing is listed.
int List(const Options& options, std::FILE* out, std::FILE* err)
{
    Components components;
    // `--all` widens the drive kinds; plug-in failures are already on `err` once this returns
    // true.
    if (!components.LoadVolumeAccess(options.all ? kRemovableFixedRemote : kFixedDrives, options.pluginFolder, err))
        return kExitFailed;
    VolumeAccess& access = *components.Access();
    std::vector<ListedVolume> volumes;
    for (int i = 0; i < access.GetVolumeCount(); ++i) {
        const unsigned index = static_cast<unsigned>(i);
        ListedVolume v;
        v.caption = Copy(access.GetVolumeCaption(index));
        // A volume with no caption is shown under '?' and looked up as that letter.
        v.letter = v.caption.empty() ? u'?' : v.caption[0];
        v.description = Copy(access.GetVolumeDescription(index));
        v.facts = FactsOf(v.letter);
        v.totalBytes = components.VolumeSize(index);
        volumes.push_back(std::move(v));
    }
    // The drives the table has and the list leaves out, with the reason.
    std::vector<UnlistedDrive> unlisted;
    // Only C to Z are asked about; a drive counts as unlisted when the table gives a cause and no
    // listed volume carries its letter.
    for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
        const char16_t* cause = components.DriveCause(letter);
        if (cause && *cause && FindVolume(access, letter) < 0)
            unlisted.push_back({letter, cause});
    }
    // In JSON the unlisted drives and plug-in failures go into the document; in text the unlisted
    // drives go to `err`, one line each.
    if (options.json) {
        PrintJson(out, ListDocument(volumes, unlisted, components.PluginFailures()));
    } else {
        PrintListText(out, volumes);
        for (const UnlistedDrive& d : unlisted)
            std::fprintf(err, "velk: %c: is not listed: %s\n", static_cast<char>(d.letter), TerminalText(d.cause).c_str());
    }
    // Said on `err` in both modes, with the `--all` hint only when it would add drive kinds.
    if (volumes.empty())
        std::fprintf(err, "velk: no volume can be scanned%s\n", options.all ? "" : " (--all lists more kinds of drives)");
    return 0;
}

// Which image and partition a result is of, for scripts that scan whole disks.
void SetPlace(VolumeResult& r, const platform::VolumeFacts& facts)
{
    // Place fields are set only for attached images; any other volume keeps them empty.
    if (facts.kind != platform::VolumeKind::Image && facts.kind != platform::VolumeKind::ProcessImage)
        return;
    r.imagePath = facts.imagePath;
    // Partition 0 leaves both partition and offset unset, so only the image path is given.
    if (facts.partition != 0) {
        r.partition = facts.partition;
        r.partitionOffset = facts.partitionOffset;
    }
}

// A result for a volume that was never measured: `scanned` stays false and the end time is the
// moment of failure, so the metrics can still date it.
VolumeResult Unscanned(std::optional<char16_t> letter, std::u16string description, int status, std::u16string error)
{
    VolumeResult r;
    r.letter = letter;
    r.description = std::move(description);
    r.status = status;
    r.error = std::move(error);
    r.scanEndTime = platform::Now();
    return r;
}

// A report file the engine could not write: a warning for the volume and a
// line on stderr, and the run fails.
void ReportFileFailure(VolumeResult& r, const std::string& name, const char* what, const std::u16string& path,
                       int status, std::FILE* err)
{
    // E.g. "the summary file could not be written (path): <status>"; the path part is left out
    // when no path is known.
    std::u16string text = platform::ToUtf16(what) + u" could not be written";
    if (!path.empty())
        text += u" (" + path + u")";
    text += u": " + StatusMessage(status);
    std::fprintf(err, "velk: %s %s\n", name.c_str(), TerminalText(text).c_str());
    r.warnings.push_back(std::move(text));
    // Scan turns this flag into a failed run even when the level itself was measured.
    r.reportFileFailed = true;
}

// `observer` (the cluster map) sees the files and the bitmap too.
VolumeResult ScanOne(Components& components, const Options& options, unsigned index, TerminalProgress& progress,
                     std::FILE* err, ScanObserver* observer = nullptr)
{
    // Needs both libraries loaded; `index` must be a valid position in the volume list.
    VolumeAccess& access = *components.Access();
    IVelkLevelEngine& engine = *components.Engine();
    VolumeResult r;
    const std::u16string caption = Copy(access.GetVolumeCaption(index));
    // No caption gives no letter, and then no file system or place facts either.
    r.letter = caption.empty() ? std::optional<char16_t>() : caption[0];
    r.description = Copy(access.GetVolumeDescription(index));
    const std::u16string details = Copy(access.GetVolumeDetails(index));
    if (r.letter) {
        const platform::VolumeFacts facts = FactsOf(*r.letter);
        if (!facts.fileSystemName.empty())
            r.fileSystem = facts.fileSystemName;
        SetPlace(r, facts);
    }
    // The prefix of every line on `err` for this volume, e.g. "D:"; an empty caption gives ":".
    const std::string name = TerminalText(caption.substr(0, 1)) + ":";

    // Preset so that a null volume returned without a status still counts as a failure.
    int status = platform::status::kNotSupported;
    IVolume* volume = access.OpenVolume(index, &status);
    // Either a null volume or a non-zero status is a failure; `scanned` stays false and the
    // opening cause, when known, is added to the message.
    if (!volume || status != 0) {
        r.status = status;
        r.error = StatusMessage(status, components.OpenCause(index));
        std::fprintf(err, "velk: %s cannot be opened: %s\n", name.c_str(), TerminalText(r.error).c_str());
        r.scanEndTime = platform::Now();
        return r;
    }
    // The summary header prefers what the opened volume says and falls back on the list's details.
    std::u16string header = Copy(volume->GetDetails());
    if (header.empty())
        header = details;
    // Names stay empty when the file is not asked for; the engine gets the empty string, not null.
    const std::u16string dumpName = options.dump ? Copy(access.GetDumpFileName(index)) : std::u16string();
    const std::u16string summaryName = options.summary ? Copy(access.GetSummaryFileName(index)) : std::u16string();
    engine.SetDiagnosticOutput(options.report ? 1 : 0, dumpName.c_str());
    engine.SetSummaryFile(summaryName.c_str(), header.c_str());

    // Each file's extents are valued by the engine's own GetFileTerm, so the list ranks files as
    // the level counts them.
    TopFileList top(kTopFiles, [&engine](const ExtentList* extents) { return engine.GetFileTerm(extents); });
    // With a cluster map the runs of the top files are kept; Map later passes r.topFiles to
    // MarkTop.
    if (observer)
        top.KeepRuns();
    FreeSpaceCounter freeSpace;
    // Only one observer can watch the volume: the cluster map first, else the free-space counter
    // when asked, else none.
    RecordingVolume recording(volume, &top, observer ? observer : options.freeSpace ? &freeSpace : nullptr);
    progress.SetVolume(name);
    engine.AnalyzeVolume(&recording, &progress);
    r.scanEndTime = platform::Now();
    // The map is told the scan ended only when the engine read to the end.
    if (observer && !engine.IsInterrupted())
        observer->OnScanEnd(*volume);

    r.scanned = true;
    if (options.freeSpace) {
        r.freeSpaceAsked = true;
        // A stopped scan marks the free-space count as lost, with the reason, before Finish and
        // Result run.
        if (engine.IsInterrupted() != 0)
            freeSpace.Lose(u"the scan was stopped");
        // Only the bitmap past the engine's last chunk is read here.
        freeSpace.Finish(*volume);
        r.freeSpace = freeSpace.Result(&r.freeSpaceError);
    }
    // The factors as the scan ended them: GetVelkLevel puts 1.0 in place of 0.0.
    engine.GetFactors(&r.files, &r.usedRuns, &r.freeRuns);
    r.velkLevel = engine.GetVelkLevel();
    r.interrupted = engine.IsInterrupted() != 0;
    // The verdict is given only for a finished scan, so an interrupted one keeps an empty
    // statusComment.
    if (!r.interrupted)
        r.statusComment = StatusComment(true, r.velkLevel);
    r.filesScanned = engine.GetFilesScanned();
    r.clustersInUse = engine.GetClustersInUse();
    r.clusterSize = engine.GetClusterSize();
    r.totalClusters = engine.GetTotalClusters();
    r.highestClusterUsed = engine.GetHighestClusterUsed();
    r.highestClusterPercent = engine.GetHighestClusterPercent();
    int64_t duration = 0;
    engine.GetScanDuration(&duration);
    r.scanDurationSeconds = duration;
    const char16_t* warning = nullptr;
    if (engine.GetOverlapWarning(&warning) && warning)
        r.overlapWarning = std::u16string(warning);

    r.bitmapChunks = engine.GetBitmapChunkCount();
    r.bitmapChunksFromMap = engine.GetBitmapChunksFromMap();
    if (r.bitmapChunksFromMap > 0)
        r.warnings.push_back(platform::ToUtf16(
            "The allocation bitmap could not be read for " + std::to_string(r.bitmapChunksFromMap) + " of " +
            std::to_string(r.bitmapChunks) +
            " chunks of 65,536 clusters; the clusters of the files stood in for it there, so the clusters "
            "the files do not list (metadata, files changed during the scan) counted as free: the used-run "
            "and free-run factors and the velk level may be wrong. Scan again when the volume is quiet."));
    r.volumeLogCount = engine.GetVolumeLogCount();
    // volumeLogCount keeps the engine's total, while at most kVolumeLogKept messages are copied,
    // e.g. a count of 500 with fewer texts.
    for (int64_t i = 0; i < r.volumeLogCount && i < IVelkLevelEngine::kVolumeLogKept; ++i)
        r.volumeLog.push_back(engine.GetVolumeLogMessage(i));
    // A walk that could not read everything: a measurement that leaves
    // something out is said, never shown as a whole one.
    r.walkStatus = engine.GetWalkStatus();
    // An interrupted walk is not a warning here: below it becomes the volume's error.
    if (r.walkStatus != 0 && !r.interrupted)
        r.warnings.push_back(u"The volume could not be read everywhere (" + StatusMessage(r.walkStatus) +
                             u"): what it did not give is left out of the figures or counted wrongly; the volume "
                             u"log says where. Check the file system and scan again.");

    // The summary is checked only when asked for and the scan finished; the problem report and the
    // dump are checked below in every case.
    if (!summaryName.empty() && !r.interrupted) {
        const int failure = engine.GetReportFileStatus(IVelkLevelEngine::kReportSummary);
        if (failure == 0) {
            r.summaryFile = engine.GetSummaryFile();
        } else {
            r.summaryError = u"Error saving summary: " + StatusMessage(failure);
            ReportFileFailure(r, name, "the summary file", summaryName, failure, err);
        }
    }
    const std::u16string problemReport = engine.GetProblemReportFile();
    if (!problemReport.empty())
        r.problemReportFile = problemReport;
    // A non-zero status from the engine means the file could not be written, whether or not a path
    // was returned.
    if (const int failure = engine.GetReportFileStatus(IVelkLevelEngine::kReportProblem))
        ReportFileFailure(r, name, "the problem report", problemReport, failure, err);
    const std::u16string dump = engine.GetDumpFile();
    if (!dump.empty())
        r.dumpFile = dump;
    if (const int failure = engine.GetReportFileStatus(IVelkLevelEngine::kReportDump))
        ReportFileFailure(r, name, "the extent dump", dump.empty() ? dumpName : dump, failure, err);
    r.analysisUrl = engine.GetAnalysisUrl();
    r.topFiles = top.Files();
    // The first volume log message is taken as the cause, since the walk logs where it stopped.
    if (r.interrupted && r.walkStatus != 0) {
        // The walk broke off on what it could not read: that is the failure.
        r.status = r.walkStatus;
        r.error = StatusMessage(r.walkStatus, r.volumeLog.empty() ? nullptr : r.volumeLog.front().c_str());
        std::fprintf(err, "velk: %s cannot be read to its end: %s\n", name.c_str(), TerminalText(r.error).c_str());
    } else if (r.interrupted) {
        r.error = u"The scan was stopped.";
    }
    return r;
}

// The folder the report files go into, made when missing, as an absolute
// path; and when files are asked for, a file is made there and dropped first,
// so that a folder that takes none fails before a long scan rather than after.
// Temporaries that killed runs left there go.
bool PrepareReportFolder(const Options& options, std::string* folder, std::FILE* err)
{
    // No directory given means the current one.
    const std::string given = options.directory.empty() ? "." : options.directory;
    std::error_code error;
    std::filesystem::create_directories(given, error);
    // One error_code serves both steps: absolute runs only after the folder exists, and a failure
    // of either is reported below.
    if (!error)
        *folder = std::filesystem::absolute(given, error).lexically_normal().string();
    if (error) {
        std::fprintf(err, "velk: the folder %s cannot be made: %s\n", TerminalText(platform::ToUtf16(given)).c_str(),
                     TerminalText(StatusMessage(platform::StatusFromErrno(error.value()))).c_str());
        return false;
    }
    // A trailing slash is dropped, e.g. "out/" becomes "/home/u/out"; the root "/" stays as it is.
    if (folder->size() > 1 && folder->back() == '/')
        folder->pop_back();
    // Without report files asked for, only the folder's existence matters.
    if (!options.summary && !options.dump && !options.report)
        return true;
    platform::SweepStaleTemporaries(*folder);
    if (!platform::FolderTakesNewFiles(*folder)) {
        // errno is read at once, before the fprintf below could change it.
        const int cause = errno;
        std::fprintf(err, "velk: report files cannot be written into %s: %s\n",
                     TerminalText(platform::ToUtf16(*folder)).c_str(),
                     TerminalText(StatusMessage(platform::StatusFromErrno(cause))).c_str());
        return false;
    }
    return true;
}

int Scan(const Options& options, std::FILE* out, std::FILE* err)
{
    std::vector<VolumeResult> results;
    std::vector<char16_t> letters;
    // Letters from the command line come first; letters of attached images are appended after
    // them.
    for (char c : options.letters)
        letters.push_back(static_cast<char16_t>(c));
    std::string folder;
    if (!PrepareReportFolder(options, &folder, err))
        return kExitFailed;
    std::string cause;
    // The metrics file is tried before the scan, so a folder that takes no files fails in seconds.
    if (!options.prometheusFile.empty() && !CanWriteBeside(options.prometheusFile, &cause)) {
        std::fprintf(err, "velk: the metrics file %s cannot be written: %s\n",
                     TerminalText(platform::ToUtf16(options.prometheusFile)).c_str(),
                     TerminalText(platform::ToUtf16(cause)).c_str());
        return kExitFailed;
    }
    bool failed = false;
    for (const std::string& image : options.images) {
        std::vector<char16_t> imageLetters;
        std::u16string cause;
        // An image that cannot be attached is kept as an unscanned result with its path, and the
        // other images and letters still run.
        const int rc = platform::AttachImageForProcess(image, &imageLetters, &cause);
        if (rc != 0) {
            results.push_back(Unscanned({}, platform::ToUtf16(image), rc, StatusMessage(rc, cause.c_str())));
            results.back().imagePath = image;
            std::fprintf(err, "velk: the image %s cannot be attached: %s\n", TerminalText(platform::ToUtf16(image)).c_str(),
                         TerminalText(results.back().error).c_str());
            failed = true;
            continue;
        }
        // A whole-disk image is one volume per partition with a file system.
        letters.insert(letters.end(), imageLetters.begin(), imageLetters.end());
    }

    Components components;
    // Named scans look only at what was asked; an image given on the command line counts even if
    // it got no letter.
    const bool named = !letters.empty() || !options.images.empty();
    if (named) {
        // Only the drives asked for are listed: no other volume is looked at.
        uint32_t asked = 0;
        for (char16_t letter : letters)
            asked |= 1u << (letter - u'A');
        platform::LimitLogicalDrives(asked != 0 ? asked : 1u); // an image that got no letter: nothing else either
    }
    // A named drive may be of any listed kind, so the wide mask is used whether or not `--all` was
    // given.
    if (!components.LoadVolumeAccess(named || options.all ? kRemovableFixedRemote : kFixedDrives,
                                     options.pluginFolder, err) ||
        !components.LoadEngine(err))
        return kExitFailed;
    VolumeAccess& access = *components.Access();
    // Report files go there by path: the process's folder never changes.
    components.Engine()->SetReportFolder(platform::ToUtf16(folder).c_str());

    std::vector<int> indexes;
    if (named) {
        for (char16_t letter : letters)
            indexes.push_back(FindVolume(access, letter));
    } else {
        for (int i = 0; i < access.GetVolumeCount(); ++i)
            indexes.push_back(i);
        // Nothing to scan is a failure: a script falls back on something else.
        if (indexes.empty()) {
            std::fprintf(err, "velk: no volume can be scanned%s\n", options.all ? "" : " (--all adds more kinds of drives)");
            failed = true;
        }
    }

    // A stop request is checked between volumes; the engine itself is also told through
    // `progress`.
    InstallInterruptHandler();
    // Progress is drawn only when stderr is a terminal, so redirected logs stay free of it.
    TerminalProgress progress(::isatty(STDERR_FILENO) ? stderr : nullptr);
    bool doubtful = false;
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        if (StopRequested())
            break;
        if (indexes[k] < 0) {
            const char16_t letter = letters[k];
            // An attached image that no plug-in reads is not listed.
            const bool image = k >= options.letters.size();
            const int status = image ? platform::status::kUnrecognizedVolume : platform::status::kInvalidDrive;
            results.push_back(Unscanned(letter, std::u16string(1, letter) + u":\\", status,
                                        StatusMessage(status, components.DriveCause(letter))));
            SetPlace(results.back(), FactsOf(letter));
            std::fprintf(err, "velk: %c: cannot be scanned: %s\n", static_cast<char>(letter),
                         TerminalText(results.back().error).c_str());
            failed = true;
            continue;
        }
        results.push_back(ScanOne(components, options, static_cast<unsigned>(indexes[k]), progress, err));
        const VolumeResult& r = results.back();
        // Any open failure, stop or report file failure fails the run; an incomplete measurement
        // only makes it doubtful.
        failed = failed || r.status != 0 || r.interrupted || r.reportFileFailed;
        doubtful = doubtful || r.Incomplete();
    }
    if (StopRequested()) {
        failed = true;
        std::fprintf(err, "velk: stopped\n");
    }
    // Results are printed before the history and metrics, so a later failure there still leaves
    // the figures on `out`.
    if (options.json)
        PrintJson(out, ScanDocument(results, components.PluginFailures()));
    else
        PrintText(out, results);
    // Flushed so the results reach `out` before any history or metrics message appears on `err`.
    std::fflush(out);
    // A scan the history could not take is a failure: a fleet's trend would
    // otherwise lose weeks without a sign. The metrics are written still.
    if (!options.noHistory && !AppendToHistory(results, err))
        failed = true;
    // The metrics are written even for a failed run; FactsOf fills the file system and mount
    // labels.
    if (!options.prometheusFile.empty() &&
        !WriteFileAtomically(options.prometheusFile, PrometheusText(results, FactsOf), &cause)) {
        std::fprintf(err, "velk: the metrics file %s cannot be written: %s\n",
                     TerminalText(platform::ToUtf16(options.prometheusFile)).c_str(),
                     TerminalText(platform::ToUtf16(cause)).c_str());
        failed = true;
    }
    // Failure outranks doubt: a run with one failed and one incomplete volume exits as failed.
    return failed ? kExitFailed : doubtful ? kExitDoubtful : kExitDone;
}

// Scans one volume and draws its clusters; the scan goes into the history too.
int Map(const Options& options, std::FILE* out, std::FILE* err)
{
    // The first letter given, or 0 when none; an image's letter replaces it below.
    char16_t letter = options.letters.empty() ? 0 : static_cast<char16_t>(options.letters.front());
    if (!options.images.empty()) {
        std::u16string cause;
        const std::string& image = options.images.front();
        if (const int rc = platform::AttachImageForProcess(image, &letter, &cause); rc != 0) {
            std::fprintf(err, "velk: the image %s cannot be attached: %s\n", TerminalText(platform::ToUtf16(image)).c_str(),
                         TerminalText(StatusMessage(rc, cause.c_str())).c_str());
            return kExitFailed;
        }
    }
    std::string cause;
    Pictures pictures;
    // The output folder and the picture support are both checked before the libraries load and the
    // scan starts.
    if (!CanWriteBeside(options.outputFile, &cause) || !pictures.Load(&cause)) {
        std::fprintf(err, "velk: the map %s cannot be written: %s\n", TerminalText(platform::ToUtf16(options.outputFile)).c_str(),
                     TerminalText(platform::ToUtf16(cause)).c_str());
        return kExitFailed;
    }
    Components components;
    // Every drive kind is listed so that any letter, or an attached image, can be found.
    if (!components.LoadVolumeAccess(kRemovableFixedRemote, options.pluginFolder, err) || !components.LoadEngine(err))
        return kExitFailed;
    const int index = FindVolume(*components.Access(), letter);
    if (index < 0) {
        const int status = options.images.empty() ? platform::status::kInvalidDrive : platform::status::kUnrecognizedVolume;
        std::fprintf(err, "velk: %c: cannot be scanned: %s\n", static_cast<char>(letter),
                     TerminalText(StatusMessage(status, components.DriveCause(letter))).c_str());
        return kExitFailed;
    }
    // 800 is the width when none is given.
    const MapLayout layout(options.width > 0 ? options.width : 800);
    // The map holds as many cells as the layout can draw, columns times maxRows.
    ClusterMap map(static_cast<int64_t>(layout.columns) * layout.maxRows);
    InstallInterruptHandler();
    TerminalProgress progress(::isatty(STDERR_FILENO) ? stderr : nullptr);
    const VolumeResult r = ScanOne(components, options, static_cast<unsigned>(index), progress, err, &map);
    // Not scanned means the volume did not open; ScanOne has already said why on `err`.
    if (!r.scanned)
        return kExitFailed;
    if (r.interrupted) {
        if (r.status == 0) // a walk that broke off has said why
            std::fprintf(err, "velk: stopped\n");
        return kExitFailed;
    }
    for (const std::u16string& warning : r.warnings)
        std::fprintf(err, "velk: warning: %s\n", TerminalText(warning).c_str());
    // A history failure does not stop the picture: it is written and the run fails after.
    const bool kept = options.noHistory || AppendToHistory({r}, err);
    map.MarkTop(r.topFiles);
    std::u16string title = r.description;
    char level[32];
    // The level with one decimal, e.g. 3.14 gives ", velk level 3.1".
    std::snprintf(level, sizeof level, ", velk level %.1f", r.velkLevel);
    if (!pictures.WriteMap(map, layout, TerminalText(title) + level, options.outputFile, &cause)) {
        std::fprintf(err, "velk: the map %s cannot be written: %s\n", TerminalText(platform::ToUtf16(options.outputFile)).c_str(),
                     TerminalText(platform::ToUtf16(cause)).c_str());
        return kExitFailed;
    }
    // The letter line is printed only once the picture is written.
    std::fprintf(out, "%s: %lld cells of %lld clusters each written to %s\n", TerminalText(std::u16string(1, letter)).c_str(),
                 static_cast<long long>(map.CellCount()), static_cast<long long>(map.ClustersPerCell()),
                 options.outputFile.c_str());
    if (!kept)
        return kExitFailed;
    return r.Incomplete() ? kExitDoubtful : kExitDone;
}

int Attach(const Options& options, std::FILE* out, std::FILE* err)
{
    // front() needs at least one image in the options.
    const std::string& image = options.images.front();
    std::vector<char16_t> letters;
    std::u16string cause;
    const int status = platform::AttachImage(image, &letters, &cause);
    if (status != 0) {
        std::u16string why = StatusMessage(status);
        if (!cause.empty())
            why += u": " + cause;
        std::fprintf(err, "velk: %s cannot be attached: %s\n", TerminalText(platform::ToUtf16(image)).c_str(),
                     TerminalText(why).c_str());
        return kExitFailed;
    }
    // One line per attached letter, e.g. "E: disk.img partition 2", with any cause the facts give
    // in brackets.
    for (char16_t letter : letters) {
        const platform::VolumeFacts facts = FactsOf(letter);
        std::string line = TerminalText(platform::ToUtf16(image));
        if (facts.partition != 0)
            line += " partition " + std::to_string(facts.partition);
        if (!facts.cause.empty())
            line += " (" + TerminalText(facts.cause) + ")";
        std::fprintf(out, "%c: %s\n", static_cast<char>(letter), line.c_str());
    }
    return 0;
}

int Detach(const Options& options, std::FILE* err)
{
    const std::string& image = options.images.front();
    // Failure is reported with the status text; success prints nothing.
    const int status = platform::DetachImage(image);
    if (status != 0) {
        std::fprintf(err, "velk: %s cannot be detached: %s\n", TerminalText(platform::ToUtf16(image)).c_str(), TerminalText(StatusMessage(status)).c_str());
        return kExitFailed;
    }
    return 0;
}

} // namespace

int RunVelk(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    // The libraries never print: their warnings come here, for the user.
    struct LogToErr {
        // The sink is installed for this run only; the destructor removes it on every return,
        // including after an exception.
        explicit LogToErr(std::FILE* err)
        {
            platform::SetLogSink(
                [](platform::LogLevel level, const char16_t* text, void* context) {
                    // Info messages are dropped; every other level reaches `err`, escaped for the
                    // terminal.
                    if (level != platform::LogLevel::Info)
                        std::fprintf(static_cast<std::FILE*>(context), "velk: %s\n",
                                     TerminalText(text).c_str());
                },
                err);
        }
        ~LogToErr() { platform::SetLogSink(nullptr, nullptr); }
    } logToErr(err);
    try {
        Options options;
        std::string error;
        // A bad command line prints the reason, then the usage text, and exits with kExitUsage.
        if (!ParseOptions(args, &options, &error)) {
            std::fprintf(err, "velk: %s\n%s", TerminalText(platform::ToUtf16(error)).c_str(), UsageText());
            return kExitUsage;
        }
        switch (options.command) {
        case Command::Help:
            std::fputs(UsageText(), out);
            return 0;
        case Command::Version:
            std::fprintf(out, "velk %s\n", VELK_VERSION);
            return 0;
        case Command::List:
            return List(options, out, err);
        case Command::Scan:
            return Scan(options, out, err);
        case Command::Attach:
            return Attach(options, out, err);
        case Command::Detach:
            return Detach(options, err);
        case Command::History:
            return RunHistory(options, out, err);
        case Command::Map:
            return Map(options, out, err);
        }
        // Reached only for a command value outside the cases above.
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(err, "velk: %s\n", e.what());
        return kExitFailed;
    }
}

} // namespace velk
