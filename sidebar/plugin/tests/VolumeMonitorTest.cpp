// The choice of the next volume, the worker and its progress answers, the
// caption refresh and the shutdown, on a fake clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "CalendarTime.h"
#include "client/LevelHistory.h"
#include "Fakes.h"
#include "StatusTexts.h"
#include "platform/Utf.h"

namespace gds {
namespace {

using namespace gds::test;
using namespace std::chrono_literals;

// 2026-06-15 12:00:00 UTC, far from any change of daylight saving.
constexpr int64_t kJune = 1781524800;
// Times here are in seconds, so one hour is 3600 and every interval below is a count of seconds.
constexpr int64_t kHour = 3600;
// A month is 720 hours, 30 days or 2,592,000 seconds; RunTick below takes its interval in hours,
// so its 720 is this same month.
constexpr int64_t kMonth = 720 * kHour;

// Polls up to 5000 times with 2 ms sleeps, about ten seconds, then checks once more so a condition
// that turned true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& done)
{
    // Stops early as soon as the condition holds, so a fast worker costs no waiting.
    for (int i = 0; i < 5000 && !done(); ++i)
        std::this_thread::sleep_for(2ms);
    return done();
}

// Members are destroyed in reverse order, so the monitor goes before the engine, volumes and clock
// it was bound to.
struct Rig {
    // The clock is built first, so every calendar time the monitor reads during Start and the
    // first rebuild is the fake one.
    explicit Rig(std::vector<std::u16string> letters, int64_t now = kJune) : clock(now), volumes(std::move(letters))
    {
        // BindFakes gets the counter and thread id so tests can see how often and on which thread
        // the components are released.
        monitor.Start([this] { return BindFakes(&volumes, &engine, &unbound, &unboundOn); });
        // A null history means the list is built from the fake volumes alone, with no earlier
        // levels restored.
        monitor.RebuildVolumeList(nullptr);
        // Clears the flag the rebuild set, so a later TakeDirty reports only what scheduling or
        // refreshing changed.
        monitor.TakeDirty();
    }
    // Runs one scheduling step and waits for the worker it may start.
    void Schedule(int64_t interval)
    {
        // May start a worker for one volume, or nothing when no entry is due.
        monitor.ScheduleAcquisition(interval);
        // The worker runs on its own thread; the test fails if it is still running after WaitFor's
        // ten seconds.
        ASSERT_TRUE(WaitFor([&] { return !monitor.WorkerRunning(); }));
    }
    void Set(std::size_t i, VolumeState state, int64_t time, double level = 5.0)
    {
        // Seeds an entry directly in the monitor's list; a level of 5.0 is the default so acquired
        // entries carry a plausible value.
        monitor.EditListForTesting([&](std::vector<VolumeStatus>& list) {
            list[i].state = state;
            list[i].time = time;
            list[i].level = level;
        });
    }
    // Snapshot returns the list by value, and at() fails the test with an exception instead of
    // reading past its end.
    VolumeStatus At(std::size_t i) { return monitor.Snapshot().at(i); }

