/*
 * Connects the command line to the level history. AppendToHistory adds one record for each volume
 * that was scanned and has a letter, together with that volume's identity and label. RunHistory
 * reads the whole history, selects the volumes the requested letters name, prints them as text or
 * JSON, and can also draw a level plot. Both reach the history through OpenHistory, which sends
 * notices and errors to err with a "velk:" prefix.
 */
#include "HistoryCommand.h"

#include <algorithm>

#include "History.h"
#include "HistoryView.h"
#include "Pictures.h"
#include "Velk.h"
#include "platform/Utf.h"
#include "platform/VolumeTable.h"

namespace velk {
namespace {

void Tell(std::FILE* err, const std::string& text)
{
    std::fprintf(err, "velk: %s\n", TerminalText(platform::ToUtf16(text)).c_str());
}

bool OpenHistory(History& history, std::FILE* err, History::Check check)
{
    const std::string path = DefaultHistoryPath();
    // An empty path means no location could be derived from the environment.
    if (path.empty()) {
        Tell(err, "the level history has no place: neither XDG_STATE_HOME nor HOME is set");
        return false;
    }
    std::string notice, error;
    const bool opened = history.Open(path, &notice, &error, check);
    if (!notice.empty())
        Tell(err, notice);
    if (!opened)
        Tell(err, "the level history cannot be opened: " + error);
    return opened;
}

} // namespace

bool AppendToHistory(const std::vector<VolumeResult>& results, std::FILE* err)
{
    // Nothing to add: succeeds without opening the history at all.
    if (std::none_of(results.begin(), results.end(), [](const VolumeResult& r) { return r.scanned && r.letter; }))
        return true;
    History history;
    if (!OpenHistory(history, err, History::Check::AsUsed))
        return false;
    for (const VolumeResult& r : results) {
        if (!r.scanned || !r.letter)
            continue;
        platform::VolumeFacts facts;
        if (!platform::GetVolumeFacts(*r.letter, &facts))
            facts = platform::VolumeFacts{};
        std::string notice, error;
        const bool added = history.Append(MakeHistoryRecord(r, VolumeIdentity(*r.letter), facts.label), &notice, &error);
        if (!notice.empty())
            Tell(err, notice);
        if (!added) {
            Tell(err, "the level history cannot take the scan: " + error);
            // Stops at the first failed append; records added before it stay in the history.
            return false;
        }
    }
    return true;
}

int RunHistory(const Options& options, std::FILE* out, std::FILE* err)
{
    std::string error;
    Pictures pictures;
    // Loaded before anything is read or printed, so a plot that cannot be drawn fails before any
    // output.
    if (!options.plotFile.empty() && !pictures.Load(&error)) {
        Tell(err, "the plot " + options.plotFile + " cannot be written: " + error);
        return kExitFailed;
    }
    // The whole history is read: every page is checked first.
    History history;
    if (!OpenHistory(history, err, History::Check::Whole))
        return kExitFailed;
    std::vector<HistoryRecord> records;
    if (!history.Read(&records, &error)) {
        Tell(err, "the level history cannot be read: " + error);
        return kExitFailed;
    }
    // A letter names the volume that has it now, and any volume that had it
    // at its latest scan (an image no longer attached, a disk now elsewhere).
    std::vector<std::string> volumes;
    for (char letter : options.letters) {
        volumes.push_back(VolumeIdentity(static_cast<char16_t>(letter)));
        // For example letter E adds the volume holding E now, plus each grouped volume whose
        // latest scan was under E.
        for (const VolumeHistory& v : GroupHistory(records, {}))
            if (v.scans.back().letter == std::string(1, letter))
                volumes.push_back(v.volume);
    }
    const std::vector<VolumeHistory> grouped = GroupHistory(records, volumes);
    // The message goes to err, but an empty result is still printed below.
    if (!options.letters.empty() && grouped.empty()) {
        std::fprintf(err, "velk: the level history has no scan of %s\n",
                     options.letters.size() == 1 ? (std::string(1, options.letters[0]) + ":").c_str()
                                                 : "these volumes");
        // Still a document a script can read.
    }
    if (options.json)
        PrintJson(out, HistoryDocument(grouped));
    else
        PrintHistoryText(out, grouped);
    // The report is out before the plot is written, so a failing plot still leaves it printed even
    // though the exit code is a failure.
    std::fflush(out);
    if (!options.plotFile.empty() && !pictures.WriteLevelPlot(grouped, options.plotFile, &error)) {
        Tell(err, "the plot " + options.plotFile + " cannot be written: " + error);
        return kExitFailed;
    }
    return kExitDone;
}

} // namespace velk
