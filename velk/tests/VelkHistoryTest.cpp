// The level history: what the database keeps, what `velk history` shows, and
// what happens when two processes write at once or the file is damaged.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "LevelHistory.h"
#include "HistoryView.h"
#include "VelkRun.h"

namespace {

using Json = nlohmann::json;
using velktest::Scratch;

client::HistoryRecord Record(const std::string& volume, int64_t ended, double level, bool interrupted = false)
{
    client::HistoryRecord r;
    r.volume = volume;
    r.letter = "C";
    r.ended = ended;
    r.velkLevel = level;
    r.interrupted = interrupted;
    return r;
}

TEST(HistoryView, ChangeAndSparklineOfFinishedScans)
{
    const std::vector<client::HistoryRecord> records = {
        Record("uuid:a", 10, 2.1), Record("uuid:b", 11, 5.0), Record("uuid:a", 12, 9.9, true),
        Record("uuid:a", 13, 2.5), Record("uuid:a", 14, 1.94999)};
    const auto grouped = velk::GroupHistory(records, {});
    ASSERT_EQ(grouped.size(), 2u);
    const velk::VolumeHistory& a = grouped[0].volume == "uuid:a" ? grouped[0] : grouped[1];
    ASSERT_EQ(a.scans.size(), 3u) << "the interrupted scan is no measurement";
    ASSERT_TRUE(a.change);
    EXPECT_DOUBLE_EQ(*a.change, -0.6); // 1.9 - 2.5, as the levels are shown
    EXPECT_FALSE((grouped[0].volume == "uuid:b" ? grouped[0] : grouped[1]).change) << "one scan: no change";
    EXPECT_EQ(velk::GroupHistory(records, {"uuid:b"}).size(), 1u);

    const struct {
        std::vector<double> levels;
        std::size_t width;
        std::string line;
    } cases[] = {
        {{}, 8, ""},
        {{3.0}, 8, "\u2581"},
        {{0.0, 10.0, 5.0}, 8, "\u2581\u2588\u2585"},
        {{2.0, 2.1}, 8, "\u2581\u2582"},      // under a level apart: drawn to scale
        {{1, 2, 3, 4}, 2, "\u2581\u2588"},   // the last `width` only
    };
    for (const auto& c : cases)
        EXPECT_EQ(velk::Sparkline(c.levels, c.width), c.line) << c.levels.size() << " levels";
}

TEST(History, TwoProcessesAppendingAtOnceLoseNothing)
{
    Scratch dir;
    const std::string path = dir.Path("state/VelkLevel2/history.sqlite");
    constexpr int kEach = 150;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // As velk runs: a connection per scan.
            for (int i = 0; i < kEach; ++i) {
                client::LevelHistory history;
                std::string notice, error;
                if (!history.Open(path, &notice, &error) || !notice.empty() ||
                    !history.Append(Record("uuid:" + std::to_string(child), i, i / 10.0), &notice, &error))
                    ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every opener reads the whole log: it must not grow with every scan
    // ever made (300 appends would leave it at several MiB). While the other
    // process is busy the log may not be emptied; a scan on its own empties it.
    {
        client::LevelHistory alone;
        std::string notice, error;
        ASSERT_TRUE(alone.Open(path, &notice, &error) && alone.Append(Record("uuid:2", 0, 0.0), &notice, &error))
            << error;
    }
    std::error_code failure;
    EXPECT_LT(std::filesystem::file_size(path + "-wal", failure), 512u * 1024) << failure.message();
    client::LevelHistory history;
    std::string notice, error;
    ASSERT_TRUE(history.Open(path, &notice, &error)) << error;
    std::vector<client::HistoryRecord> records;
    ASSERT_TRUE(history.Read(&records, &error)) << error;
    const auto grouped = velk::GroupHistory(records, {"uuid:0", "uuid:1"});
    ASSERT_EQ(grouped.size(), 2u);
    for (const velk::VolumeHistory& v : grouped) {
        ASSERT_EQ(v.scans.size(), static_cast<std::size_t>(kEach)) << v.volume;
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(v.scans[static_cast<std::size_t>(i)].ended, i);
    }
}

class HistoryCli : public ::testing::Test {
protected:
    void Scan(const std::string& files)
    {
        m_dir.Write("demo.vscript", "VelkScript 1\nlabel\tDemo\nclusters\t4096\t100\t20\n" + files);
        const velktest::VelkRun run = m_dir.Velk("scan C");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.err, "");
    }
    void SetUp() override
    {
        m_dir.Write("table.txt", "C\tfixed\tVelkScript\tDemo\t1A2B3C4D\t409600\t327680\t" + m_dir.Path("demo.vscript") + "\n");
    }
    Scratch m_dir;
};

TEST_F(HistoryCli, ThreeScansShowInHistory)
{
    Scan("file\t/a\t0+20\n");                               // level 0.0
    Scan("file\t/a\t0+10 20+10\n");                         // 1.3
    Scan("file\t/a\t0+5 10+5 20+5 30+5\n");                 // files 3 x used 4 x free 3: 2.6
    velktest::VelkRun run = m_dir.Velk("history --json", false);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json document = Json::parse(run.out);
    ASSERT_EQ(document["volumes"].size(), 1u) << run.out;
    const Json& v = document["volumes"][0];
    EXPECT_EQ(v["volume"], "table:C");
    EXPECT_EQ(v["letter"], "C");
    EXPECT_EQ(v["label"], "Demo");
    EXPECT_EQ(v["velk_level"], 2.6);
    EXPECT_EQ(v["change"], 1.3);
    ASSERT_EQ(v["scans"].size(), 3u);
    const double levels[] = {0.0, 1.3, 2.6};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(v["scans"][i]["velk_level"], levels[i]) << v["scans"][i].dump();
    EXPECT_EQ(v["scans"][1]["factors"]["used_runs"], 2.0);

    run = m_dir.Velk("history c --plot '" + m_dir.Path("levels.png") + "'", false);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("C:      Demo [VelkScript]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    3    2.6    +1.3  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(velk::Sparkline({0.0, 1.3, 2.6}, 24) + "\n        table:C\n"), std::string::npos) << run.out;
    QImage plot(QString::fromStdString(m_dir.Path("levels.png")));
    EXPECT_FALSE(plot.isNull());

    run = m_dir.Velk("history D --json", false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Json::parse(run.out)["volumes"].size(), 0u);
    EXPECT_NE(run.err.find("the level history has no scan of D:"), std::string::npos) << run.err;
    // --no-history leaves it alone.
    ASSERT_EQ(m_dir.Velk("scan C --no-history").exitCode, 0);
    EXPECT_EQ(Json::parse(m_dir.Velk("history --json", false).out)["volumes"][0]["scans"].size(), 3u);
}

TEST_F(HistoryCli, ADamagedDatabaseIsSetAsideAndANewOneStarted)
{
    const std::string damaged = "this is no database, but a user's file that must survive\n";
    std::system(("mkdir -p '" + m_dir.Path("state/VelkLevel2") + "'").c_str());
    m_dir.Write("state/VelkLevel2/history.sqlite", damaged + std::string(8192, 'x'));
    m_dir.Write("demo.vscript", "VelkScript 1\nlabel\tDemo\nclusters\t4096\t100\t20\nfile\t/a\t0+10 20+10\n");
    const velktest::VelkRun run = m_dir.Velk("scan C");
    EXPECT_EQ(run.exitCode, 0) << "the scan itself succeeded: " << run.err;
    const std::string path = m_dir.Path("state/VelkLevel2/history.sqlite");
    const std::string said = "velk: the level history " + path + " was damaged (file is not a database); it was moved to ";
    ASSERT_EQ(run.err.rfind(said, 0), 0u) << run.err;
    const std::string aside = run.err.substr(said.size(), run.err.find(" and a new one started\n") - said.size());
    EXPECT_EQ(aside.rfind(path + ".damaged-", 0), 0u) << aside;
    EXPECT_EQ(velktest::ReadAll(aside).rfind(damaged, 0), 0u) << aside;
    const velktest::VelkRun history = m_dir.Velk("history --json", false);
    ASSERT_EQ(history.exitCode, 0) << history.err;
    EXPECT_EQ(Json::parse(history.out)["volumes"][0]["scans"].size(), 1u);
}

// Damage inside a real database, where the next append reads: the table's
// page and the index's page each. No check of the whole file runs before an
// append; the insert meets the damage, and the file is set aside as above.
TEST_F(HistoryCli, DamageThatTheAppendMeetsIsSetAsideAndTheScanKept)
{
    m_dir.Write("demo.vscript", "VelkScript 1\nlabel\tDemo\nclusters\t4096\t100\t20\nfile\t/a\t0+10 20+10\n");
    const std::string path = m_dir.Path("state/VelkLevel2/history.sqlite");
    for (const int page : {2, 3}) { // the scans table's root and its index's, in the order the schema makes them
        std::system(("rm -rf '" + m_dir.Path("state") + "'").c_str());
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(m_dir.Velk("scan C").exitCode, 0);
        // Into the database file itself, out of the log, then the page overwritten.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(page - 1) * 4096);
            const std::string garbage(4096, '\xa5');
            file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
            ASSERT_TRUE(file.good());
        }
        const velktest::VelkRun run = m_dir.Velk("scan C");
        EXPECT_EQ(run.exitCode, 0) << "page " << page << ": " << run.err;
        const std::string said = "velk: the level history " + path + " was damaged (database disk image is malformed); it was moved to ";
        EXPECT_EQ(run.err.rfind(said, 0), 0u) << "page " << page << ": " << run.err;
        const velktest::VelkRun history = m_dir.Velk("history --json", false);
        ASSERT_EQ(history.exitCode, 0) << history.err;
        EXPECT_EQ(history.err, "");
        EXPECT_EQ(Json::parse(history.out)["volumes"][0]["scans"].size(), 1u) << "page " << page;
    }
}

// Damage where no append reads is found by `history`, which reads it all.
TEST_F(HistoryCli, HistoryChecksEveryPageBeforeReading)
{
    m_dir.Write("demo.vscript", "VelkScript 1\nlabel\tDemo\nclusters\t4096\t100\t20\nfile\t/a\t0+10 20+10\n");
    ASSERT_EQ(m_dir.Velk("scan C").exitCode, 0);
    const std::string path = m_dir.Path("state/VelkLevel2/history.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A page no statement of velk reads: a table of its own, then damaged.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES(1); PRAGMA wal_checkpoint(TRUNCATE)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(3 * 4096); // page 4: the new table's
        const std::string garbage(4096, '\xa5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        ASSERT_TRUE(file.good());
    }
    const velktest::VelkRun history = m_dir.Velk("history --json", false);
    EXPECT_EQ(history.exitCode, 0) << history.err;
    EXPECT_EQ(history.err.rfind("velk: the level history " + path + " was damaged (", 0), 0u) << history.err;
    EXPECT_EQ(Json::parse(history.out)["volumes"].size(), 0u) << history.out;
}

// A history on a full disk: the run fails with SQLite's cause, the results are
// printed still, and what the history held survives for the next run. The
// disk is a small tmpfs of the test's own, so mounting it needs root.
TEST_F(HistoryCli, AFullDiskFailsTheRunAndLosesNoScan_NeedsRoot)
{
    const std::string state = m_dir.Path("state");
    ::mkdir(state.c_str(), 0700);
    if (std::system(("mountpoint -q '" + state + "' || mount -t tmpfs -o size=256k velk-full '" + state +
                     "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (root needed)";
    }
    struct Unmount {
        std::string dir;
        ~Unmount() { std::system(("umount '" + dir + "'").c_str()); }
    } unmount{state};
    ASSERT_EQ(std::system(("mountpoint -q '" + state + "'").c_str()), 0);
    m_dir.Write("demo.vscript", "VelkScript 1\nlabel\tDemo\nclusters\t4096\t100\t20\nfile\t/a\t0+10 20+10\n");
    const std::string fill = "dd if=/dev/zero of='" + state + "/filler' bs=4k 2>/dev/null";
    // A history that is there already, and one the full disk has no room to make.
    for (const bool existing : {true, false}) {
        std::system(("rm -rf '" + state + "'/*").c_str());
        if (existing) {
            ASSERT_EQ(m_dir.Velk("scan C").exitCode, 0);
        }
        std::system(fill.c_str());
        const velktest::VelkRun run = m_dir.Velk("scan C");
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.out.find("Velk level:"), std::string::npos) << "the results are printed still: " << run.out;
        const bool cause = run.err.find("database or disk is full") != std::string::npos ||
                           run.err.find("disk I/O error") != std::string::npos;
        EXPECT_TRUE(cause) << run.err;
        EXPECT_NE(run.err.find("velk: the level history cannot "), std::string::npos) << run.err;
        // --no-history is the way to scan without it.
        EXPECT_EQ(m_dir.Velk("scan C --no-history").exitCode, 0);

        std::filesystem::remove(state + "/filler");
        ASSERT_EQ(m_dir.Velk("scan C").exitCode, 0);
        const velktest::VelkRun history = m_dir.Velk("history --json", false);
        ASSERT_EQ(history.exitCode, 0) << history.err;
        EXPECT_EQ(history.err, "");
        EXPECT_EQ(Json::parse(history.out)["volumes"][0]["scans"].size(), existing ? 2u : 1u) << history.out;
    }
}

} // namespace
