#include "MainDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <cctype>
#include <utility>

#include "AboutDialog.h"
#include "App.h"
#include "EventHandOff.h"
#include "ScanResultsDialog.h"
#include "Templates.h"
#include "client/LevelHistory.h"
#include "gui/MessageBox.h"
#include "gui/ProgressBar.h"
#include "gui/StaticHandLink.h"
#include "platform/Shell.h"
#include "platform/Status.h"

namespace desktop {
namespace {

class ScanEvent : public QEvent {
public:
    ScanEvent(QEvent::Type type, int value) : QEvent(type), m_value(value) {}
    int Value() const { return m_value; }

private:
    int m_value;
};

// Kept for the life of the program, across scans.
int g_lastPercent = -1;

CVelkLevel2Dlg::WorkerProbe g_workerProbe;

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

const QString kAboutEntry = QStringLiteral("&About VelkLevel2...");

} // namespace

int CVelkLevel2Dlg::LastPercent() { return g_lastPercent; }

void CVelkLevel2Dlg::SetWorkerProbe(WorkerProbe probe) { g_workerProbe = std::move(probe); }

CVelkLevel2Dlg::CVelkLevel2Dlg(CVelkLevel2App& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    m_controls = gui::BuildDialog(this, MainDialogTemplate());
    m_volumes = m_controls.Get<QComboBox>(id::kVolumes);
    m_get = m_controls.Get<QPushButton>(id::kGet);
    m_phase = m_controls.Get<QLabel>(id::kPhase);
    m_progressBar = m_controls.Get<gui::ProgressBar>(id::kProgress);
    m_percent = m_controls.Get<QLabel>(id::kPercent);
    m_storeFolder = m_controls.Get<QLineEdit>(id::kStoreFolder);
    m_saveSummary = m_controls.Get<QCheckBox>(id::kSaveSummary);

    QPalette phase = m_phase->palette();
    phase.setColor(QPalette::WindowText, QColor(134, 41, 94));
    m_phase->setPalette(phase);
    m_progressBar->setAccessibleName(QStringLiteral("Scan progress"));
    // "Options" heads the etched line: its background hides the line under it.
    QWidget* options = m_controls.Control(id::kOptionsLabel);
    options->setAutoFillBackground(true);
    options->raise();

    setWindowIcon(ProgramIcon());
    m_volumes->setIconSize(QSize(16, 16));
    if (!m_loading.valid())
        ListVolumes();
    auto* saveState = m_controls.Get<QPushButton>(id::kSaveState);
    saveState->setVisible(m_app.CacheSize() != 0);
    connect(saveState, &QPushButton::clicked, this, [this] { m_app.SaveProcessState(); });
    m_saveSummary->setChecked(true);
    ShowStoreFolder();

    connect(m_get, &QPushButton::clicked, this, &CVelkLevel2Dlg::OnGetOrStop);
    connect(m_controls.Get<QPushButton>(id::kChooseFolder), &QPushButton::clicked, this,
            &CVelkLevel2Dlg::ChooseFolder);
    connect(m_controls.Get<QPushButton>(id::kOk), &QPushButton::clicked, this, &CVelkLevel2Dlg::CloseDialog);
    connect(m_controls.Get<QPushButton>(id::kCancel), &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(this, [this] { SystemCommand(kCommandAbout); }, Qt::QueuedConnection);
    });
    auto* logo = m_controls.Get<gui::StaticHandLink>(id::kLogo);
    logo->setAccessibleName(QStringLiteral("Ombrix web site"));
    logo->setToolTip(QString::fromUtf16(kMakerWebSite));
    connect(logo, &gui::StaticHandLink::clicked, this,
            [] { platform::OpenAddress(std::u16string(kMakerWebSite)); });
    m_get->setFocus();
}

