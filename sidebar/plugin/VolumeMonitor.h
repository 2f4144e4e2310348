#pragma once
// Keeps the velk level of every listed volume up to date: a tick on the host's
// thread picks the volume whose acquisition is oldest and, once it is older
// than the interval, scans it on one worker thread.
//
// Lock B guards the list and its entries, lock A the dirty flag; when both are
// held B is taken first. Calls into the volume access are serialised by the
// front ends' middle (client/), because the worker opens volumes while the
// host thread refreshes captions. The monitor and its worker share the state;
// a worker that outlives Shutdown keeps it, and with it the bound libraries,
// until it ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VolumeStatus.h"
#include "client/Components.h"

namespace gds {

// What a plug-in object binds at start; destroying it unbinds the engine,
// then the volume access.
struct BoundComponents {
    // Released last: whatever must stay loaded while the components' code may
    // still run (the plug-in's own module).
    std::shared_ptr<void> keepLoaded;
    std::unique_ptr<client::Components> components; // null: the installation is broken
    std::u16string versionText;
};
using ComponentBinder = std::function<BoundComponents()>;

class VolumeMonitor {
public:
    VolumeMonitor();
    ~VolumeMonitor();
    VolumeMonitor(const VolumeMonitor&) = delete;
    VolumeMonitor& operator=(const VolumeMonitor&) = delete;

    // Binds the components: before returning when that takes at most
    // `patience`, else on a thread of its own, to be taken by TakeBinding: a
    // list of large volumes takes seconds, and the host's thread answers
    // meanwhile.
    void Start(const ComponentBinder& bind, std::chrono::milliseconds patience = std::chrono::milliseconds(150));
    // A binding started by Start has not been taken yet.
    bool Binding() const { return m_binding.valid(); }
    // Takes a binding that has ended (bound or not); false while it runs.
    bool TakeBinding();
    bool IsBound() const;
    void ScheduleAcquisition(int64_t intervalSeconds);
    void RefreshCaptions();
    // Saved records, when given, restore each volume's fields by drive letter.
    void RebuildVolumeList(const std::vector<std::u16string>* records);
    // Stops a running scan and waits for its worker at most `wait`; a worker
    // that does not end in time is left to finish on its own.
    void Shutdown(std::chrono::milliseconds wait = std::chrono::seconds(10));

    bool TakeDirty();
    std::vector<VolumeStatus> Snapshot() const;
    // The saved form of the list; a volume being scanned is saved as it was
    // before the scan began.
    std::vector<std::u16string> HistoryRecords() const;
    std::u16string TitleSuffix() const;
    std::u16string VersionText() const;
    void CheckForUpdates();
    bool WorkerRunning() const;
    // Edits the list under lock B, for tests that need states no scan leaves.
    void EditListForTesting(const std::function<void(std::vector<VolumeStatus>&)>& edit);

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::thread m_worker;
    std::future<BoundComponents> m_binding;
};

// One five-second tick: schedule, refresh the captions every 120 ticks, and
// rebuild the display when something changed. `counter` is the process-wide
// tick counter, 1 at load.
void RunTick(VolumeMonitor& monitor, int32_t intervalHours, uint32_t& counter,
             const std::function<void()>& refreshDisplay);

} // namespace gds
