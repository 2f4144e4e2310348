/*
 * Runs the scans behind the monitor. ScheduleAcquisition, on the host's thread, picks a volume,
 * saves its entry in beforeScan, marks it Acquiring and starts one worker thread that runs
 * State::Acquire. The scan driver calls FilesDone and Ended on that thread, and they write the
 * result into the list under lock B and set the dirty flag. The host picks changes up through
 * TakeDirty, Snapshot and HistoryRecords. The worker holds its own reference to the State, and
 * Shutdown moves the State out of the monitor, so the methods that then find no State return at
 * once.
 */
#include "VolumeMonitor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "CalendarTime.h"
#include "History.h"
#include "StatusTexts.h"
#include "client/LevelHistory.h"
#include "client/Scan.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Utf.h"

namespace gds {

// The driver is built on this object, so the scan's reports arrive here, on the worker thread.
struct VolumeMonitor::State final : client::ScanReports {
    // Recursive, as the platform's critical sections are.
    mutable std::recursive_mutex lockA;
    mutable std::recursive_mutex lockB;
    // Set to 1 by SetDirty and cleared by TakeDirty, so each batch of changes is reported once.
    int dirty = 0;                                 // lock A
    std::vector<VolumeStatus> list;                // lock B
    // Set just before a worker starts and reset when the scan ends. While it is set,
    // HistoryRecords saves the scanned volume as it was.
    std::optional<VolumeStatus> beforeScan;        // lock B: the scanned entry as it was
    // Cleared when a scan is scheduled and set by Ended, so Acquire can tell whether the engine
    // ended the scan.
    bool scanEnded = false;                        // lock B
    BoundComponents bound;                         // set at Start, read-only until the state ends
    client::ScanDriver driver{*this};              // its run event: stopped asks a scan to stop
    unsigned currentIndex = 0;                     // written only while no worker runs

    std::mutex doneMutex;
    std::condition_variable doneSignal;
    // Starts true, so WorkerRunning is false before the first worker starts.
    bool workerDone = true; // doneMutex

    client::Components* Components() const { return bound.components.get(); }
    // Null when nothing is bound or the binder gave no components. IsBound requires both this and
    // the engine.
    VolumeAccess* Volumes() const { return Components() ? Components()->Access() : nullptr; }
    IVelkLevelEngine* Engine() const { return Components() ? Components()->Engine() : nullptr; }

    void SetDirty()
    {
        std::lock_guard a(lockA);
        dirty = 1;
    }

    // At the end of the file pass the entry loses its level and goes to None. It returns 1 in
    // every case.
    int FilesDone() override
    {
        std::lock_guard b(lockB);
        if (currentIndex < list.size()) {
            list[currentIndex].level = -1.0;
            list[currentIndex].state = VolumeState::None;
        }
        return 1;
    }
    // The entry is updated under lock B, and SetDirty runs only after that lock is released.
    void Ended() override
    {
        {
            std::lock_guard b(lockB);
            scanEnded = true;
            if (currentIndex < list.size()) {
                VolumeStatus& entry = list[currentIndex];
                IVelkLevelEngine* engine = Engine();
                const int walkStatus = engine->GetWalkStatus();
                // An interrupted scan, whether stopped or broken off, puts back the entry's
                // figures from before the scan.
                if (engine->IsInterrupted() != 0) {
                    RestoreBeforeScan(entry);
                    // The walk broke off on what it could not read: the level
                    // shown is an earlier one, and the details say why.
                    if (walkStatus != 0 && driver.Running())
                        entry.warning = platform::Format(
                            u"Warning: the last scan could not read the volume to its end (error %d); the level "
                            u"shown is from an earlier scan.",
                            walkStatus);
                } else {
                    // A finished scan replaces any older warning. A walk error takes precedence
                    // over unread bitmap chunks.
                    entry.warning.clear();
                    if (walkStatus != 0)
                        entry.warning = platform::Format(
                            u"Warning: the volume could not be read everywhere (error %d); the level may be wrong.",
                            walkStatus);
                    else if (engine->GetBitmapChunksFromMap() > 0)
                        entry.warning =
                            u"Warning: the allocation bitmap could not be read everywhere; the level may be wrong.";
                    entry.pageAddress = engine->GetAnalysisUrl() + u"&src=gds";
                    entry.level = engine->GetVelkLevel();
                    entry.state = VolumeState::Acquired;
                    // The two casts keep the low 32 bits: the fake engine's (1 << 32) + 45 becomes
                    // 45.
                    entry.highestUsedPercent =
                        static_cast<int32_t>(static_cast<uint32_t>(engine->GetHighestClusterPercent()));
                }
            }
            // Reset here so the check at the end of Acquire does not restore the entry a second
            // time.
            beforeScan.reset();
        }
        SetDirty();
    }