    FakeClock clock;
    FakeVolumes volumes;
    FakeEngine engine;
    std::atomic<int> unbound{0};
    std::thread::id unboundOn;
    VolumeMonitor monitor;
};

TEST(ScheduleAcquisition, ChoosesTheCandidate)
{
    // Taken under the same fake time the rig uses, so expected times follow whatever zone the test
    // runs in rather than assuming UTC.
    const int64_t now = [] {
        FakeClock clock(kJune);
        return CurrentCalendarTime();
    }();
    struct Entry {
        VolumeState state;
        int64_t age; // now - time; -1: time 0
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        int64_t interval;
        // For example 1 means only the second volume, D, must have been opened.
        int started; // index opened, -1 none
    } cases[] = {
        {"two never acquired: the second starts", {{VolumeState::None, -1}, {VolumeState::None, -1}}, kMonth, 1},
        {"the first waits for the second", {{VolumeState::None, -1}, {VolumeState::Acquired, 10}}, kMonth, 0},
        {"all within the interval", {{VolumeState::Acquired, 10}, {VolumeState::Acquired, kMonth}}, kMonth, -1},
        {"the oldest beyond the interval",
         {{VolumeState::Acquired, kHour}, {VolumeState::Acquired, kMonth + 1}, {VolumeState::Acquired, 5}},
         kMonth, 1},
        {"a failed later entry starts at once", {{VolumeState::Acquired, kHour}, {VolumeState::Failed, 10}}, kMonth, 1},
        {"the last without a level wins",
         {{VolumeState::None, -1}, {VolumeState::None, -1}, {VolumeState::Acquired, kMonth * 2},
          {VolumeState::Failed, 5}, {VolumeState::Acquired, kMonth * 3}},
         kMonth, 3},
        {"a failed only volume waits for the interval", {{VolumeState::Failed, 10}}, kMonth, -1},
        {"a failed only volume after the interval", {{VolumeState::Failed, kMonth + 1}}, kMonth, 0},
        {"an entry being acquired is left alone", {{VolumeState::Acquired, 10}, {VolumeState::Acquiring, -1}}, kMonth,
         -1},
        {"exactly one interval is not enough", {{VolumeState::Acquired, kHour}}, kHour, -1},
        {"one second more is", {{VolumeState::Acquired, kHour + 1}}, kHour, 0},
        {"no volumes", {}, kHour, -1},
    };
    // Each case gets a fresh rig, so opened volumes and dirty flags never carry over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::u16string> letters;
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            letters.push_back(std::u16string(1, u'C' + static_cast<char16_t>(i)));
        Rig rig(letters);
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            rig.Set(i, c.entries[i].state, c.entries[i].age < 0 ? 0 : now - c.entries[i].age);
        rig.Schedule(c.interval);
        // When nothing is due, nothing may be opened and the list must not be marked changed.
        if (c.started < 0) {
            EXPECT_TRUE(rig.volumes.opened.empty());
            EXPECT_FALSE(rig.monitor.TakeDirty());
            continue;
        }
        // Exactly one open, of the expected index; a second open would mean a second worker
        // started.
        ASSERT_EQ(rig.volumes.opened, std::vector<unsigned>{static_cast<unsigned>(c.started)});
        const VolumeStatus entry = rig.At(c.started);
        EXPECT_EQ(entry.state, VolumeState::Acquired);
        // The worker stamps the entry with the current fake time, which here is exactly now since
        // the clock never advanced.
        EXPECT_EQ(entry.time, now);
        EXPECT_TRUE(rig.monitor.TakeDirty());
        EXPECT_EQ(rig.engine.cacheSet, 0);
        EXPECT_TRUE(rig.engine.diagnostics);
        EXPECT_TRUE(rig.engine.noSummary);
    }
}

// With two never-acquired volumes the later one, D, is taken first and C at the next tick; the
// third call finds both within the month.
TEST(ScheduleAcquisition, TwoNewVolumesOneAfterTheOther)
{
    Rig rig({u"C", u"D"});
    rig.Schedule(kMonth);
    rig.clock.Advance(5);
    rig.Schedule(kMonth);
    rig.clock.Advance(5);
    rig.Schedule(kMonth); // both acquired: nothing more
    EXPECT_EQ(rig.volumes.opened, (std::vector<unsigned>{1, 0}));
    EXPECT_EQ(rig.At(0).state, VolumeState::Acquired);
    EXPECT_EQ(rig.At(1).state, VolumeState::Acquired);
}

// A binding slower than the host waits goes on by itself: Start returns, the
// monitor is not bound and schedules nothing, and the binding is taken when
// it ends.
TEST(Binding, ASlowBindingIsTakenWhenItEnds)
{
    FakeClock clock(kJune);
    FakeVolumes volumes({u"C"});
    FakeEngine engine;
    std::atomic<int> unbound{0};
    std::thread::id unboundOn;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    VolumeMonitor monitor;
    const auto started = std::chrono::steady_clock::now();
    // The binding blocks on the future, so it cannot finish within the 20 ms Start is given.
    monitor.Start(
        [&] {
            released.wait();
            return BindFakes(&volumes, &engine, &unbound, &unboundOn);
        },
        20ms);
    // Start must give up waiting and return, far sooner than the five-second bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(monitor.Binding());
    EXPECT_FALSE(monitor.IsBound());
    // Nothing can be taken while the binding still runs.
    EXPECT_FALSE(monitor.TakeBinding());
    // Even an interval of 0, which would make every entry due, starts no worker without a binding.
    monitor.ScheduleAcquisition(0);
    EXPECT_FALSE(monitor.WorkerRunning());

    // Lets the blocked binding finish on its own thread.
    release.set_value();
    bool taken = false;
    // WaitFor calls the lambda once more at the end, and TakeBinding may not answer true twice, so
    // the first true is latched in taken.
    ASSERT_TRUE(WaitFor([&] { return taken = taken || monitor.TakeBinding(); }));
    EXPECT_FALSE(monitor.Binding());
    EXPECT_TRUE(monitor.IsBound());
    // Once taken, the bound fake volumes give the list its one entry.
    monitor.RebuildVolumeList(nullptr);
    EXPECT_EQ(monitor.Snapshot().size(), 1u);
}

TEST(ScheduleAcquisition, UnboundStartsNothing)
{
    FakeClock clock(kJune);
    VolumeMonitor monitor;
    // An empty set of components leaves the monitor unbound, so the list stays empty and nothing
    // is scheduled.
    monitor.Start([] { return BoundComponents{}; });
    monitor.RebuildVolumeList(nullptr);
    monitor.ScheduleAcquisition(0);
    EXPECT_FALSE(monitor.IsBound());
    EXPECT_TRUE(monitor.Snapshot().empty());
    EXPECT_FALSE(monitor.WorkerRunning());
}

TEST(Worker, StoresTheResults)
{
    Rig rig({u"C"});
    rig.Schedule(kMonth);
    const VolumeStatus entry = rig.At(0);
    EXPECT_EQ(entry.state, VolumeState::Acquired);
    EXPECT_DOUBLE_EQ(entry.level, 7.3);
    // The fake engine's level, 7.3, appears in the address the entry links to.
    EXPECT_EQ(platform::ToUtf8(entry.pageAddress), "http://x/analyze.cgi?l=7.3&src=gds");
    EXPECT_EQ(entry.highestUsedPercent, 45); // low 32 bits
}

TEST(Worker, FailedOpenRetriedWhileLaterEntry)
{
    Rig rig({u"C", u"D"});
    // The first entry is fresh, so only D is due.
    rig.Set(0, VolumeState::Acquired, CurrentCalendarTime());
    // Opening D fails with status 21.
    rig.volumes.openStatus[1] = 21;
    rig.Schedule(kMonth);
    VolumeStatus entry = rig.At(1);
    EXPECT_EQ(entry.state, VolumeState::Failed);
    // A failed entry keeps the open status in its level, which the state text prints.
    EXPECT_DOUBLE_EQ(entry.level, 21.0);
    EXPECT_EQ(platform::ToUtf8(FormatStateText(entry, u"")), "Error: 21");
    EXPECT_TRUE(rig.monitor.TakeDirty());
    rig.clock.Advance(5);
    rig.Schedule(kMonth); // the failed entry is tried again at the next tick
    // D was opened at both ticks; the failed entry was not held back by the interval.
    EXPECT_EQ(rig.volumes.opened, (std::vector<unsigned>{1, 1}));

    rig.volumes.openStatus[1] = static_cast<int>(0xC0000005u);
    rig.clock.Advance(5);
    rig.Schedule(kMonth);
    // The level keeps the status read as unsigned, while the state text prints it as a signed
    // 32-bit number.
    EXPECT_DOUBLE_EQ(rig.At(1).level, 3221225477.0);
    EXPECT_EQ(platform::ToUtf8(FormatStateText(rig.At(1), u"")), "Error: -1073741819");
}

TEST(Worker, ProgressWhileScanning)
{
    Rig rig({u"C"});
    // Time 0 makes the entry due at once; level 4.0 is what history must show while the scan runs.
    rig.Set(0, VolumeState::Acquired, 0, 4.0);
    // The fake engine stops at its gate until released, keeping the worker alive mid-scan.
    rig.engine.Hold();
    rig.monitor.ScheduleAcquisition(kMonth);
    ASSERT_TRUE(rig.engine.WaitAtGate());
    // The file pass has ended: no level is known while the bitmap pass runs.
    EXPECT_EQ(rig.At(0).state, VolumeState::None);
    EXPECT_DOUBLE_EQ(rig.At(0).level, -1.0);
    EXPECT_TRUE(rig.monitor.WorkerRunning());
    // A tick while the worker runs starts nothing.
    rig.clock.Advance(kMonth * 2);
    // With the clock two months on, the entry would look due, yet a running worker blocks a second
    // one; the scan count below stays 1.
    rig.monitor.ScheduleAcquisition(kMonth);
    // The saved history holds the level from before the scan.
    EXPECT_EQ(platform::ToUtf8(rig.monitor.HistoryRecords().at(0)).substr(0, 10), "C|4.000000");
    rig.engine.Release();
    ASSERT_TRUE(WaitFor([&] { return !rig.monitor.WorkerRunning(); }));
    EXPECT_EQ(rig.engine.scans.load(), 1);
    EXPECT_EQ(rig.At(0).state, VolumeState::Acquired);
    // After the scan the history holds the new level.
    EXPECT_EQ(platform::ToUtf8(rig.monitor.HistoryRecords().at(0)).substr(0, 10), "C|7.300000");
}

TEST(Shutdown, StopsARunningScan)
{
    auto rig = std::make_unique<Rig>(std::vector<std::u16string>{u"C"});
    // Two months old, so the entry is due at the next schedule.
    const int64_t before = CurrentCalendarTime() - 2 * kMonth;
    rig->Set(0, VolumeState::Acquired, before, 4.0);
    rig->engine.Hold();
    rig->monitor.ScheduleAcquisition(kMonth);
    ASSERT_TRUE(rig->engine.WaitAtGate());
    const auto started = std::chrono::steady_clock::now();
    // Shutdown must stop the held scan well within five seconds.
    rig->monitor.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(rig->engine.inScan.load());
    // The components were released exactly once, on the thread that called Shutdown.
    EXPECT_EQ(rig->unbound.load(), 1);
    EXPECT_EQ(rig->unboundOn, std::this_thread::get_id());
    // The monitor is spent: everything answers empty.
    EXPECT_TRUE(rig->monitor.Snapshot().empty());
    // Calls after Shutdown must return without starting anything.
    rig->monitor.ScheduleAcquisition(0);
    rig->monitor.RefreshCaptions();
}

TEST(Worker, ScanThatEndsInterruptedKeepsThePreviousLevel)
{
    // A walk the engine ends as interrupted has partial figures: the entry
    // keeps its level, and the new time, so it is not retried at every tick.
    Rig rig({u"C"});
    rig.Set(0, VolumeState::Acquired, 1000, 4.0);
    // A value the interrupted scan must leave untouched.
    rig.monitor.EditListForTesting([](std::vector<VolumeStatus>& list) { list[0].highestUsedPercent = 12; });
    rig.engine.interruptItself = true;
    rig.Schedule(kMonth);
    const VolumeStatus entry = rig.At(0);
    EXPECT_EQ(entry.state, VolumeState::Acquired);
    EXPECT_DOUBLE_EQ(entry.level, 4.0);
    EXPECT_EQ(entry.highestUsedPercent, 12);
    // The time moves to now even though the level does not.
    EXPECT_EQ(entry.time, CurrentCalendarTime());
    EXPECT_TRUE(rig.monitor.TakeDirty());
}

// A volume read only in part says so in the details, beside the level it
// measured or the earlier one it keeps; a whole scan clears the warning.
TEST(Worker, VolumeReadInPartIsSaidInTheDetails)
{
    Rig rig({u"C"});
    // The fake walk ends with status 30, a read error part way, yet still gives a level.
    rig.engine.walkStatus = 30;
    rig.Schedule(kMonth);
    VolumeStatus entry = rig.At(0);
    EXPECT_EQ(entry.state, VolumeState::Acquired);
    EXPECT_DOUBLE_EQ(entry.level, 7.3);
    EXPECT_NE(platform::ToUtf8(BuildDetailsText(entry)).find("Velk level: 7.3\r\nHighest ever used area: 45%\r\n"
                                                             "Warning: the volume could not be read everywhere "
                                                             "(error 30); the level may be wrong.\r\n"),
              std::string::npos)
        << platform::ToUtf8(BuildDetailsText(entry));

    // Old time and level make the entry due again and give the interrupted scan an earlier level
    // to keep.
    rig.Set(0, VolumeState::Acquired, 1000, 4.0);
    rig.engine.interruptItself = true;
    rig.Schedule(kMonth);
    entry = rig.At(0);
    EXPECT_DOUBLE_EQ(entry.level, 4.0);
    EXPECT_EQ(platform::ToUtf8(entry.warning),
              "Warning: the last scan could not read the volume to its end (error 30); the level shown is from an "
              "earlier scan.");

    // A whole scan with no read error must leave no warning.
    rig.Set(0, VolumeState::Acquired, 1000, 4.0);
    rig.engine.interruptItself = false;
    rig.engine.walkStatus = 0;
    rig.Schedule(kMonth);
    EXPECT_TRUE(rig.At(0).warning.empty());
}

TEST(Shutdown, WorkerThatDoesNotStopKeepsTheComponents)
{
    auto rig = std::make_unique<Rig>(std::vector<std::u16string>{u"C"});
    // The fake engine goes on scanning after it is asked to stop.
    rig->engine.ignoreStop = true;
    rig->engine.Hold();
    rig->monitor.ScheduleAcquisition(kMonth);
    ASSERT_TRUE(rig->engine.WaitAtGate());
    // Shutdown waits only 50 ms for the worker before returning.
    rig->monitor.Shutdown(50ms);
    // The worker still runs and still has its engine and volume access.
    EXPECT_TRUE(rig->engine.inScan.load());
    // Not released yet, since the worker still uses the components.
    EXPECT_EQ(rig->unbound.load(), 0);
    rig->engine.Release();
    // The release happens when the worker ends, on the worker's thread rather than the test's.
    ASSERT_TRUE(WaitFor([&] { return rig->unbound.load() == 1; }));
    EXPECT_NE(rig->unboundOn, std::this_thread::get_id());
    ASSERT_TRUE(WaitFor([&] { return !rig->engine.inScan.load(); }));
    // The worker thread is gone before the fakes are; give it time to return.
    std::this_thread::sleep_for(20ms);
}

TEST(Captions, RefreshedEvery120Ticks)
{
    Rig rig({u"C", u"D"});
    rig.Set(0, VolumeState::Acquired, CurrentCalendarTime());
    rig.Set(1, VolumeState::Acquired, CurrentCalendarTime());
    // RunTick advances this counter; after the 120th tick it is back at 1, so refreshes repeat
    // every 120 ticks.
    uint32_t counter = 1;
    int rebuilds = 0;
    // Ticks 1 to 119: no caption refresh and no rebuild callback.
    for (int tick = 1; tick < 120; ++tick)
        RunTick(rig.monitor, 720, counter, [&] { ++rebuilds; });
    EXPECT_EQ(rig.volumes.refreshed.load(), 0);
    EXPECT_EQ(rebuilds, 0);
    RunTick(rig.monitor, 720, counter, [&] { ++rebuilds; }); // the 120th
    // One refresh for each of the two volumes, and one rebuild.
    EXPECT_EQ(rig.volumes.refreshed.load(), 2);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(platform::ToUtf8(rig.At(0).caption), "C:\\R10.00GB; 50% free");
    EXPECT_EQ(counter, 1u);
    for (int tick = 0; tick < 120; ++tick)
        RunTick(rig.monitor, 720, counter, [&] { ++rebuilds; });
    EXPECT_EQ(rig.volumes.refreshed.load(), 4);
    // Both entries are fresh within 720 hours, so ticks refresh captions but open nothing.
    EXPECT_TRUE(rig.volumes.opened.empty());
}

TEST(Captions, BoundedByTheList)
{
    Rig rig({u"C"});
    // The fake now reports three volumes though the list holds one.
    rig.volumes.countOverride = 3; // a volume appeared since the list was built
    rig.monitor.RefreshCaptions();
    // Only the listed volume is refreshed and the list keeps its size.
    EXPECT_EQ(rig.volumes.refreshed.load(), 1);
    EXPECT_EQ(rig.monitor.Snapshot().size(), 1u);
    EXPECT_TRUE(rig.monitor.TakeDirty());
}

TEST(Tick, NoIntervalMeansEveryThreeMonths)
{
    Rig rig({u"C"});
    // One hour short of 2160 hours, the three months of 720 hours each.
    rig.Set(0, VolumeState::Acquired, CurrentCalendarTime() - 2159 * kHour);
    uint32_t counter = 1;
    RunTick(rig.monitor, 0, counter, nullptr);
    // A negative interval is treated like 0.
    RunTick(rig.monitor, -5, counter, nullptr);
    EXPECT_TRUE(rig.volumes.opened.empty());
    // Now 2160 hours and one second old, just past the default interval, so the next tick starts a
    // scan.
    rig.clock.Advance(kHour + 1);
    RunTick(rig.monitor, 0, counter, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !rig.monitor.WorkerRunning(); }));
    EXPECT_EQ(rig.volumes.opened.size(), 1u);
}