CVelkLevel2Dlg::CVelkLevel2Dlg(CVelkLevel2App& app, std::future<LoadedComponents> loading, QWidget* parent)
    : CVelkLevel2Dlg(app, parent)
{
    m_loading = std::move(loading);
    m_volumes->setEnabled(false);
    m_get->setEnabled(false);
    m_phase->setText(QStringLiteral("Reading the volumes..."));
    m_phase->show();
    // The loading thread touches no widget: the dialog looks for its end.
    m_loadingPoll = new QTimer(this);
    m_loadingPoll->setInterval(20);
    connect(m_loadingPoll, &QTimer::timeout, this, [this] {
        if (m_loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            TakeComponents();
    });
    m_loadingPoll->start();
}

void CVelkLevel2Dlg::TakeComponents()
{
    m_loadingPoll->stop();
    if (!m_app.AdoptComponents(m_loading.get())) {
        // As at start-up: the message has been shown, and the program ends.
        m_loadingFailed = true;
        done(QDialog::Rejected);
        return;
    }
    m_volumes->setEnabled(true);
    m_get->setEnabled(true);
    m_phase->hide();
    ShowStoreFolder();
    ListVolumes();
    if (m_get->isEnabled())
        m_get->setFocus();
}

void CVelkLevel2Dlg::ListVolumes()
{
    if (IVelkLevelEngine* engine = m_app.Engine())
        engine->SetCache(m_app.CacheSize());
    if (client::Components* components = m_app.Components()) {
        const QIcon drive = DriveIcon();
        m_listed = components->ListVolumes();
        for (const client::ListedVolume& v : m_listed)
            m_volumes->insertItem(static_cast<int>(v.index), drive, QString::fromStdU16String(v.description));
    }
    // The drive pictures make the closed list a little higher than its text.
    m_volumes->resize(m_volumes->width(), m_volumes->sizeHint().height());
    if (m_volumes->count() > 0) {
        m_volumes->setCurrentIndex(0);
    } else {
        // Nothing to scan: say so where the scan's phase is shown.
        m_get->setEnabled(false);
        m_phase->setText(QStringLiteral("No volume to scan was found."));
        m_phase->show();
    }
}

CVelkLevel2Dlg::~CVelkLevel2Dlg()
{
    if (m_worker.joinable()) {
        m_driver.Stop();
        m_worker.join();
    }
}

void CVelkLevel2Dlg::OnGetOrStop()
{
    // Which one the press means is the dialog's state, not whether the
    // worker of the last scan happens to be still winding up.
    if (m_state == State::Idle)
        Get();
    else if (m_state == State::Scanning || m_state == State::Calculating)
        Stop();
}

void CVelkLevel2Dlg::Get()
{
    client::Components* components = m_app.Components();
    const int current = m_volumes->currentIndex();
    if (current < 0 || static_cast<std::size_t>(current) >= m_listed.size() || components == nullptr ||
        components->Engine() == nullptr)
        return;
    const bool ready = m_app.EnsureStoreFolder(this);
    // The user may have picked another folder on the way: show the one the
    // scan writes to.
    ShowStoreFolder();
    if (!ready)
        return;
    const client::ListedVolume listed = m_listed[static_cast<std::size_t>(current)];

    m_state = State::Starting;
    for (int control : {id::kGet, id::kStoreFolder, id::kChooseFolder, id::kStoreFolderLabel})
        m_controls.Control(control)->setEnabled(false);
    m_get->setText(QStringLiteral("Pending"));

    client::OpenedVolume opened;
    {
        WaitCursor wait;
        opened = components->OpenForScan(listed.index,
                                         client::ReportChoice{m_saveSummary->isChecked(), m_app.DumpMode(), true});
    }
    if (opened.status != 0) {
        ShowOpenFailure(opened.status, opened.cause);
        m_get->setText(QStringLiteral("&Get velk level"));
        for (int control : {id::kGet, id::kStoreFolder, id::kChooseFolder, id::kStoreFolderLabel})
            m_controls.Control(control)->setEnabled(true);
        m_state = State::Idle;
        return;
    }
    Scan(opened, listed);
}

void CVelkLevel2Dlg::Scan(client::OpenedVolume opened, const client::ListedVolume& listed)
{
    IVelkLevelEngine* engine = m_app.Engine();
    m_progress.Reset();
    m_historyError.clear();
    m_driver.Arm();
    m_worker = std::thread([this, engine, opened, listed] {
        m_driver.Run(*engine, opened.volume);
        // Every scan goes into the level history that velk keeps, by what the
        // volume is; the results dialog reads the engine as the scan left it.
        std::vector<std::string> notices;
        std::string error;
        const client::ScanFigures figures = client::ReadFigures(*engine);
        if (listed.letter != 0 &&
            !client::AppendToLevelHistory({client::MakeHistoryRecord(listed.letter, listed.description, figures)},
                                          &notices, &error))
            m_historyError = error;
    });
}

void CVelkLevel2Dlg::ShowOpenFailure(int status, const std::u16string& cause)
{
    const QString noOwner = QStringLiteral("Cannot access the volume");
    switch (status) {
    case platform::status::kNotSupported:
        gui::ShowMessage(this, QStringLiteral("We are sorry, this volume type is not supported yet."));
        break;
    case platform::status::kNetNameDeleted:
        break;
    case platform::status::kInvalidShowWinCommand:
        gui::ShowMessage(nullptr, QStringLiteral("We are sorry, this Windows version is not supported."), noOwner);
        break;
    default:
        // The Linux cause says what to do about it ("udisks2 refused read access
        // to /dev/sda2: ..."); the status text alone does not.
        gui::ShowMessage(nullptr,
                         QString::fromStdU16String(cause.empty() ? platform::StatusText(status)
                                                                 : platform::StatusText(status) + u"\n\n" + cause),
                         noOwner);
        break;
    }
}

void CVelkLevel2Dlg::Stop()
{
    m_driver.Stop();
    m_state = State::Stopping;
    m_get->setEnabled(false);
    m_get->setText(QStringLiteral("Pending"));
}

bool CVelkLevel2Dlg::event(QEvent* event)
{
    AcquireAsReceiver(this);
    switch (static_cast<int>(event->type())) {
    case kScanProgress:
        OnProgress(static_cast<ScanEvent*>(event)->Value());
        return true;
    case kScanStarted:
        OnStarted();
        return true;
    case kScanCalculating:
        OnCalculating();
        return true;
    case kScanFinished:
        OnFinished();
        return true;
    default:
        return QDialog::event(event);
    }
}

void CVelkLevel2Dlg::OnProgress(int percent)
{
    if (m_closing)
        return;
    m_progressBar->SetPos(percent);
    if (percent != g_lastPercent) {
        m_percent->setText(QString::number(percent) + QLatin1Char('%'));
        g_lastPercent = percent;
    }
}

void CVelkLevel2Dlg::OnStarted()
{
    if (m_closing)
        return;
    if (m_state == State::Starting)
        m_state = State::Scanning;
    if (m_state == State::Scanning) {
        m_get->setText(QStringLiteral("St&op"));
        m_get->setEnabled(true);
    }
    m_percent->show();
    m_volumes->setEnabled(false);
    m_progressBar->SetPos(0);
    m_progressBar->Show(gui::ProgressBar::kShow);
    m_saveSummary->setEnabled(false);
    m_controls.Control(id::kOk)->setEnabled(false);
    m_phase->setText(QStringLiteral("Scanning volume..."));
    m_phase->show();
}

void CVelkLevel2Dlg::OnCalculating()
{
    if (m_closing)
        return;
    if (m_state == State::Scanning)
        m_state = State::Calculating;
    m_phase->setText(QStringLiteral("Calculating velk level..."));
    m_progressBar->SetPos(0);
}

void CVelkLevel2Dlg::SetIdleControls()
{
    m_get->setText(QStringLiteral("&Get velk level"));
    m_get->setEnabled(true);
    m_storeFolder->setEnabled(true);
    m_percent->hide();
    m_phase->hide();
    m_progressBar->Show(gui::ProgressBar::kHide);
    for (int control : {id::kVolumes, id::kSaveSummary, id::kChooseFolder, id::kStoreFolderLabel, id::kOk})
        m_controls.Control(control)->setEnabled(true);
}

void CVelkLevel2Dlg::JoinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void CVelkLevel2Dlg::OnFinished()
{
    if (m_closing)
        return;
    // The engine reports the end before it writes the summary: the results
    // are read once the worker is done with the engine.
    JoinWorker();
    m_state = State::Idle;
    SetIdleControls();
    if (m_aboutOpen) {
        m_resultsPending = true;
        return;
    }
    ShowResults();
}

void CVelkLevel2Dlg::ShowResults()
{
    m_resultsPending = false;
    {
        CScanResultsDlg results(m_app.Engine(), m_app.StoreFolder(), this);
        results.exec();
    }
    if (!m_historyError.empty() && !m_closing) {
        std::string text = std::exchange(m_historyError, std::string());
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        gui::ShowMessage(this, QString::fromStdString(text + "."));
    }
}

void CVelkLevel2Dlg::ShowAbout()
{
    m_aboutOpen = true;
    {
        CAboutDlg about(m_app.Engine(), this);
        about.exec();
    }
    m_aboutOpen = false;
    // A scan that ended while the box was open shows its results now.
    if (m_resultsPending && !m_closing)
        ShowResults();
}

void CVelkLevel2Dlg::SystemCommand(int command)
{
    if ((command & ~0xF) == kCommandAbout) {
        if (m_get->isEnabled() && !m_aboutOpen && !m_closing)
            ShowAbout();
    } else if (command == kCommandClose) {
        CloseDialog();
    }
}

void CVelkLevel2Dlg::CloseDialog()
{
    if (m_worker.joinable()) {
        // The worker asks nothing and its posts need no answer: it ends at the
        // engine's next look at the run event.
        m_driver.Stop();
        m_worker.join();
    }
    m_closing = true;
    QCoreApplication::removePostedEvents(this, kScanProgress);
    QCoreApplication::removePostedEvents(this, kScanStarted);
    QCoreApplication::removePostedEvents(this, kScanCalculating);
    QCoreApplication::removePostedEvents(this, kScanFinished);
    done(QDialog::Rejected);
}

void CVelkLevel2Dlg::reject() { CloseDialog(); }

void CVelkLevel2Dlg::closeEvent(QCloseEvent* event)
{
    CloseDialog();
    event->accept();
}

void CVelkLevel2Dlg::keyPressEvent(QKeyEvent* event)
{
    // Esc is the About button's key: it carries the Cancel id.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        QMetaObject::invokeMethod(this, [this] { SystemCommand(kCommandAbout); }, Qt::QueuedConnection);
        return;
    }
    QDialog::keyPressEvent(event);
}

