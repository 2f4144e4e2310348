/*
 * Connects the command line to the level history. AppendToHistory turns each scanned result that
 * carries a letter into a history record, hands the batch to the store, and tells every notice and
 * any error on err. RunHistory loads the picture library when a plot is asked for, opens the store
 * with every page checked, and reads all records. It then narrows them to the volumes the letters
 * name and prints them as a table or JSON, drawing the plot last. Each failure is reported through
 * Tell and ends in kExitFailed.
 */
#include "HistoryCommand.h"

#include <algorithm>

#include "LevelHistory.h"
#include "HistoryView.h"
#include "Pictures.h"
#include "Velk.h"
#include "platform/Utf.h"
#include "platform/VolumeTable.h"

namespace velk {
namespace {

// Each message becomes one line prefixed "velk: ", after a round trip through UTF-16 so
// TerminalText can make it fit for the terminal.
void Tell(std::FILE* err, const std::string& text)
{
    std::fprintf(err, "velk: %s\n", TerminalText(platform::ToUtf16(text)).c_str());
}

// An empty path means no environment variable gave the history a place, so Open is never tried. A
// false return tells the caller to stop with a failure.
bool OpenHistory(client::LevelHistory& history, std::FILE* err, client::LevelHistory::Check check)
{
    const std::string path = client::DefaultHistoryPath();
    if (path.empty()) {
        Tell(err, "the level history has no place: neither XDG_STATE_HOME nor HOME is set");
        return false;
    }
    std::string notice, error;
    const bool opened = history.Open(path, &notice, &error, check);
    // A notice is told whether or not the open succeeded, and before its error.
    if (!notice.empty())
        Tell(err, notice);
    if (!opened)
        Tell(err, "the level history cannot be opened: " + error);
    return opened;
}

} // namespace

// Results that were not scanned or have no letter are skipped. AppendToLevelHistory is still
// called with an empty batch, and its notices are all told before its error.
bool AppendToHistory(const std::vector<VolumeResult>& results, std::FILE* err)
{
    std::vector<client::HistoryRecord> records;
    for (const VolumeResult& r : results)
        if (r.scanned && r.letter)
            records.push_back(client::MakeHistoryRecord(*r.letter, r.description, r));
    std::vector<std::string> notices;
    std::string error;
    const bool kept = client::AppendToLevelHistory(records, &notices, &error);
    for (const std::string& notice : notices)
        Tell(err, notice);
    if (!kept)
        Tell(err, error);
    return kept;
}

int RunHistory(const Options& options, std::FILE* out, std::FILE* err)
{
    std::string error;
    Pictures pictures;
    // The picture library is loaded before anything is read or printed, so a plot that cannot be
    // drawn fails the command with nothing on out.
    if (!options.plotFile.empty() && !pictures.Load(&error)) {
        Tell(err, "the plot " + options.plotFile + " cannot be written: " + error);
        return kExitFailed;
    }
    // The whole history is read: every page is checked first.
    client::LevelHistory history;
    if (!OpenHistory(history, err, client::LevelHistory::Check::Whole))
        return kExitFailed;
    std::vector<HistoryRecord> records;
    if (!history.Read(&records, &error)) {
        Tell(err, "the level history cannot be read: " + error);
        return kExitFailed;
    }
    // A letter names the volume that has it now, and any volume that had it
    // at its latest scan (an image no longer attached, a disk now elsewhere).
    std::vector<std::string> volumes;
    // Each letter adds the identity of the volume that holds it now and the identity of every
    // grouped volume whose latest scan had it. If D is now volume X and history volume Y was last
    // scanned as D, both X and Y are kept. Duplicates do no harm, because GroupHistory only asks
    // whether an identity is in the list.
    for (char letter : options.letters) {
        volumes.push_back(client::VolumeIdentity(static_cast<char16_t>(letter)));
        for (const VolumeHistory& v : GroupHistory(records, {}))
            if (v.scans.back().letter == std::string(1, letter))
                volumes.push_back(v.volume);
    }
    const std::vector<VolumeHistory> grouped = GroupHistory(records, volumes);
    // The message names one letter with its colon, or says "these volumes" for several. The run
    // still prints an empty table or document and ends as done.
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
    // Out is flushed before the plot, so the table or JSON is complete even when the plot then
    // fails.
    std::fflush(out);
    if (!options.plotFile.empty() && !pictures.WriteLevelPlot(grouped, options.plotFile, &error)) {
        Tell(err, "the plot " + options.plotFile + " cannot be written: " + error);
        return kExitFailed;
    }
    return kExitDone;
}

} // namespace velk