    // An interrupted scan's figures are partial: the entry keeps what it knew.
    // Its start time stays only when the scan ended on its own, so that a
    // volume its plug-in cannot walk is not retried at every tick; a scan
    // stopped by Shutdown leaves the time as it was, so the volume is due again
    // at the next start.
    void RestoreBeforeScan(VolumeStatus& entry)
    {
        if (!beforeScan)
            return;
        // entry.time is the start time that ScheduleAcquisition wrote.
        const int64_t attempted = entry.time;
        entry.state = beforeScan->state;
        entry.level = beforeScan->level;
        entry.pageAddress = beforeScan->pageAddress;
        entry.highestUsedPercent = beforeScan->highestUsedPercent;
        // Running still true means no Stop came: the scan ended on its own, so the attempt's time
        // stays.
        entry.time = driver.Running() ? attempted : beforeScan->time;
    }

    // A finished scan is a new level: it goes into the level history velk
    // keeps, once, by what the volume is. A stopped one measured nothing.
    void KeepInHistory()
    {
        // Reached only after a volume was opened and driven. A stopped scan adds no record.
        IVelkLevelEngine& engine = *Engine();
        if (engine.IsInterrupted() != 0)
            return;
        // The caption's first character is the drive letter used for the record, so an empty
        // caption gives no record.
        const std::u16string caption = Components()->Caption(currentIndex);
        if (caption.empty())
            return;
        const client::ScanFigures figures = client::ReadFigures(engine);
        std::vector<std::string> notices;
        std::string error;
        // Exactly one record is appended. Its notices are logged as warnings, and a failure is
        // logged as an error without reaching the caller.
        const bool kept = client::AppendToLevelHistory(
            {client::MakeHistoryRecord(caption[0], Components()->Description(currentIndex), figures)}, &notices,
            &error);
        for (const std::string& notice : notices)
            platform::Log(platform::LogLevel::Warning, platform::ToUtf16(notice));
        if (!kept)
            platform::Log(platform::LogLevel::Error, platform::ToUtf16(error));
    }

