// Whole scans through the main dialog, with mountx, vk2eng and the scripted
// plug-in loaded as the program loads them.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "AboutDialog.h"
#include "App.h"
#include "DesktopFixture.h"
#include "MainDialog.h"
#include "ScanResultsDialog.h"
#include "Templates.h"
#include "gui/ProgressBar.h"
#include "gui/WhiteFrame.h"
#include "platform/Settings.h"
#include "platform/Status.h"
#include "platform/Utf.h"
#include "platform/mapi/tests/MailTestSupport.h"
#include "SendMailDlg.h"
#include "gui/LinkButton.h"

namespace {

using desktop::CVelkLevel2Dlg;
namespace id = desktop::id;

// Filled by CatchResults from the results dialog's labels and controls; `seen` is set only after
// every other field, so a test that waits on `seen` reads a complete record.
struct Results {
    bool seen = false;
    QString title, files, usage, highest, duration, summary, debugLog, panel;
    bool panelVisible = false, analyseVisible = false, debugLogVisible = false;
    QColor summaryColour;
};

// Each test gets its own application object and the fixture's temporary home; Open binds the
// components and shows the main dialog, and TearDown undoes the worker probe and the application
// before the scratch folder goes.
class Flow : public desktoptest::DesktopFixture {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because m_dir, which the configuration path is built from, is
        // only known after it.
        DesktopFixture::SetUp();
        ::setenv("VELKLEVEL2_CONFIG_DIR", (m_dir + "/config").c_str(), 1);
    }
    void TearDown() override
    {
        // Tests install probes whose lambdas capture their own locals by reference; clearing the
        // probe here keeps a later scan from calling into a finished test's stack.
        CVelkLevel2Dlg::SetWorkerProbe({});
        // Runs before the base TearDown, which resets the message answerer and removes the folder
        // the application's settings and table live in.
        m_app.ExitInstance();
        DesktopFixture::TearDown();
    }

    std::unique_ptr<CVelkLevel2Dlg> Open()
    {
        // EXPECT rather than ASSERT, so a failed bind is reported and the dialog is still built
        // and shown.
        EXPECT_TRUE(m_app.BindComponents());
        auto dialog = std::make_unique<CVelkLevel2Dlg>(m_app);
        dialog->show();
        return dialog;
    }

    // Reads the results dialog when it opens, then closes it.
    void CatchResults(QWidget* main)
    {
        // The main dialog is passed as the exception, so only the next other modal dialog, the
        // results, triggers the action.
        WhenModal(
            [this](QDialog* dialog) {
                auto* results = qobject_cast<desktop::CScanResultsDlg*>(dialog);
                // On failure the message names the class of the dialog that opened instead of the
                // results.
                ASSERT_NE(results, nullptr) << dialog->metaObject()->className();
                const auto& c = results->Controls();
                auto text = [&](int control) { return c.Get<QLabel>(control)->text(); };
                m_results.title = text(id::kTitle);
                m_results.files = text(id::kFiles);
                m_results.usage = text(id::kUsage);
                m_results.highest = text(id::kHighest);
                m_results.duration = text(id::kDuration);
                m_results.summary = text(id::kSummary);
                // The summary label's text colour; the tests compare it with the program's purple
                // to tell a saved summary from "no".
                m_results.summaryColour = c.Control(id::kSummary)->palette().color(QPalette::WindowText);
                m_results.debugLog = text(id::kDebugLog);
                // isHidden reads the control's own hide flag, independent of whether its ancestors
                // are shown.
                m_results.debugLogVisible = !c.Control(id::kDebugLog)->isHidden();
                m_results.panel = c.Get<gui::WhiteFrame>(id::kLevelPanel)->Text();
                m_results.panelVisible = !c.Control(id::kLevelPanel)->isHidden();
                m_results.analyseVisible = !c.Control(id::kAnalyse)->isHidden();
                // Set last, after all other fields have been read; see the Results struct.
                m_results.seen = true;
                // Escape closes the results dialog and ends its event loop, so the main dialog's
                // flow can go on.
                QTest::keyClick(dialog, Qt::Key_Escape);
            },
            main);
    }

    // What `velk history --json` says, as a user would ask it after the scan.
    nlohmann::json VelkHistory()
    {
        // The output goes to a file in the test's folder, and velk runs with this test's
        // environment, so it reads this test's own level history.
        const std::string out = m_dir + "/history.json";
        const int rc = std::system(("'" VELK_PATH "' history --json >'" + out + "' 2>'" + m_dir + "/history.err'").c_str());
        EXPECT_EQ(rc, 0);
        std::ifstream in(out);
        // With exceptions turned off, bad output gives a discarded value instead of a throw, so
        // the checks on it fail rather than abort the test.
        return nlohmann::json::parse(in, nullptr, false);
    }