void CVelkLevel2Dlg::contextMenuEvent(QContextMenuEvent* event)
{
    // The window menu of this desktop belongs to the window manager; the
    // dialog's own menu carries the About entry.
    QMenu menu(this);
    QAction* about = menu.addAction(kAboutEntry);
    about->setEnabled(m_get->isEnabled());
    if (menu.exec(event->globalPos()) == about)
        SystemCommand(kCommandAbout);
}

void CVelkLevel2Dlg::ShowStoreFolder()
{
    m_storeFolder->setText(QString::fromStdU16String(m_app.StoreFolder()));
    // A path longer than the box shows from its start, as a new text does in
    // an edit control.
    m_storeFolder->setCursorPosition(0);
}

void CVelkLevel2Dlg::ChooseFolder()
{
    m_app.ChooseStoreFolder(this);
    ShowStoreFolder();
}

// The worker's side: only posts, never a widget.
void CVelkLevel2Dlg::Progress::Post(QEvent* event)
{
    ReleaseToReceiver(&m_dialog);
    QCoreApplication::postEvent(&m_dialog, event);
}

void CVelkLevel2Dlg::Progress::PostPercent(int percent)
{
    // The engine reports after every file; only a change is worth an event.
    if (percent == m_lastPosted)
        return;
    m_lastPosted = percent;
    Post(new ScanEvent(kScanProgress, percent));
}

void CVelkLevel2Dlg::Progress::Started()
{
    m_dialog.m_app.EnsureStoreFolder(nullptr);
    Post(new ScanEvent(kScanStarted, 0));
}

void CVelkLevel2Dlg::Progress::FileProgress(int percent)
{
    PostPercent(percent);
    if (g_workerProbe)
        g_workerProbe(m_dialog.m_driver.RunEvent());
}

int CVelkLevel2Dlg::Progress::FilesDone()
{
    PostPercent(100);
    Post(new ScanEvent(kScanCalculating, 0));
    // The bar starts again from 0 for the level: its first report always shows.
    m_lastPosted = -1;
    return 1;
}

void CVelkLevel2Dlg::Progress::LevelProgress(int percent) { PostPercent(percent); }

void CVelkLevel2Dlg::Progress::Ended() { Post(new ScanEvent(kScanFinished, 0)); }

} // namespace desktop