    void Acquire()
    {
        // No cache, no problem report, no dump, no summary file.
        const client::OpenedVolume opened = Components()->OpenForScan(currentIndex, client::ReportChoice{});
        // Status 0 means the volume was opened. Otherwise the entry becomes Failed and its level
        // is the status read as unsigned: for example, -1 becomes 4294967295.0.
        if (opened.status == 0) {
            driver.Run(*Engine(), opened.volume);
            KeepInHistory();
        } else {
            std::lock_guard b(lockB);
            if (currentIndex < list.size()) {
                list[currentIndex].state = VolumeState::Failed;
                list[currentIndex].level = static_cast<double>(static_cast<uint32_t>(opened.status));
            }
            // Reset so the block below does not restore the Acquiring entry over the Failed one.
            beforeScan.reset();
        }
        {
            std::lock_guard b(lockB);
            // The engine ends every scan with OnScanEnd; should one not, the
            // entry must not stay half-acquired.
            if (!scanEnded && beforeScan && currentIndex < list.size())
                RestoreBeforeScan(list[currentIndex]);
            beforeScan.reset();
        }
        SetDirty();
    }
};

// The State sits behind a shared pointer so that a worker thread can hold it too.
VolumeMonitor::VolumeMonitor() : m_state(std::make_shared<State>()) {}

// Waits at most the default ten seconds for a running worker.
VolumeMonitor::~VolumeMonitor() { Shutdown(); }

// Does nothing while a binding is pending or components are already bound. Otherwise the binder
// runs through std::async; if it finishes within `patience`, it is taken here, and if not, the
// host calls TakeBinding later.
void VolumeMonitor::Start(const ComponentBinder& bind, std::chrono::milliseconds patience)
{
    if (!m_state || m_state->bound.components || m_binding.valid())
        return;
    m_binding = std::async(std::launch::async, bind);
    if (m_binding.wait_for(patience) == std::future_status::ready)
        TakeBinding();
}

bool VolumeMonitor::TakeBinding()
{
    // get() empties the future, so Binding() is false afterwards. An exception thrown by the
    // binder is rethrown here.
    if (!m_state || !m_binding.valid() || m_binding.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    m_state->bound = m_binding.get();
    return true;
}

bool VolumeMonitor::IsBound() const { return m_state && m_state->Volumes() && m_state->Engine(); }

bool VolumeMonitor::WorkerRunning() const
{
    // A thread that is joinable but done has finished and has not been joined yet.
    if (!m_state || !m_worker.joinable())
        return false;
    std::lock_guard done(m_state->doneMutex);
    return !m_state->workerDone;
}

void VolumeMonitor::ScheduleAcquisition(int64_t intervalSeconds)
{
    if (!m_state)
        return;
    State& s = *m_state;
    const int64_t now = CurrentCalendarTime();
    if (WorkerRunning())
        return;
    // A finished thread must be joined before m_worker is assigned again, because assigning to a
    // joinable std::thread terminates the program.
    if (m_worker.joinable())
        m_worker.join();
    if (!IsBound())
        return;

    // Candidate and oldest start from entry 0. With times 100, 50 and 200, all Acquired, entry 1
    // wins with 50. If entry 2 is None, its time is set to 0 for good, oldest becomes 0 and entry
    // 2 wins.
    std::size_t candidate = 0;
    int64_t oldest = 0;
    {
        std::lock_guard b(s.lockB);
        if (!s.list.empty()) {
            oldest = s.list[0].time;
            // After the first entry, the last one without a level wins and
            // starts at once.
            for (std::size_t i = 1; i < s.list.size(); ++i) {
                VolumeStatus& entry = s.list[i];
                if (entry.time < oldest) {
                    oldest = entry.time;
                    candidate = i;
                } else if (entry.state == VolumeState::None || entry.state == VolumeState::Failed) {
                    entry.time = 0;
                    oldest = 0;
                    candidate = i;
                }
            }
        }
    }

    // Lock B was released between the two blocks, and RebuildVolumeList may have shrunk the list
    // meanwhile, hence the size check.
    std::lock_guard b(s.lockB);
    if (s.list.empty() || candidate >= s.list.size())
        return;
    VolumeStatus& entry = s.list[candidate];
    // Both the oldest time and the candidate's time must be more than the interval old. For
    // example, with an interval of 86400, now at 100000 and a time of 10000, 90000 > 86400, so the
    // volume is scanned.
    if (!(now - oldest > intervalSeconds && entry.state != VolumeState::Acquiring && now - entry.time > intervalSeconds))
        return;
    // The copy is taken before the entry changes, so both Ended and a failed thread start can put
    // it back.
    s.beforeScan = entry;
    s.scanEnded = false;
    entry.state = VolumeState::Acquiring;
    entry.time = CurrentCalendarTime();
    // No cache; the worker asks for no report files when it opens the volume.
    s.Engine()->SetCache(0);
    // This is written only here, while no worker runs, so the worker reads it without a lock.
    s.currentIndex = static_cast<unsigned>(candidate);
    s.driver.Arm();
    {
        std::lock_guard done(s.doneMutex);
        // Set before the thread exists, so WorkerRunning is true from the moment it returns.
        s.workerDone = false;
    }
    try {
        // The lambda holds its own copy of the shared State, which keeps the State and the bound
        // libraries alive if Shutdown detaches the thread.
        m_worker = std::thread([state = m_state] {
            state->Acquire();
            std::lock_guard done(state->doneMutex);
            state->workerDone = true;
            state->doneSignal.notify_all();
        });
    } catch (...) {
        entry = *s.beforeScan;
        s.beforeScan.reset();
        std::lock_guard done(s.doneMutex);
        s.workerDone = true;
        return;
    }
    s.SetDirty();
}

void VolumeMonitor::RefreshCaptions()
{
    if (!m_state)
        return;
    State& s = *m_state;
    std::lock_guard b(s.lockB);
    if (client::Components* components = s.Components()) {
        const int count = components->VolumeCount();
        // Goes no further than either the list or the volume count, calling into the volume access
        // under lock B.
        for (std::size_t i = 0; i < s.list.size() && static_cast<int64_t>(i) < count; ++i) {
            components->RefreshFreeSpace(static_cast<unsigned>(i));
            s.list[i].caption = components->Caption(static_cast<unsigned>(i));
        }
    }
    s.SetDirty();
}

// Every entry is new, so states from earlier scans are kept only through the saved records, which
// are matched by caption.
void VolumeMonitor::RebuildVolumeList(const std::vector<std::u16string>* records)
{
    if (!m_state)
        return;
    State& s = *m_state;
    std::lock_guard b(s.lockB);
    s.list.clear();
    if (client::Components* components = s.Components()) {
        for (client::ListedVolume& listed : components->ListVolumes()) {
            VolumeStatus entry;
            entry.caption = std::move(listed.caption);
            entry.details = std::move(listed.details);
            if (records != nullptr)
                if (const std::u16string* record = FindHistoryRecord(*records, entry.caption))
                    ApplyHistoryRecord(*record, &entry);
            s.list.push_back(std::move(entry));
        }
    }
    s.SetDirty();
}

void VolumeMonitor::Shutdown(std::chrono::milliseconds wait)
{
    if (!m_state)
        return;
    // Moving the State out first means the destructor's later call, and every method that checks
    // for a State, does nothing.
    std::shared_ptr<State> state = std::move(m_state);
    state->driver.Stop();
    if (m_worker.joinable()) {
        std::unique_lock done(state->doneMutex);
        // wait_for with a predicate returns whether workerDone became true within `wait`.
        if (state->doneSignal.wait_for(done, wait, [&] { return state->workerDone; })) {
            done.unlock();
            m_worker.join();
        } else {
            // The worker holds the state, and through it the engine, the
            // volume access and their libraries, until it ends.
            done.unlock();
            m_worker.detach();
            return;
        }
    }
    // The components are destroyed before keepLoaded is released, so their destructors run while
    // the module is still loaded.
    state->bound.components.reset();
    state->bound.keepLoaded.reset();
}

bool VolumeMonitor::TakeDirty()
{
    if (!m_state)
        return false;
    std::lock_guard a(m_state->lockA);
    return std::exchange(m_state->dirty, 0) != 0;
}

std::vector<VolumeStatus> VolumeMonitor::Snapshot() const
{
    if (!m_state)
        return {};
    std::lock_guard b(m_state->lockB);
    // Returns a copy, which the host can read without holding lock B.
    return m_state->list;
}

std::vector<std::u16string> VolumeMonitor::HistoryRecords() const
{
    if (!m_state)
        return {};
    const State& s = *m_state;
    std::lock_guard b(s.lockB);
    std::vector<std::u16string> records;
    for (std::size_t i = 0; i < s.list.size(); ++i) {
        if (i == s.currentIndex && s.beforeScan) {
            VolumeStatus before = *s.beforeScan;
            // The current caption is used, so a free-space refresh made during the scan is kept.
            before.caption = s.list[i].caption;
            records.push_back(FormatHistoryRecord(before));
        } else
            records.push_back(FormatHistoryRecord(s.list[i]));
    }
    return records;
}

std::u16string VolumeMonitor::TitleSuffix() const
{
    if (!m_state)
        return u"";
    std::lock_guard b(m_state->lockB);
    return gds::TitleSuffix(m_state->list);
}

std::u16string VolumeMonitor::VersionText() const
{
    return m_state ? m_state->bound.versionText : std::u16string();
}

void VolumeMonitor::CheckForUpdates()
{
    if (IVelkLevelEngine* engine = m_state ? m_state->Engine() : nullptr)
        engine->CheckForUpdates(m_state->bound.versionText.c_str(), u"gds");
}

void VolumeMonitor::EditListForTesting(const std::function<void(std::vector<VolumeStatus>&)>& edit)
{
    // This takes no State check, so it is only for a monitor that has not been shut down.
    std::lock_guard b(m_state->lockB);
    edit(m_state->list);
}

// The counter starts at 1, reaches 120 on the 120th tick and goes back to 1 after the refresh, so
// captions refresh every 120 ticks. An interval of 24 hours schedules with 86400 seconds.
void RunTick(VolumeMonitor& monitor, int32_t intervalHours, uint32_t& counter,
             const std::function<void()>& refreshDisplay)
{
    // No interval at all would rescan every volume back to back.
    const int64_t hours = intervalHours > 0 ? intervalHours : kDefaultIntervalHours;
    monitor.ScheduleAcquisition(hours * 3600);
    if (counter == 120) {
        monitor.RefreshCaptions();
        counter = 0;
    }
    // TakeDirty runs first, so the flag is cleared even when no refresh function is given.
    if (monitor.TakeDirty() && refreshDisplay)
        refreshDisplay();
    ++counter;
}

} // namespace gds