    // Lives for the whole test; each dialog is built from it and is a local of the test body, so
    // it is destroyed first.
    desktop::CVelkLevel2App m_app;
    Results m_results;
};

TEST_F(Flow, GetScansAndShowsTheResults)
{
    auto dialog = Open();
    const auto& c = dialog->Controls();
    auto* combo = c.Get<QComboBox>(id::kVolumes);
    ASSERT_EQ(combo->count(), 1);
    // The one table line written by SetUp for letter C, with its label and file system in
    // brackets.
    EXPECT_EQ(combo->itemText(0), "C:\\ 0.00GB Demo [VelkScript]");
    EXPECT_EQ(combo->itemIcon(0).pixmap(16, 16).size(), QSize(16, 16));
    // With no store folder in the settings, the default is the Ombrix folder under the fixture's
    // HOME.
    EXPECT_EQ(c.Get<QLineEdit>(id::kStoreFolder)->text().toStdString(), m_dir + "/home/Ombrix");
    EXPECT_TRUE(c.Get<QCheckBox>(id::kSaveSummary)->isChecked());

    CatchResults(dialog.get());
    QTest::mouseClick(c.Get<QPushButton>(id::kGet), Qt::LeftButton);
    // Processes events while polling, for up to 20 s, so the scan's reports and the results dialog
    // can run.
    QTRY_VERIFY_WITH_TIMEOUT(m_results.seen, 20000);

    EXPECT_EQ(m_results.title, "Computation finished.");
    EXPECT_EQ(m_results.panel, "Velk level: 2.1");
    EXPECT_TRUE(m_results.panelVisible);
    EXPECT_TRUE(m_results.analyseVisible);
    EXPECT_EQ(m_results.files, "3");
    EXPECT_EQ(m_results.usage, "44 clusters/0.00 GB");
    EXPECT_EQ(m_results.highest, "59/0.00 GB");
    // A scan of a few files lasts a second at most.
    EXPECT_TRUE(m_results.duration == "0d, 00:00:00" || m_results.duration == "0d, 00:00:01")
        << m_results.duration.toStdString();
    EXPECT_TRUE(m_results.summary.startsWith("ombrix.sum.C-")) << m_results.summary.toStdString();
    EXPECT_EQ(m_results.summaryColour, QColor(134, 41, 94));
    // The worker was joined before the results opened: the summary is whole.
    const std::string summaryPath = m_dir + "/home/Ombrix/" + m_results.summary.toStdString();
    EXPECT_TRUE(std::filesystem::exists(summaryPath)) << summaryPath;
    EXPECT_GT(std::filesystem::file_size(summaryPath), 0u);
    EXPECT_TRUE(m_results.debugLogVisible);
    EXPECT_TRUE(m_results.debugLog.startsWith("ombrix.err.")) << m_results.debugLog.toStdString();

    EXPECT_EQ(dialog->CurrentState(), CVelkLevel2Dlg::State::Idle);
    EXPECT_FALSE(dialog->WorkerRunning());
    EXPECT_EQ(c.Get<QPushButton>(id::kGet)->text(), "&Get velk level");
    EXPECT_TRUE(c.Control(id::kGet)->isEnabled());
    EXPECT_TRUE(c.Control(id::kVolumes)->isEnabled());
    EXPECT_TRUE(c.Control(id::kOk)->isEnabled());
    EXPECT_TRUE(c.Control(id::kPercent)->isHidden());
    EXPECT_TRUE(c.Control(id::kProgress)->isHidden());
    EXPECT_FALSE(c.Get<gui::ProgressBar>(id::kProgress)->Animating());
    // After the finish the percent label still holds the last percentage reported, though the
    // label is hidden.
    EXPECT_EQ(c.Get<QLabel>(id::kPercent)->text(), QString::number(CVelkLevel2Dlg::LastPercent()) + "%");
    // A clean scan raises no message box at all.
    EXPECT_TRUE(m_messages.empty());

    // The scan is in the level history velk shows, kept by what the volume is.
    const nlohmann::json history = VelkHistory();
    ASSERT_TRUE(history.contains("volumes")) << history.dump();
    ASSERT_EQ(history["volumes"].size(), 1u) << history.dump();
    EXPECT_EQ(history["volumes"][0]["letter"], "C");
    EXPECT_EQ(history["volumes"][0]["label"], "Demo");
    EXPECT_EQ(history["volumes"][0]["velk_level"], 2.1);
    EXPECT_EQ(history["volumes"][0]["scans"].size(), 1u);
}