TEST(Monitor, HistoryRestoredByLetter)
{
    Rig rig({u"C", u"D"});
    // The record for X names a letter no fake volume has.
    const std::vector<std::u16string> records{u"D|7.300000|39426.562500|P|45", u"X|1.000000|0|Q|1"};
    rig.monitor.RebuildVolumeList(&records);
    EXPECT_TRUE(rig.monitor.TakeDirty());
    // C has no record, so it starts never acquired and links to the product site.
    EXPECT_EQ(rig.At(0).state, VolumeState::None);
    EXPECT_EQ(platform::ToUtf8(rig.At(0).pageAddress), platform::ToUtf8(ProductSiteUrl()));
    // D takes its state and highest used percentage from its record.
    EXPECT_EQ(rig.At(1).state, VolumeState::Acquired);
    EXPECT_EQ(rig.At(1).highestUsedPercent, 45);
    EXPECT_EQ(platform::ToUtf8(rig.At(1).details), "Volume 1\n");
    EXPECT_EQ(platform::ToUtf8(rig.monitor.TitleSuffix()), ": acquiring");
}

TEST(Monitor, CheckForUpdatesWithTheVersion)
{
    Rig rig({u"C"});
    rig.monitor.CheckForUpdates();
    EXPECT_EQ(rig.engine.updateChecks, std::vector<std::u16string>{u"3.13/gds"});
    // A monitor never started has nothing bound, so the call must do nothing.
    VolumeMonitor unbound;
    unbound.CheckForUpdates(); // nothing bound: nothing to do
}

