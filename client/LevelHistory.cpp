#include "LevelHistory.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Sqlite.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "platform/VolumeTable.h"

namespace client {
namespace {

// Another process may hold the write lock for the length of its own append;
// a whole scan never sits inside a transaction.
constexpr int kBusyTimeoutMs = 10000;
// The log's length, in pages, at which a commit copies it into the database
// and empties it: every process that opens the history reads the whole log
// once, so it stays short.
constexpr int kLogPages = 64;
// How long a commit waits for another process's reader before it leaves the
// log for a later one to empty.
constexpr int kCheckpointWaitMs = 100;

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS scans(
  id INTEGER PRIMARY KEY,
  volume TEXT NOT NULL,
  letter TEXT NOT NULL,
  file_system TEXT NOT NULL,
  label TEXT NOT NULL,
  description TEXT NOT NULL,
  ended INTEGER NOT NULL,
  velk_level REAL NOT NULL,
  factor_files REAL NOT NULL,
  factor_used_runs REAL NOT NULL,
  factor_free_runs REAL NOT NULL,
  files_scanned INTEGER NOT NULL,
  clusters_in_use INTEGER NOT NULL,
  total_clusters INTEGER NOT NULL,
  cluster_size INTEGER NOT NULL,
  highest_cluster_percent INTEGER NOT NULL,
  scan_duration_seconds INTEGER NOT NULL,
  interrupted INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS scans_by_volume ON scans(volume, ended);
)";

// Valid once LoadSqlite has succeeded: LevelHistory::Open makes sure first, and
// nothing else runs without an open connection.
const SqliteApi& Sql()
{
    std::string unused;
    return *LoadSqlite(&unused);
}

// Each process opens the history, appends and closes, so its log is rebuilt
// from the file by every opener and SQLite's own automatic checkpoint, which
// only copies the log and leaves it to be reused by the same connection,
// never lets it shrink: it would grow by every scan ever made. Emptying it
// outright keeps it to kLogPages.
int EmptyLongLog(void*, sqlite3* db, const char* name, int pages)
{
    if (pages >= kLogPages) {
        Sql().busy_timeout(db, kCheckpointWaitMs);
        Sql().wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        Sql().busy_timeout(db, kBusyTimeoutMs);
    }
    return SQLITE_OK;
}

bool Damaged(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_rc = Sql().prepare_v2(db, sql, -1, &m_statement, nullptr); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { Sql().finalize(m_statement); }
    int Status() const noexcept { return m_rc; }
    sqlite3_stmt* Get() const noexcept { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_rc = SQLITE_OK;
};

std::string Column(sqlite3_stmt* s, int i)
{
    const unsigned char* text = Sql().column_text(s, i);
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::string Message(sqlite3* db, const std::string& what)
{
    return what + ": " + (db ? Sql().errmsg(db) : "out of memory");
}

// "ok", or the first problem PRAGMA quick_check finds: it reads every page,
// so only the command that reads the whole history anyway runs it.
std::string QuickCheck(sqlite3* db)
{
    Statement s(db, "PRAGMA quick_check(1)");
    if (s.Status() != SQLITE_OK || Sql().step(s.Get()) != SQLITE_ROW)
        return Sql().errmsg(db);
    return Column(s.Get(), 0);
}

} // namespace

std::string DefaultHistoryPath()
{
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::filesystem::path(home) / ".local" / "state";
    else
        return {};
    return (base / "VelkLevel2" / "history.sqlite").string();
}

std::string VolumeIdentity(char16_t letter)
{
    for (const platform::VolumeEntry& e : platform::GetVolumeTable()) {
        if (e.letter != letter)
            continue;
        if (e.key.rfind("process:", 0) == 0)
            return "image:" + e.key.substr(8);
        if (!e.key.empty())
            return e.key;
    }
    return "letter:" + platform::ToUtf8(std::u16string(1, letter));
}

HistoryRecord MakeHistoryRecord(char16_t letter, const std::u16string& description, const ScanFigures& f)
{
    platform::DriveFacts facts;
    if (!platform::GetDriveFacts(letter, &facts))
        facts = platform::DriveFacts{};
    HistoryRecord h;
    h.volume = VolumeIdentity(letter);
    h.label = platform::ToUtf8(facts.label);
    h.letter = platform::ToUtf8(std::u16string(1, letter));
    h.fileSystem = platform::ToUtf8(facts.fileSystemName);
    h.description = platform::ToUtf8(description);
    h.ended = f.scanEndTime;
    h.velkLevel = f.velkLevel;
    h.files = f.files;
    h.usedRuns = f.usedRuns;
    h.freeRuns = f.freeRuns;
    h.filesScanned = f.filesScanned;
    h.clustersInUse = f.clustersInUse;
    h.totalClusters = f.totalClusters;
    h.clusterSize = f.clusterSize;
    h.highestClusterPercent = f.highestClusterPercent;
    h.scanDurationSeconds = f.scanDurationSeconds;
    h.interrupted = f.interrupted;
    return h;
}

bool AppendToLevelHistory(const std::vector<HistoryRecord>& records, std::vector<std::string>* notices,
                          std::string* error)
{
    if (records.empty())
        return true;
    const std::string path = DefaultHistoryPath();
    if (path.empty()) {
        *error = "the level history has no place: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    LevelHistory history;
    std::string notice;
    const bool opened = history.Open(path, &notice, error, LevelHistory::Check::AsUsed);
    if (!notice.empty())
        notices->push_back(notice);
    if (!opened) {
        *error = "the level history cannot be opened: " + *error;
        return false;
    }
    for (const HistoryRecord& record : records) {
        const bool added = history.Append(record, &notice, error);
        if (!notice.empty())
            notices->push_back(notice);
        if (!added) {
            *error = "the level history cannot take the scan: " + *error;
            return false;
        }
    }
    return true;
}

LevelHistory::~LevelHistory() { Close(); }

void LevelHistory::Close()
{
    if (m_db)
        Sql().close_v2(m_db);
    m_db = nullptr;
}

bool LevelHistory::Prepare(bool created, Check check, std::string* error)
{
    Sql().busy_timeout(m_db, kBusyTimeoutMs);
    // The last connection leaves the log to the next one rather than copying
    // it into the database and syncing both on every close: with
    // synchronous=NORMAL a scan's append then syncs nothing, and the log is
    // copied back (and synced) when it has grown to kLogPages.
    Sql().db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    Sql().wal_hook(m_db, EmptyLongLog, nullptr);
    // WAL is kept in the file itself: set once, when the file is made. A file
    // that is not a database fails at the first statement that reads it, and
    // is set aside as a damaged one.
    std::string setup = "PRAGMA synchronous=NORMAL";
    if (created)
        setup = "PRAGMA journal_mode=WAL; " + setup;
    // Two processes that make the file at once both ask for WAL, which takes
    // the file to itself; SQLite fails one at once rather than let both wait
    // on the other, so that one asks again until the other is done.
    int rc = Sql().exec(m_db, setup.c_str(), nullptr, nullptr, nullptr);
    for (int waited = 0; (rc & 0xff) == SQLITE_BUSY && waited < kBusyTimeoutMs; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rc = Sql().exec(m_db, setup.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        m_failure = Sql().extended_errcode(m_db);
        *error = Message(m_db, m_path);
        return false;
    }
    if (check == Check::Whole) {
        if (const std::string result = QuickCheck(m_db); result != "ok") {
            m_failure = Damaged(Sql().extended_errcode(m_db)) ? Sql().extended_errcode(m_db) : SQLITE_CORRUPT;
            *error = m_path + ": " + result;
            return false;
        }
    }
    if (Sql().exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        Sql().exec(m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        Sql().exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        m_failure = Sql().extended_errcode(m_db);
        *error = Message(m_db, m_path);
        Sql().exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

bool LevelHistory::SetAside(const std::string& cause, std::string* notice, std::string* error)
{
    Close();
    const std::string aside = m_path + ".damaged-" + std::to_string(platform::Now());
    std::error_code failure;
    std::filesystem::rename(m_path, aside, failure);
    // Another process may have set it aside first: then the new file is fine.
    if (failure && failure != std::errc::no_such_file_or_directory) {
        *error = "the level history " + m_path + " is damaged (" + cause + ") and cannot be moved aside: " +
                 failure.message();
        return false;
    }
    // Its journal belongs to the old file: left beside the new one it would be replayed into it.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::rename(m_path + suffix, aside + suffix, failure);
    }
    *notice = "the level history " + m_path + " was damaged (" + cause + "); it was moved to " + aside +
              " and a new one started";
    return true;
}

bool LevelHistory::Open(const std::string& path, std::string* notice, std::string* error, Check check)
{
    Close();
    m_path = path;
    m_check = check;
    notice->clear();
    if (!LoadSqlite(error))
        return false;
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
    if (failure) {
        *error = "the folder of the level history " + path + " cannot be made: " + failure.message();
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_failure = 0;
        struct stat st {};
        const bool created = ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
        const int rc = Sql().open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK && Prepare(created, check, error))
            return true;
        if (rc != SQLITE_OK) {
            m_failure = m_db ? Sql().extended_errcode(m_db) : rc;
            *error = Message(m_db, path);
        }
        if (!Damaged(m_failure) || attempt > 0) {
            Close();
            return false;
        }
        if (!SetAside(Sql().errstr(m_failure), notice, error))
            return false;
    }
    return false;
}

bool LevelHistory::Append(const HistoryRecord& h, std::string* notice, std::string* error)
{
    notice->clear();
    if (!m_db) {
        *error = "the level history is not open";
        return false;
    }
    if (Insert(h, error))
        return true;
    if (!Damaged(m_failure))
        return false;
    std::string setAside;
    if (!SetAside(Sql().errstr(m_failure), &setAside, error) || !Open(m_path, notice, error, m_check))
        return false;
    *notice = setAside;
    return Insert(h, error);
}

bool LevelHistory::Insert(const HistoryRecord& h, std::string* error)
{
    m_failure = 0;
    Statement s(m_db, "INSERT INTO scans(volume, letter, file_system, label, description, ended, velk_level, "
                      "factor_files, factor_used_runs, factor_free_runs, files_scanned, clusters_in_use, "
                      "total_clusters, cluster_size, highest_cluster_percent, scan_duration_seconds, interrupted) "
                      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (s.Status() != SQLITE_OK) {
        m_failure = Sql().extended_errcode(m_db);
        *error = Message(m_db, m_path);
        return false;
    }
    int i = 0;
    for (const std::string* text : {&h.volume, &h.letter, &h.fileSystem, &h.label, &h.description})
        Sql().bind_text(s.Get(), ++i, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    Sql().bind_int64(s.Get(), ++i, h.ended);
    for (double value : {h.velkLevel, h.files, h.usedRuns, h.freeRuns})
        Sql().bind_double(s.Get(), ++i, value);
    for (int64_t value : {h.filesScanned, h.clustersInUse, h.totalClusters, h.clusterSize, h.highestClusterPercent,
                          h.scanDurationSeconds, int64_t{h.interrupted ? 1 : 0}})
        Sql().bind_int64(s.Get(), ++i, value);
    if (Sql().step(s.Get()) != SQLITE_DONE) {
        m_failure = Sql().extended_errcode(m_db);
        *error = Message(m_db, m_path);
        return false;
    }
    return true;
}

bool LevelHistory::Read(std::vector<HistoryRecord>* records, std::string* error)
{
    Statement s(m_db, "SELECT volume, letter, file_system, label, description, ended, velk_level, factor_files, "
                      "factor_used_runs, factor_free_runs, files_scanned, clusters_in_use, total_clusters, "
                      "cluster_size, highest_cluster_percent, scan_duration_seconds, interrupted "
                      "FROM scans ORDER BY ended, id");
    if (s.Status() != SQLITE_OK) {
        *error = Message(m_db, m_path);
        return false;
    }
    records->clear();
    int rc;
    while ((rc = Sql().step(s.Get())) == SQLITE_ROW) {
        HistoryRecord h;
        h.volume = Column(s.Get(), 0);
        h.letter = Column(s.Get(), 1);
        h.fileSystem = Column(s.Get(), 2);
        h.label = Column(s.Get(), 3);
        h.description = Column(s.Get(), 4);
        h.ended = Sql().column_int64(s.Get(), 5);
        h.velkLevel = Sql().column_double(s.Get(), 6);
        h.files = Sql().column_double(s.Get(), 7);
        h.usedRuns = Sql().column_double(s.Get(), 8);
        h.freeRuns = Sql().column_double(s.Get(), 9);
        h.filesScanned = Sql().column_int64(s.Get(), 10);
        h.clustersInUse = Sql().column_int64(s.Get(), 11);
        h.totalClusters = Sql().column_int64(s.Get(), 12);
        h.clusterSize = Sql().column_int64(s.Get(), 13);
        h.highestClusterPercent = Sql().column_int64(s.Get(), 14);
        h.scanDurationSeconds = Sql().column_int64(s.Get(), 15);
        h.interrupted = Sql().column_int64(s.Get(), 16) != 0;
        records->push_back(std::move(h));
    }
    if (rc != SQLITE_DONE) {
        *error = Message(m_db, m_path);
        return false;
    }
    return true;
}

} // namespace client