TEST_F(Flow, AStoreFolderChosenWhenTheOldOneIsMissingIsShownAndUsed)
{
    const std::string missing = m_dir + "/no/such/parent";
    // The stored store folder points under a parent that does not exist.
    ASSERT_EQ(platform::WriteSettingString(desktop::kSettingsKey, desktop::kStoreFolderValue,
                                           platform::ToUtf16(missing)),
              0);
    const std::string chosen = m_dir + "/chosen";
    std::filesystem::create_directories(chosen);
    // The folder chooser is replaced so the test chooses `chosen` without a file dialog.
    m_app.SetFolderChooser([&](QWidget*, const QString&) { return QString::fromStdString(chosen); });
    auto dialog = Open();
    const auto& c = dialog->Controls();
    EXPECT_EQ(c.Get<QLineEdit>(id::kStoreFolder)->text().toStdString(), missing);
    // Queued answer for the first message box, the question about the missing folder; later boxes
    // get the safe answer.
    m_answers = {gui::kAnswerYes};
    CatchResults(dialog.get());
    QTest::mouseClick(c.Get<QPushButton>(id::kGet), Qt::LeftButton);
    // The field shows the folder the scan writes to at once, not after a restart.
    EXPECT_EQ(c.Get<QLineEdit>(id::kStoreFolder)->text().toStdString(), chosen);
    QTRY_VERIFY_WITH_TIMEOUT(m_results.seen, 20000);
    EXPECT_TRUE(std::filesystem::exists(chosen + "/" + m_results.summary.toStdString()))
        << m_results.summary.toStdString();
    // Only the question was asked; the scan into the chosen folder raised nothing more.
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Store folder not found.\nWould you like to select another one?");
}

TEST_F(Flow, AHistoryThatCannotTakeTheScanIsToldAfterTheResults)
{
    // A history folder under a plain file cannot be made, even by root.
    Write("plain", "x");
    ::setenv("XDG_STATE_HOME", (m_dir + "/plain/state").c_str(), 1);
    auto dialog = Open();
    CatchResults(dialog.get());
    QTest::mouseClick(dialog->Controls().Get<QPushButton>(id::kGet), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_results.seen, 20000);
    // The history problem is told after the results, so its message is waited for separately, up
    // to 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(m_messages.size(), std::size_t{1}, 5000);
    const std::string text = m_messages[0].text.toStdString();
    // rfind with position 0 matches only at the start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("The level history cannot be opened: ", 0), 0u) << text;
    EXPECT_NE(text.find(m_dir + "/plain/state"), std::string::npos) << text;
    EXPECT_EQ(dialog->CurrentState(), CVelkLevel2Dlg::State::Idle);
}

TEST_F(Flow, AVolumeWhoseSizeCannotBeReadIsListedWithItsSizeUnknown)
{
    // A table line written by hand with '-' in two of its fields, so the volume's size cannot be
    // read.
    Table({"C\tfixed\tVelkScript\tDemo\t1A2B3C4D\t-\t-\t" + m_dir + "/demo.vscript"});
    auto dialog = Open();
    auto* combo = dialog->Controls().Get<QComboBox>(id::kVolumes);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "C:\\ size unknown Demo [VelkScript]");
}

TEST_F(Flow, UncheckedSummaryShowsNo)
{
    auto dialog = Open();
    dialog->Controls().Get<QCheckBox>(id::kSaveSummary)->setChecked(false);
    CatchResults(dialog.get());
    QTest::mouseClick(dialog->Controls().Get<QPushButton>(id::kGet), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_results.seen, 20000);
    EXPECT_EQ(m_results.summary, "no");
    // With the box unchecked the summary label is not drawn in the purple used for a saved
    // summary.
    EXPECT_NE(m_results.summaryColour, QColor(134, 41, 94));
}