TEST(CalendarTime, UtcReadAsLocal)
{
    // Every stored time is the UTC date and time read as local time.
    const char* zone = std::getenv("TZ");
    // Assertions run only under TZ=UTC or TZ=Europe/Berlin; any other zone checks nothing.
    const std::string tz = zone ? zone : "";
    struct Case {
        int64_t utc;
        int64_t utcZone;    // TZ=UTC
        // For example noon UTC in June read as Berlin local noon, UTC+2, is 10:00 UTC, two hours
        // less; in winter, UTC+1, it is one hour less.
        int64_t berlinZone; // TZ=Europe/Berlin
    } cases[] = {
        {kJune, kJune, kJune - 2 * kHour},
        {1767225600, 1767225600, 1767225600 - kHour}, // 2026-01-01, winter
        // 2026-03-29 02:30 does not exist in Berlin: mktime moves it on an hour.
        {1774751400, 1774751400, 1774751400 - kHour},
    };
    for (const Case& c : cases) {
        // Each case sets the fake clock to its UTC instant.
        FakeClock clock(c.utc);
        if (tz == "UTC") {
            EXPECT_EQ(CurrentCalendarTime(), c.utcZone);
        } else if (tz == "Europe/Berlin") {
            EXPECT_EQ(CurrentCalendarTime(), c.berlinZone);
        }
    }
}

} // namespace
} // namespace gds

