#pragma once
// The level history: every scan of a volume, appended to an SQLite database
// shared by every process of the user (WAL, busy timeout), keyed by what the
// volume is (its file-system UUID, its image file), never by its letter.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Scan.h"

struct sqlite3;

namespace client {

struct HistoryRecord {
    std::string volume;     // the stable identity: "uuid:...", "image:/srv/disk.img", ...
    std::string letter;     // the letter the volume had at that scan
    std::string fileSystem;
    std::string label;
    std::string description;
    int64_t ended = 0;      // seconds since the epoch
    double velkLevel = 0.0;
    double files = 0.0, usedRuns = 0.0, freeRuns = 0.0;
    int64_t filesScanned = 0;
    int64_t clustersInUse = 0;
    int64_t totalClusters = 0;
    int64_t clusterSize = 0;
    int64_t highestClusterPercent = 0;
    int64_t scanDurationSeconds = 0;
    bool interrupted = false;
};

// $XDG_STATE_HOME/VelkLevel2/history.sqlite, or ~/.local/state/VelkLevel2/...;
// empty when neither is known.
std::string DefaultHistoryPath();

// What a letter's volume is, for the history: the volume table's key, with an
// image attached for this process the same volume as one attached for good.
std::string VolumeIdentity(char16_t letter);

// The record of one scan of the volume that has drive `letter` now: its
// identity, file system and label as the volume table knows them.
HistoryRecord MakeHistoryRecord(char16_t letter, const std::u16string& description, const ScanFigures& figures);

class LevelHistory {
public:
    LevelHistory() = default;
    LevelHistory(const LevelHistory&) = delete;
    LevelHistory& operator=(const LevelHistory&) = delete;
    ~LevelHistory();

    enum class Check {
        AsUsed, // damage is found by the statements that meet it (an append)
        Whole,  // every page is checked at Open (before reading the whole history)
    };
    // Opens or makes the database (and its folder). A file that is not a
    // database, or a damaged one, is renamed aside and a new one started;
    // *notice then says so. False with *error when nothing could be opened.
    bool Open(const std::string& path, std::string* notice, std::string* error, Check check = Check::AsUsed);
    // A database found damaged here is set aside like one found so at Open,
    // and the record goes into the new one.
    bool Append(const HistoryRecord& record, std::string* notice, std::string* error);
    // Every finished scan, oldest first, grouped by nothing: the caller groups.
    bool Read(std::vector<HistoryRecord>* records, std::string* error);

private:
    bool Prepare(bool created, Check check, std::string* error);
    bool Insert(const HistoryRecord& record, std::string* error);
    bool SetAside(const std::string& cause, std::string* notice, std::string* error);
    void Close();

    std::string m_path;
    sqlite3* m_db = nullptr;
    int m_failure = 0; // the last failure's extended SQLite code
    Check m_check = Check::AsUsed;
};

// Opens the history at its default place, appends `records` and closes it:
// the front ends' one call after a scan. Notices (a damaged history set
// aside) go to *notices; false with *error when a record could not be kept.
bool AppendToLevelHistory(const std::vector<HistoryRecord>& records, std::vector<std::string>* notices,
                          std::string* error);

} // namespace client