TEST_F(Flow, StopEndsWithComputationInterrupted)
{
    std::atomic<bool> held{false};
    // The probe runs in the worker for each file; exchange returns false only on the first call,
    // so only the first file is held.
    CVelkLevel2Dlg::SetWorkerProbe([&](const std::atomic<bool>& running) {
        // Hold the first file until the dialog has asked for the stop.
        if (held.exchange(true))
            return;
        // Holds up to 2000 × 5 ms = 10 s, ending early once `running` turns false after the stop.
        for (int i = 0; i < 2000 && running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    auto dialog = Open();
    const auto& c = dialog->Controls();
    auto* get = c.Get<QPushButton>(id::kGet);
    QTest::mouseClick(get, Qt::LeftButton);
    // The worker starts asynchronously, so the state is polled until the dialog reports Scanning.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->CurrentState(), CVelkLevel2Dlg::State::Scanning, 10000);
    EXPECT_EQ(get->text(), "St&op");
    EXPECT_FALSE(c.Control(id::kVolumes)->isEnabled());
    EXPECT_FALSE(c.Control(id::kOk)->isEnabled());
    EXPECT_FALSE(c.Control(id::kSaveSummary)->isEnabled());
    EXPECT_FALSE(c.Control(id::kChooseFolder)->isEnabled());
    EXPECT_EQ(c.Get<QLabel>(id::kPhase)->text(), "Scanning volume...");
    EXPECT_FALSE(c.Control(id::kProgress)->isHidden());
    EXPECT_TRUE(c.Get<gui::ProgressBar>(id::kProgress)->Animating());

    // The About box does not open while the button reads "Pending".
    CatchResults(dialog.get());
    // The second click asks for the stop; the held worker has not ended yet, so the button reads
    // Pending and is disabled.
    QTest::mouseClick(get, Qt::LeftButton);
    EXPECT_EQ(get->text(), "Pending");
    EXPECT_FALSE(get->isEnabled());
    // Sent while Pending; the About box must not open, so no modal widget exists right after.
    dialog->SystemCommand(desktop::kCommandAbout);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    QTRY_VERIFY_WITH_TIMEOUT(m_results.seen, 20000);
    EXPECT_EQ(m_results.title, "Computation interrupted.");
    // An interrupted scan shows neither the level panel nor the Analyse button.
    EXPECT_FALSE(m_results.panelVisible);
    EXPECT_FALSE(m_results.analyseVisible);
    EXPECT_EQ(dialog->CurrentState(), CVelkLevel2Dlg::State::Idle);
}

TEST_F(Flow, CloseDuringAScanStopsItAndWaitsForTheWorker)
{
    std::atomic<bool> held{false};
    std::atomic<bool> workerSawStop{false};
    CVelkLevel2Dlg::SetWorkerProbe([&](const std::atomic<bool>& running) {
        if (held.exchange(true))
            return;
        for (int i = 0; i < 2000 && running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // True only if the hold ended because the stop was asked for, not because the 10 s ran
        // out.
        workerSawStop = !running;
    });
    auto dialog = Open();
    QTest::mouseClick(dialog->Controls().Get<QPushButton>(id::kGet), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->CurrentState(), CVelkLevel2Dlg::State::Scanning, 10000);
    // The title bar's close box.
    dialog->close();
    // Checked right after close with no waiting, so the join happened inside it.
    EXPECT_FALSE(dialog->WorkerRunning());
    EXPECT_TRUE(workerSawStop);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(m_app.Engine()->IsInterrupted());
    // The scan's last reports are dropped with the dialog: no results open.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(Flow, AFailedOpenShowsItsMessageAndLeavesTheDialogIdle)
{
    // Each script makes opening its volume fail with the status number it names.
    Write("21.vscript", "VelkScript 1\nopen-status\t21\n");
    Write("50.vscript", "VelkScript 1\nopen-status\t50\n");
    Write("63.vscript", "VelkScript 1\nopen-status\t63\n");
    Write("1449.vscript", "VelkScript 1\nopen-status\t1449\n");
    Write("5.vscript", "VelkScript 1\nopen-status\t5\tudisks2 refused read access to /dev/sda2\n");
    Table({Line('D', "21.vscript"), Line('E', "50.vscript"), Line('F', "63.vscript"), Line('G', "1449.vscript"),
           Line('H', "5.vscript")});
    auto dialog = Open();
    const auto& c = dialog->Controls();
    auto* combo = c.Get<QComboBox>(id::kVolumes);
    ASSERT_EQ(combo->count(), 5);
    struct Case {
        int index;
        // `owned` tells whether the message box has an owner window.
        const char* caption; // null: no message at all
        std::u16string text;
        bool owned;
    };
    const Case cases[] = {
        {0, "Cannot access the volume", platform::StatusText(21), false},
        {1, "VelkLevel2", u"We are sorry, this volume type is not supported yet.", true},
        {2, nullptr, u"", false},
        {3, "Cannot access the volume", u"We are sorry, this Windows version is not supported.", false},
        // The cause behind the status says what to do about it.
        {4, "Cannot access the volume", platform::StatusText(5) + u"\n\nudisks2 refused read access to /dev/sda2",
         false},
    };
    for (const Case& k : cases) {
        // Cleared each round so the count covers only this click's messages.
        m_messages.clear();
        combo->setCurrentIndex(k.index);
        QTest::mouseClick(c.Get<QPushButton>(id::kGet), Qt::LeftButton);
        if (k.caption == nullptr) {
            EXPECT_TRUE(m_messages.empty()) << k.index;
        } else {
            ASSERT_EQ(m_messages.size(), 1u) << k.index;
            EXPECT_EQ(m_messages[0].caption, k.caption);
            EXPECT_EQ(m_messages[0].text, QString::fromStdU16String(k.text));
            EXPECT_EQ(m_messages[0].owner != nullptr, k.owned);
            EXPECT_EQ(m_messages[0].icon, gui::MessageIcon::Warning);
        }
        EXPECT_EQ(dialog->CurrentState(), CVelkLevel2Dlg::State::Idle);
        EXPECT_FALSE(dialog->WorkerRunning());
        EXPECT_EQ(c.Get<QPushButton>(id::kGet)->text(), "&Get velk level");
        // After each failed open every store folder control and the Get button are enabled again.
        for (int control : {id::kGet, id::kStoreFolder, id::kChooseFolder, id::kStoreFolderLabel})
            EXPECT_TRUE(c.Control(control)->isEnabled()) << control;
    }
}

TEST_F(Flow, AnEmptyVolumeListNeverStartsAScan)
{
    Table({});
    auto dialog = Open();
    const auto& c = dialog->Controls();
    EXPECT_EQ(c.Get<QComboBox>(id::kVolumes)->count(), 0);
    // With no volume in the list the Get button is disabled and the phase label says why.
    EXPECT_FALSE(c.Control(id::kGet)->isEnabled());
    EXPECT_FALSE(c.Control(id::kPhase)->isHidden());
    EXPECT_EQ(c.Get<QLabel>(id::kPhase)->text(), "No volume to scan was found.");
    // click() on a disabled button does nothing, so no worker may start.
    dialog->Controls().Get<QPushButton>(id::kGet)->click();
    EXPECT_FALSE(dialog->WorkerRunning());
}

TEST_F(Flow, EscOpensTheAboutBoxAndAFinishWhileItIsOpenWaitsForIt)
{
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    // Ignores `running`; the held first file ends only when `release` is set, or after 10 s.
    CVelkLevel2Dlg::SetWorkerProbe([&](const std::atomic<bool>&) {
        if (held.exchange(true))
            return;
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    auto dialog = Open();
    QTest::mouseClick(dialog->Controls().Get<QPushButton>(id::kGet), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->CurrentState(), CVelkLevel2Dlg::State::Scanning, 10000);

    bool aboutSeen = false;
    bool resultsWhileAbout = true;
    // Skips the main dialog, so the action runs when the About box opens.
    WhenModal(
        [&](QDialog* about) {
            aboutSeen = qobject_cast<desktop::CAboutDlg*>(about) != nullptr;
            release = true;
            // Polling inside the About box's own event loop lets the scan finish while the box
            // stays open.
            QTRY_COMPARE_WITH_TIMEOUT(dialog->CurrentState(), CVelkLevel2Dlg::State::Idle, 10000);
            QTest::qWait(20);
            // False when the About box is still the active modal, that is, the results waited for
            // it.
            resultsWhileAbout = QApplication::activeModalWidget() != about;
            // Armed only now, so it catches the results that open after the About box is accepted.
            CatchResults(dialog.get());
            about->accept();
        },
        dialog.get());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(m_results.seen, 20000);
    EXPECT_TRUE(aboutSeen);
    EXPECT_FALSE(resultsWhileAbout);
    EXPECT_EQ(m_results.title, "Computation finished.");
}

TEST_F(Flow, SendDebugLogMailsTheScansProblemReport)
{
    // Records the message the program hands to sendmail, read back with Message below.
    mapi::testing::RecordingSendmail sendmail;
    auto dialog = Open();
    QString report, attachmentText;
    bool sendShown = false, mailClosed = false;
    WhenModal(
        [&](QDialog* results) {
            const auto& c = qobject_cast<desktop::CScanResultsDlg*>(results)->Controls();
            report = c.Get<QLabel>(id::kDebugLog)->text();
            auto* send = c.Get<QPushButton>(id::kSendDebugLog);
            sendShown = !send->isHidden();
            // Nested: fires on the mail dialog opened from the results, skipping the results
            // dialog itself.
            WhenModal(
                [&](QDialog* mail) {
                    const auto& m = qobject_cast<desktop::CSendMailDlg*>(mail)->Controls();
                    attachmentText = m.Get<gui::LinkButton>(desktop::sendmail_id::kAttachment)->text();
                    m.Get<QPushButton>(desktop::sendmail_id::kSend)->click();
                },
                results);
            // Runs the mail dialog modally; it returns only after the inner action has clicked
            // Send and the dialog has closed.
            send->click();
            mailClosed = true;
            QTest::keyClick(results, Qt::Key_Escape);
        },
        dialog.get());
    QTest::mouseClick(dialog->Controls().Get<QPushButton>(id::kGet), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(mailClosed, 20000);

    EXPECT_TRUE(sendShown);
    ASSERT_TRUE(report.startsWith("ombrix.err.")) << report.toStdString();
    EXPECT_EQ(attachmentText, report);
    ASSERT_EQ(m_messages.size(), 1u);
    // The only message box is the confirmation after sending.
    EXPECT_EQ(m_messages[0].text, "Message sent.");

    // The report from the store folder, whole, as the attachment.
    std::ifstream in(m_dir + "/home/Ombrix/" + report.toStdString(), std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_NE(bytes.str().find("checked /b"), std::string::npos);
    // The recorded mail is parsed into top headers and parts; the second part is the attachment.
    const auto mail = mapi::testing::ParseMail(sendmail.Message());
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->top.Header("To"), "Ombrix <support@ombrix.example>");
    ASSERT_EQ(mail->parts.size(), 2u);
    EXPECT_EQ(mapi::testing::HeaderParameter(mail->parts[1].Header("Content-Disposition"), "filename"),
              report.toStdString());
    // The base64 body decodes to exactly the report's bytes from the store folder.
    EXPECT_EQ(mapi::testing::DecodeBase64(mail->parts[1].body), bytes.str());
}

TEST_F(Flow, AScanWithoutAProblemReportOffersNothingToSend)
{
    // A volume whose scan produces no problem report.
    Write("clean.vscript", "VelkScript 1\nlabel\tClean\nserial\t1A2B3C4D\nbytes\t409600\t229376\n"
                           "clusters\t4096\t100\t10\nfile\t/a\t0+10\n");
    Table({Line('C', "clean.vscript", "Clean")});
    auto dialog = Open();
    // `shown` starts true so the check fails unless the results dialog was actually inspected.
    bool shown = true, seen = false;
    WhenModal(
        [&](QDialog* results) {
            const auto& c = qobject_cast<desktop::CScanResultsDlg*>(results)->Controls();
            // Either the send button or the debug log label showing counts as offering something.
            shown = !c.Control(id::kSendDebugLog)->isHidden() || !c.Control(id::kDebugLog)->isHidden();
            seen = true;
            QTest::keyClick(results, Qt::Key_Escape);
        },
        dialog.get());
    QTest::mouseClick(dialog->Controls().Get<QPushButton>(id::kGet), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(seen, 20000);
    EXPECT_FALSE(shown);
}

} // namespace

namespace {

TEST(AboutBox, BothLinksAreDrawnInOneSize)
{
    desktop::CAboutDlg about(nullptr);
    about.show();
    const auto& c = about.Controls();
    auto* web = c.Get<gui::LinkButton>(id::kWebLink);
    auto* update = c.Get<gui::LinkButton>(id::kUpdateLink);
    const QFont webFont = web->DrawnFont(), updateFont = update->DrawnFont();
    // QFontInfo gives the pixel size of the font actually resolved, so the two links are compared
    // as drawn.
    EXPECT_EQ(QFontInfo(webFont).pixelSize(), QFontInfo(updateFont).pixelSize());
    EXPECT_TRUE(webFont.bold() && webFont.underline() && updateFont.bold() && updateFont.underline());
    // Each still fits its control.
    for (gui::LinkButton* link : {web, update})
        EXPECT_LE(QFontMetrics(link->DrawnFont()).horizontalAdvance(link->text()), link->width())
            << link->text().toStdString();
}

} // namespace