namespace gds {
namespace {

using namespace gds::test;

// The level history of this test alone.
class TempState {
public:
    // Points XDG_STATE_HOME at a fresh folder, so the history this test writes is apart from any
    // other and removed afterwards.
    TempState()
    {
        char pattern[] = "/tmp/velk-gds-state-XXXXXX";
        // mkdtemp fills in the X's in place; if it fails the folder name is empty.
        m_dir = ::mkdtemp(pattern) != nullptr ? pattern : "";
        const char* old = std::getenv("XDG_STATE_HOME");
        // The previous value is kept so the destructor can put it back, or unset the variable if
        // there was none.
        m_old = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    }
    ~TempState()
    {
        if (m_old)
            ::setenv("XDG_STATE_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        // Removes the folder and any history written into it.
        std::filesystem::remove_all(m_dir);
    }
    // Opens and reads the history the monitor wrote; a failure fails the test with the error text.
    std::vector<client::HistoryRecord> Records() const
    {
        client::LevelHistory history;
        std::string notice, error;
        std::vector<client::HistoryRecord> records;
        EXPECT_TRUE(history.Open(client::DefaultHistoryPath(), &notice, &error)) << error;
        EXPECT_TRUE(history.Read(&records, &error)) << error;
        return records;
    }

private:
    std::string m_dir;
    std::optional<std::string> m_old;
};

TEST(LevelHistory, EachNewLevelIsKeptOnceAndAStoppedScanNever)
{
    TempState state;
    Rig rig({u"C", u"D"});
    // D, the later never-acquired volume, is scanned first and yields a level.
    rig.Schedule(kMonth); // D, the last new volume, first
    rig.clock.Advance(5);
    rig.engine.interruptItself = true;
    // C is next but its scan stops before its end, which must add no record.
    rig.Schedule(kMonth); // C, ended before its end: no level
    rig.clock.Advance(5);
    rig.engine.interruptItself = false;
    for (int tick = 0; tick < 3; ++tick) // within the interval: nothing new
        rig.Schedule(kMonth);
    // D and C opened once each; the three ticks within the month opened nothing.
    EXPECT_EQ(rig.volumes.opened, (std::vector<unsigned>{1, 0}));
    const std::vector<client::HistoryRecord> records = state.Records();
    // Only D's completed scan was recorded.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].letter, "D");
    EXPECT_DOUBLE_EQ(records[0].velkLevel, 7.3);
    EXPECT_FALSE(records[0].interrupted);

    // The interval over: D again, a second record.
    rig.clock.Advance(kMonth + 1);
    rig.Schedule(kMonth);
    EXPECT_EQ(state.Records().size(), 2u);
}

} // namespace
} // namespace gds
