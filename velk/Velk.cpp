/*
 * Runs the velk command line: it parses the options, then lists volumes, scans them, draws a
 * cluster map, attaches or detaches disk images, or shows the history. Each command that touches
 * volumes first loads the Components: the volume access library, its plug-ins and, for scan and
 * map, the engine. ScanOne opens one volume and runs the engine through a RecordingVolume, which
 * collects the top files and either the free space or the cluster map. It then gathers figures,
 * report files and errors into a VolumeResult. Scan and Map print those results, add them to the
 * history and turn failures into exit statuses.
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
#include "Components.h"
#include "HistoryCommand.h"
#include "IVelkLevelEngine.h"
#include "Options.h"
#include "Pictures.h"
#include "Progress.h"
#include "Prometheus.h"
#include "Results.h"
#include "TopFiles.h"
#include "platform/DeviceAccess.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ReportFile.h"
#include "platform/Status.h"
#include "platform/Utf.h"
#include "platform/VolumeTable.h"

#ifndef VELK_VERSION
// The version command prints this when the build names no version.
#define VELK_VERSION "unknown"
#endif

namespace velk {
namespace {

using client::kFixedDrives;
using client::kRemovableFixedRemote; // as the desktop program lists them
// The number of files each volume result lists as the largest contributors to the file term.
constexpr std::size_t kTopFiles = 10;

std::u16string StatusMessage(int status, const char16_t* cause = nullptr)
{
    // A null cause becomes an empty string, so callers may pass a C string that may be null.
    return client::StatusMessage(status, cause != nullptr ? std::u16string(cause) : std::u16string());
}

// What the volume table knows of a letter; empty facts when it knows nothing.
platform::DriveFacts FactsOf(char16_t letter)
{
    platform::DriveFacts facts;
    // On failure the facts are reset, so a partly filled struct is never returned.
    if (!platform::GetDriveFacts(letter, &facts))
        facts = platform::DriveFacts{};
    return facts;
}

using client::Components;

// The volume access and, when asked, the engine; null after saying why. A
// plug-in that cannot be loaded takes its volumes out of the list: that is
// said too, in the loader's own words, rather than leave them missing.
std::unique_ptr<Components> LoadComponents(unsigned mask, const std::string& pluginFolder, bool engine,
                                           std::FILE* err)
{
    client::LoadRequest request;
    request.driveTypeMask = mask;
    request.pluginFolder = platform::ToUtf16(pluginFolder);
    request.engine = engine;
    client::LoadFailure failure;
    std::unique_ptr<Components> components = Components::Load(request, &failure);
    if (!components) {
        // Any failing component other than the engine is reported as the volume access library.
        const char* what = failure.component == client::Component::Engine ? "the analysis engine"
                                                                          : "the volume access library";
        std::fprintf(err, "velk: %s cannot be loaded: %s\n", what,
                     TerminalText(client::StatusMessage(failure.status, failure.cause)).c_str());
        return nullptr;
    }
    // Loading succeeded at this point. Each plug-in that failed is only reported, and its volumes
    // are absent from the list.
    for (const std::u16string& plugin : components->PluginFailures())
        std::fprintf(err, "velk: a volume-system plug-in cannot be loaded: %s\n", TerminalText(plugin).c_str());
    return components;
}

int List(const Options& options, std::FILE* out, std::FILE* err)
{
    const std::unique_ptr<Components> components =
        LoadComponents(options.all ? kRemovableFixedRemote : kFixedDrives, options.pluginFolder, false, err);
    if (!components)
        return kExitFailed;
    std::vector<ListedDrive> volumes;
    for (const client::ListedVolume& listed : components->ListVolumes()) {
        ListedDrive v;
        v.caption = listed.caption;
        // A volume without a caption gets '?' as its letter, and its facts are looked up for that
        // letter.
        v.letter = v.caption.empty() ? u'?' : v.caption[0];
        v.description = listed.description;
        v.facts = FactsOf(v.letter);
        v.totalBytes = components->VolumeSize(listed.index);
        volumes.push_back(std::move(v));
    }
    // The drives the table has and the list leaves out, with the reason.
    std::vector<UnlistedDrive> unlisted;
    // Only C to Z are checked. A letter that has a cause but still has a listed volume is not
    // reported.
    for (char16_t letter = u'C'; letter <= u'Z'; ++letter) {
        std::u16string cause = components->DriveCause(letter);
        if (!cause.empty() && components->FindVolume(letter) < 0)
            unlisted.push_back({letter, std::move(cause)});
    }
    if (options.json) {
        PrintJson(out, ListDocument(volumes, unlisted, components->PluginFailures()));
    } else {
        PrintListText(out, volumes);
        for (const UnlistedDrive& d : unlisted)
            std::fprintf(err, "velk: %c: is not listed: %s\n", static_cast<char>(d.letter), TerminalText(d.cause).c_str());
    }
    // An empty list is said but is not a failure: List returns 0 either way.
    if (volumes.empty())
        std::fprintf(err, "velk: no volume can be scanned%s\n", options.all ? "" : " (--all lists more kinds of drives)");
    return 0;
}

// Which image and partition a result is of, for scripts that scan whole disks.
void SetPlace(VolumeResult& r, const platform::DriveFacts& facts)
{
    // Only attached or process-scoped images carry an image path. A partition of 0 leaves the
    // partition and offset unset.
    if (facts.kind != platform::VolumeKind::Image && facts.kind != platform::VolumeKind::ProcessImage)
        return;
    r.imagePath = facts.imagePath;
    if (facts.partition != 0) {
        r.partition = facts.partition;
        r.partitionOffset = facts.partitionOffset;
    }
}

VolumeResult Unscanned(std::optional<char16_t> letter, std::u16string description, int status, std::u16string error)
{
    VolumeResult r;
    r.letter = letter;
    r.description = std::move(description);
    r.status = status;
    r.error = std::move(error);
    // A result that was never scanned is still stamped with an end time, like a scanned one.
    r.scanEndTime = platform::Now();
    return r;
}

// A report file the engine could not write: a warning for the volume and a
// line on stderr, and the run fails.
void ReportFileFailure(VolumeResult& r, const std::string& name, const char* what, const std::u16string& path,
                       int status, std::FILE* err)
{
    // For example, "the summary file" with a path gives "the summary file could not be written
    // (path): " followed by the status text.
    std::u16string text = platform::ToUtf16(what) + u" could not be written";
    if (!path.empty())
        text += u" (" + path + u")";
    text += u": " + StatusMessage(status);
    std::fprintf(err, "velk: %s %s\n", name.c_str(), TerminalText(text).c_str());
    r.warnings.push_back(std::move(text));
    // This flag alone makes Scan fail, even when the volume itself was scanned fully.
    r.reportFileFailed = true;
}

// `observer` (the cluster map) sees the files and the bitmap too.
VolumeResult ScanOne(Components& components, const Options& options, unsigned index, TerminalProgress& progress,
                     std::FILE* err, ScanObserver* observer = nullptr)
{
    // This dereferences Engine() without a check, so the components must have been loaded with the
    // engine.
    IVelkLevelEngine& engine = *components.Engine();
    VolumeResult r;
    const std::u16string caption = components.Caption(index);
    // An empty caption leaves the letter unset, which skips the volume-table facts and the image
    // place.
    r.letter = caption.empty() ? std::optional<char16_t>() : caption[0];
    r.description = components.Description(index);
    if (r.letter) {
        const platform::DriveFacts facts = FactsOf(*r.letter);
        if (!facts.fileSystemName.empty())
            r.fileSystem = facts.fileSystemName;
        SetPlace(r, facts);
    }
    // Messages name the volume by the first caption character and a colon, for example "D:".
    const std::string name = TerminalText(caption.substr(0, 1)) + ":";

    const client::OpenedVolume opened =
        components.OpenForScan(index, client::ReportChoice{options.summary, options.dump, options.report});
    // An open failure returns with scanned still false, which Map treats as a failure.
    if (opened.status != 0) {
        r.status = opened.status;
        r.error = client::StatusMessage(opened.status, opened.cause);
        std::fprintf(err, "velk: %s cannot be opened: %s\n", name.c_str(), TerminalText(r.error).c_str());
        r.scanEndTime = platform::Now();
        return r;
    }
    IVolume* volume = opened.volume;
    // The term lambda holds the engine by reference. The list lives only in this call, and its
    // files are copied into r before the return.
    TopFileList top(kTopFiles, [&engine](const ExtentList* extents) { return engine.GetFileTerm(extents); });
    // Extent runs are kept only when an observer, the cluster map, is given.
    if (observer)
        top.KeepRuns();
    FreeSpaceCounter freeSpace;
    // A given observer takes the one observer slot ahead of the free-space counter. The counter
    // observes only when free space is asked for and no observer is given.
    RecordingVolume recording(volume, &top, observer ? observer : options.freeSpace ? &freeSpace : nullptr);
    progress.SetVolume(name);
    client::ScanDriver driver(progress);
    // The driver runs the engine's passes over the recording proxy, so every file and bitmap chunk
    // passes the top list and the observer.
    driver.Run(engine, &recording);
    // The engine's figures fill the ScanFigures part of r, including the interrupted flag and
    // walkStatus read below.
    static_cast<client::ScanFigures&>(r) = client::ReadFigures(engine);
    // The observer's end step runs only after an uninterrupted scan, while the volume is still
    // open.
    if (observer && !r.interrupted)
        observer->OnScanEnd(*volume);

    r.scanned = true;
    if (options.freeSpace) {
        r.freeSpaceAsked = true;
        // A stopped scan marks the free-space figure as lost before the remaining bitmap is read.
        if (r.interrupted)
            freeSpace.Lose(u"the scan was stopped");
        // Only the bitmap past the engine's last chunk is read here.
        freeSpace.Finish(*volume);
        r.freeSpace = freeSpace.Result(&r.freeSpaceError);
    }

    // A stopped scan's summary status is not consulted. The problem report and the dump below are
    // checked even after a stop.
    if (options.summary && !r.interrupted) {
        const int failure = engine.GetReportFileStatus(IVelkLevelEngine::kReportSummary);
        if (failure == 0) {
            r.summaryFile = engine.GetSummaryFile();
        } else {
            r.summaryError = u"Error saving summary: " + StatusMessage(failure);
            ReportFileFailure(r, name, "the summary file", opened.summaryName, failure, err);
        }
    }
    const std::u16string problemReport = engine.GetProblemReportFile();
    if (!problemReport.empty())
        r.problemReportFile = problemReport;
    if (const int failure = engine.GetReportFileStatus(IVelkLevelEngine::kReportProblem))
        ReportFileFailure(r, name, "the problem report", problemReport, failure, err);
    const std::u16string dump = engine.GetDumpFile();
    if (!dump.empty())
        r.dumpFile = dump;
    if (const int failure = engine.GetReportFileStatus(IVelkLevelEngine::kReportDump))
        ReportFileFailure(r, name, "the extent dump", dump.empty() ? opened.dumpName : dump, failure, err);
    r.topFiles = top.Files();
    // A stop caused by a failed walk becomes the volume's status, with the first volume-log line
    // as its cause. A stop by the user only sets the error text and leaves the status at 0.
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
    // No directory given means the current folder.
    const std::string given = options.directory.empty() ? "." : options.directory;
    std::error_code error;
    // Creating an existing folder is not an error. The absolute path is only taken when creation
    // succeeded, and it can set the error too.
    std::filesystem::create_directories(given, error);
    if (!error)
        *folder = std::filesystem::absolute(given, error).lexically_normal().string();
    if (error) {
        std::fprintf(err, "velk: the folder %s cannot be made: %s\n", TerminalText(platform::ToUtf16(given)).c_str(),
                     TerminalText(StatusMessage(platform::StatusFromErrno(error.value()))).c_str());
        return false;
    }
    // A trailing slash is dropped, except for the root folder "/".
    if (folder->size() > 1 && folder->back() == '/')
        folder->pop_back();
    // With no report file asked for, the sweep and the write probe are skipped.
    if (!options.summary && !options.dump && !options.report)
        return true;
    platform::SweepStaleTemporaries(*folder);
    if (!platform::FolderTakesNewFiles(*folder)) {
        // errno is read at once, before fprintf can change it.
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
    // Command-line letters come first, so an index below options.letters.size() belongs to one of
    // them, and image letters are appended after.
    for (char c : options.letters)
        letters.push_back(static_cast<char16_t>(c));
    std::string folder;
    if (!PrepareReportFolder(options, &folder, err))
        return kExitFailed;
    std::string cause;
    // The metrics file is checked before any scan, so a long run does not end on an unwritable
    // file.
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
        const int rc = platform::AttachImageForProcess(image, &imageLetters, &cause);
        if (rc != 0) {
            // An image that cannot be attached gets its own unscanned result, and the run goes on
            // with the other images.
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

    // Naming an image counts as naming drives even when every attach failed.
    const bool named = !letters.empty() || !options.images.empty();
    if (named) {
        // Only the drives asked for are listed: no other volume is looked at.
        uint32_t asked = 0;
        for (char16_t letter : letters)
            asked |= 1u << (letter - u'A');
        platform::LimitLogicalDrives(asked != 0 ? asked : 1u); // an image that got no letter: nothing else either
    }
    // With drives named, every drive kind is loaded, since the limit above already keeps the other
    // volumes out.
    const std::unique_ptr<Components> loaded =
        LoadComponents(named || options.all ? kRemovableFixedRemote : kFixedDrives, options.pluginFolder, true, err);
    if (!loaded)
        return kExitFailed;
    Components& components = *loaded;
    // Report files go there by path: the process's folder never changes.
    components.Engine()->SetReportFolder(platform::ToUtf16(folder).c_str());

    std::vector<int> indexes;
    if (named) {
        // FindVolume gives a negative index for a letter no plug-in lists, and indexes stays
        // parallel to letters.
        for (char16_t letter : letters)
            indexes.push_back(components.FindVolume(letter));
    } else {
        for (int i = 0; i < components.VolumeCount(); ++i)
            indexes.push_back(i);
        // Nothing to scan is a failure: a script falls back on something else.
        if (indexes.empty()) {
            std::fprintf(err, "velk: no volume can be scanned%s\n", options.all ? "" : " (--all adds more kinds of drives)");
            failed = true;
        }
    }

    // From here an interrupt only requests a stop, and it is checked before each volume.
    InstallInterruptHandler();
    // Progress is drawn only when stderr is a terminal.
    TerminalProgress progress(::isatty(STDERR_FILENO) ? stderr : nullptr);
    bool doubtful = false;
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        if (StopRequested())
            break;
        if (indexes[k] < 0) {
            const char16_t letter = letters[k];
            // An attached image that no plug-in reads is not listed, whether it
            // was named by its path or by the letter it was given.
            const platform::VolumeKind kind = FactsOf(letter).kind;
            // An index past the command-line letters means the letter came from an attached image.
            const bool image = k >= options.letters.size() || kind == platform::VolumeKind::Image ||
                               kind == platform::VolumeKind::ProcessImage;
            // Images get an unrecognized-volume status, and typed letters get an invalid-drive
            // status.
            const int status = image ? platform::status::kUnrecognizedVolume : platform::status::kInvalidDrive;
            results.push_back(Unscanned(letter, std::u16string(1, letter) + u":\\", status,
                                        client::StatusMessage(status, components.DriveCause(letter))));
            SetPlace(results.back(), FactsOf(letter));
            std::fprintf(err, "velk: %c: cannot be scanned: %s\n", static_cast<char>(letter),
                         TerminalText(results.back().error).c_str());
            failed = true;
            continue;
        }
        results.push_back(ScanOne(components, options, static_cast<unsigned>(indexes[k]), progress, err));
        const VolumeResult& r = results.back();
        // Any nonzero status, stop or failed report file fails the run. An incomplete result only
        // makes it doubtful, and failure outranks doubt in the exit status.
        failed = failed || r.status != 0 || r.interrupted || r.reportFileFailed;
        doubtful = doubtful || r.Incomplete();
    }
    // A stop between volumes leaves the remaining volumes without any result.
    if (StopRequested()) {
        failed = true;
        std::fprintf(err, "velk: stopped\n");
    }
    if (options.json)
        PrintJson(out, ScanDocument(results, components.PluginFailures()));
    else
        PrintText(out, results);
    // Results are flushed before the history and metrics are written, so they reach the reader
    // even if a later step fails.
    std::fflush(out);
    // A scan the history could not take is a failure: a fleet's trend would
    // otherwise lose weeks without a sign. The metrics are written still.
    if (!options.noHistory && !AppendToHistory(results, err))
        failed = true;
    // The metrics are written even after a failed scan or history step, with facts looked up
    // through FactsOf.
    if (!options.prometheusFile.empty() &&
        !WriteFileAtomically(options.prometheusFile, PrometheusText(results, FactsOf), &cause)) {
        std::fprintf(err, "velk: the metrics file %s cannot be written: %s\n",
                     TerminalText(platform::ToUtf16(options.prometheusFile)).c_str(),
                     TerminalText(platform::ToUtf16(cause)).c_str());
        failed = true;
    }
    // For example, one doubtful volume and no failure gives kExitDoubtful (3).
    return failed ? kExitFailed : doubtful ? kExitDoubtful : kExitDone;
}

// Scans one volume and draws its clusters; the scan goes into the history too.
int Map(const Options& options, std::FILE* out, std::FILE* err)
{
    // Map scans one volume: the first letter given or, when an image is given, the letter that
    // image receives.
    char16_t letter = options.letters.empty() ? 0 : static_cast<char16_t>(options.letters.front());
    if (!options.images.empty()) {
        std::u16string cause;
        const std::string& image = options.images.front();
        // The attach writes the image's letter over any letter taken from the options.
        if (const int rc = platform::AttachImageForProcess(image, &letter, &cause); rc != 0) {
            std::fprintf(err, "velk: the image %s cannot be attached: %s\n", TerminalText(platform::ToUtf16(image)).c_str(),
                         TerminalText(StatusMessage(rc, cause.c_str())).c_str());
            return kExitFailed;
        }
    }
    std::string cause;
    Pictures pictures;
    // Both the output file and the picture support are checked before the scan, so a long scan
    // does not end on a map that cannot be written.
    if (!CanWriteBeside(options.outputFile, &cause) || !pictures.Load(&cause)) {
        std::fprintf(err, "velk: the map %s cannot be written: %s\n", TerminalText(platform::ToUtf16(options.outputFile)).c_str(),
                     TerminalText(platform::ToUtf16(cause)).c_str());
        return kExitFailed;
    }
    // Map loads every drive kind and the engine, whatever the options say.
    const std::unique_ptr<Components> loaded = LoadComponents(kRemovableFixedRemote, options.pluginFolder, true, err);
    if (!loaded)
        return kExitFailed;
    Components& components = *loaded;
    const int index = components.FindVolume(letter);
    if (index < 0) {
        const int status = options.images.empty() ? platform::status::kInvalidDrive : platform::status::kUnrecognizedVolume;
        std::fprintf(err, "velk: %c: cannot be scanned: %s\n", static_cast<char>(letter),
                     TerminalText(client::StatusMessage(status, components.DriveCause(letter))).c_str());
        return kExitFailed;
    }
    // The width defaults to 800. The map has columns times the most rows the layout allows as its
    // cell count.
    const MapLayout layout(options.width > 0 ? options.width : 800);
    ClusterMap map(static_cast<int64_t>(layout.columns) * layout.maxRows);
    InstallInterruptHandler();
    TerminalProgress progress(::isatty(STDERR_FILENO) ? stderr : nullptr);
    // The map is the observer here, so it sees each file and bitmap chunk and gets the open volume
    // at scan end.
    const VolumeResult r = ScanOne(components, options, static_cast<unsigned>(index), progress, err, &map);
    if (!r.scanned)
        return kExitFailed;
    if (r.interrupted) {
        if (r.status == 0) // a walk that broke off has said why
            std::fprintf(err, "velk: stopped\n");
        return kExitFailed;
    }
    for (const std::u16string& warning : r.warnings)
        std::fprintf(err, "velk: warning: %s\n", TerminalText(warning).c_str());
    // The history is written before the map, and its failure only changes the exit status after
    // the map has been written.
    const bool kept = options.noHistory || AppendToHistory({r}, err);
    map.MarkTop(r.topFiles);
    std::u16string title = r.description;
    char level[32];
    // For example, a level of 3.14 gives ", velk level 3.1". snprintf cuts anything longer to the
    // buffer.
    std::snprintf(level, sizeof level, ", velk level %.1f", r.velkLevel);
    if (!pictures.WriteMap(map, layout, TerminalText(title) + level, options.outputFile, &cause)) {
        std::fprintf(err, "velk: the map %s cannot be written: %s\n", TerminalText(platform::ToUtf16(options.outputFile)).c_str(),
                     TerminalText(platform::ToUtf16(cause)).c_str());
        return kExitFailed;
    }
    std::fprintf(out, "%s: %lld cells of %lld clusters each written to %s\n", TerminalText(std::u16string(1, letter)).c_str(),
                 static_cast<long long>(map.CellCount()), static_cast<long long>(map.ClustersPerCell()),
                 options.outputFile.c_str());
    if (!kept)
        return kExitFailed;
    return r.Incomplete() ? kExitDoubtful : kExitDone;
}

int Attach(const Options& options, std::FILE* out, std::FILE* err)
{
    // Only the first image is attached, and any others are ignored. Detach does the same.
    const std::string& image = options.images.front();
    std::vector<char16_t> letters;
    std::u16string cause;
    // This uses AttachImage rather than the AttachImageForProcess that scan and map use.
    const int status = platform::AttachImage(image, &letters, &cause);
    if (status != 0) {
        std::u16string why = StatusMessage(status);
        // The cause is appended here after a colon, instead of being passed to StatusMessage.
        if (!cause.empty())
            why += u": " + cause;
        std::fprintf(err, "velk: %s cannot be attached: %s\n", TerminalText(platform::ToUtf16(image)).c_str(),
                     TerminalText(why).c_str());
        return kExitFailed;
    }
    for (char16_t letter : letters) {
        const platform::DriveFacts facts = FactsOf(letter);
        std::string line = TerminalText(platform::ToUtf16(image));
        // Each letter is printed with its partition when that is nonzero, and with the volume
        // table's cause when there is one.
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
    const int status = platform::DetachImage(image);
    if (status != 0) {
        std::fprintf(err, "velk: %s cannot be detached: %s\n", TerminalText(platform::ToUtf16(image)).c_str(), TerminalText(StatusMessage(status)).c_str());
        return kExitFailed;
    }
    return 0;
}

} // namespace

// Turns the arguments into one exit status. Library messages go to err for the whole call, and the
// LogToErr destructor resets the sink on every return and on unwinding.
int RunVelk(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    // The libraries never print: their warnings come here, for the user.
    struct LogToErr {
        explicit LogToErr(std::FILE* err)
        {
            platform::SetLogSink(
                [](platform::LogLevel level, const char16_t* text, void* context) {
                    // Info messages are dropped, and every other level is printed with the velk
                    // prefix.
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
        // A parse error prints the reason followed by the usage text, and exits with status 2.
        if (!ParseOptions(args, &options, &error)) {
            std::fprintf(err, "velk: %s\n%s", TerminalText(platform::ToUtf16(error)).c_str(), UsageText());
            return kExitUsage;
        }
        // Set on every run, off unless asked: RunVelk may run more than once in a process.
        platform::AllowDeviceBroker(options.udisks);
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
        // Reached only when the command holds none of the values handled above.
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(err, "velk: %s\n", e.what());
        return kExitFailed;
    }
}

} // namespace velk
