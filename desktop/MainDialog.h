#pragma once
// The main dialog: pick a volume, start and stop a scan, watch its progress.
// The scan runs on a worker thread that never touches a widget: every report
// from it is a queued event that the dialog handles on the GUI thread.

#include <QDialog>
#include <QEvent>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "App.h"
#include "client/Components.h"
#include "client/Scan.h"
#include "gui/DialogTemplate.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace gui {
class ProgressBar;
}

namespace desktop {

class CVelkLevel2App;

// The worker's reports, in the order of their window-message numbers.
constexpr QEvent::Type kScanProgress = static_cast<QEvent::Type>(QEvent::User + 1);
constexpr QEvent::Type kScanStarted = static_cast<QEvent::Type>(QEvent::User + 2);
constexpr QEvent::Type kScanCalculating = static_cast<QEvent::Type>(QEvent::User + 3);
constexpr QEvent::Type kScanFinished = static_cast<QEvent::Type>(QEvent::User + 4);

// System commands the dialog answers.
constexpr int kCommandAbout = 16;
constexpr int kCommandClose = 61536;

class CVelkLevel2Dlg : public QDialog {
    Q_OBJECT
public:
    enum class State { Idle, Starting, Scanning, Calculating, Stopping };

    explicit CVelkLevel2Dlg(CVelkLevel2App& app, QWidget* parent = nullptr);
    // The dialog while the libraries and the volume list are still loading:
    // the list and Get wait, the rest answers; the libraries are taken when
    // they come, or the program ends as at start-up.
    CVelkLevel2Dlg(CVelkLevel2App& app, std::future<LoadedComponents> loading, QWidget* parent = nullptr);
    ~CVelkLevel2Dlg() override;
    // The loading the dialog waited for ended without the libraries.
    bool LoadingFailed() const { return m_loadingFailed; }
    bool Loading() const { return m_loading.valid(); }

    State CurrentState() const { return m_state; }
    const gui::DialogControls& Controls() const { return m_controls; }
    // True while the worker of the last scan has not been joined.
    bool WorkerRunning() const { return m_worker.joinable(); }

    // Button 1005: Get when idle, Stop while a scan runs.
    void OnGetOrStop();
    // A system-menu command (About, Close); others are ignored.
    void SystemCommand(int command);
    // Close: stops a running scan and waits for its worker, then ends.
    void CloseDialog();

    // The last percentage written to 1008, for the whole program.
    static int LastPercent();

    // Called on the worker at each file's progress report, before the run
    // event is looked at; tests hold the scan there. `running` is the run event.
    using WorkerProbe = std::function<void(const std::atomic<bool>& running)>;
    static void SetWorkerProbe(WorkerProbe probe);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void reject() override;

private:
    // The worker's reports: only posts, never a widget.
    class Progress : public client::ScanReports {
    public:
        explicit Progress(CVelkLevel2Dlg& dialog) : m_dialog(dialog) {}
        void Started() override;
        void FileProgress(int percent) override;
        int FilesDone() override;
        void LevelProgress(int percent) override;
        void Ended() override;
        void Reset() { m_lastPosted = -1; }

    private:
        void Post(QEvent* event);
        void PostPercent(int percent);
        CVelkLevel2Dlg& m_dialog;
        int m_lastPosted = -1; // worker thread only
    };

    void ListVolumes();
    void TakeComponents();
    void Get();
    void Scan(client::OpenedVolume opened, const client::ListedVolume& listed);
    void Stop();
    void ShowOpenFailure(int status, const std::u16string& cause);
    void SetIdleControls();
    void OnStarted();
    void OnCalculating();
    void OnProgress(int percent);
    void OnFinished();
    void ShowAbout();
    void ShowResults();
    void ChooseFolder();
    void ShowStoreFolder();
    void JoinWorker();

    CVelkLevel2App& m_app;
    gui::DialogControls m_controls;
    QComboBox* m_volumes = nullptr;
    QPushButton* m_get = nullptr;
    QLabel* m_phase = nullptr;
    gui::ProgressBar* m_progressBar = nullptr;
    QLabel* m_percent = nullptr;
    QLineEdit* m_storeFolder = nullptr;
    QCheckBox* m_saveSummary = nullptr;

    Progress m_progress{*this};
    client::ScanDriver m_driver{m_progress}; // holds the run event
    std::thread m_worker;
    std::vector<client::ListedVolume> m_listed;
    std::future<LoadedComponents> m_loading;
    QTimer* m_loadingPoll = nullptr;
    bool m_loadingFailed = false;
    std::string m_historyError; // written by the worker, read once it is joined
    State m_state = State::Idle;
    bool m_closing = false;
    bool m_resultsPending = false;
    bool m_aboutOpen = false;
};

} // namespace desktop
