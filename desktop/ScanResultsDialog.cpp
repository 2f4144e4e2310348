/*
 * Shows the outcome of the scan that has just ended. The constructor builds the controls from the
 * results template, makes two bold fonts and wires the three buttons, then Fill reads each figure
 * from the engine once and writes it into the labels; with no engine the template's own texts
 * stay. Analyse opens the engine's analysis address, and Send debug log hands the report in the
 * store folder to the mail dialog.
 */
#include "ScanResultsDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "SendMailDlg.h"
#include "Templates.h"
#include "gui/DialogFont.h"
#include "gui/DialogPainting.h"
#include "gui/TimeSpan.h"
#include "gui/WhiteFrame.h"
#include "platform/Format.h"
#include "platform/Shell.h"

namespace desktop {
namespace {
// Labels draw their text with the palette's WindowText role, so that is the role recoloured.
void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}
} // namespace

CScanResultsDlg::CScanResultsDlg(IVelkLevelEngine* engine, std::u16string storeFolder, QWidget* parent)
    : QDialog(parent), m_engine(engine), m_storeFolder(std::move(storeFolder))
{
    // Only a title bar: the frame shows no close or help buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_controls = gui::BuildDialog(this, ScanResultsTemplate());
    // The title font is the status-bar font made bold at 13 pixels; the value font is the same
    // font made bold at its own size.
    m_titleFont = gui::StatusBarFont();
    m_titleFont.setBold(true);
    m_titleFont.setPixelSize(13);
    m_valueFont = gui::StatusBarFont();
    m_valueFont.setBold(true);
    connect(m_controls.Get<QPushButton>(id::kOk), &QPushButton::clicked, this, &QDialog::accept);
    connect(m_controls.Get<QPushButton>(id::kAnalyse), &QPushButton::clicked, this,
            &CScanResultsDlg::AnalyseResults);
    connect(m_controls.Get<QPushButton>(id::kSendDebugLog), &QPushButton::clicked, this,
            &CScanResultsDlg::SendDebugLog);
    if (m_engine != nullptr)
        Fill();
}

// Every figure is drawn in the bold value font, replacing the label's font from the template.
void CScanResultsDlg::SetValueText(int id, const std::u16string& text)
{
    auto* label = m_controls.Get<QLabel>(id);
    label->setFont(m_valueFont);
    label->setText(QString::fromStdU16String(text));
}

void CScanResultsDlg::Fill()
{
    const bool interrupted = m_engine->IsInterrupted() != 0;

    auto* panel = m_controls.Get<gui::WhiteFrame>(id::kLevelPanel);
    panel->SetValue(m_titleFont, m_engine->GetVelkLevel());

    auto* title = m_controls.Get<QLabel>(id::kTitle);
    title->setFont(m_titleFont);
    title->setText(interrupted ? QStringLiteral("Computation interrupted.") : QStringLiteral("Computation finished."));

    auto* overlap = m_controls.Get<QLabel>(id::kOverlap);
    SetTextColour(overlap, gui::kLinkColour);
    const char16_t* warning = nullptr;
    std::u16string text;
    if (m_engine->GetOverlapWarning(&warning) != 0 && warning != nullptr)
        text = warning;
    // A volume read only in part: said where the overlap is, so the level is
    // never taken for a whole measurement.
    const int walkStatus = m_engine->GetWalkStatus();
    std::u16string partial;
    // Interrupted with walk status 5 gives "could not be read to its end (error 5)"; finished with
    // status 5 gives the error note; finished with status 0 but bitmap chunks taken from the map
    // gives the bitmap note; interrupted with status 0 gives no note.
    if (interrupted && walkStatus != 0)
        partial = platform::Format(u"The volume could not be read to its end (error %d).", walkStatus);
    else if (!interrupted && (walkStatus != 0 || m_engine->GetBitmapChunksFromMap() > 0))
        partial = walkStatus != 0 ? platform::Format(u"Not read everywhere (error %d): the figures may be wrong.", walkStatus)
                                  : std::u16string(u"Bitmap not read everywhere: the figures may be wrong.");
    // The note goes on its own line after the overlap warning, or stands alone when there is none.
    if (!partial.empty())
        text = text.empty() ? partial : text + u"\n" + partial;
    if (!text.empty()) {
        overlap->setWordWrap(true);
        overlap->setText(QString::fromStdU16String(text));
        overlap->show();
    } else {
        overlap->hide();
    }

    // An interrupted scan has no level to show or analyse, so the panel and Analyse are hidden.
    panel->setVisible(!interrupted);
    m_controls.Control(id::kAnalyse)->setVisible(!interrupted);

    const int64_t files = m_engine->GetFilesScanned();
    const int64_t inUse = m_engine->GetClustersInUse();
    const int64_t clusterSize = m_engine->GetClusterSize();
    const int64_t highest = m_engine->GetHighestClusterUsed();
    // Sizes are clusters times cluster size in bytes, in units of 2^30 bytes: 262144 clusters of
    // 4096 bytes give "262144 clusters/1.00 GB".
    constexpr double kGiB = 1.0 / (1024.0 * 1024.0 * 1024.0);
    SetValueText(id::kFiles, platform::Format(u"%I64d", files));
    SetValueText(id::kUsage, platform::Format(u"%I64d clusters/%.2f GB", inUse,
                                              static_cast<double>(inUse) * static_cast<double>(clusterSize) * kGiB));
    SetValueText(id::kHighest, platform::Format(u"%I64d/%.2f GB", highest,
                                                static_cast<double>(highest) * static_cast<double>(clusterSize) * kGiB));
    // The duration stays 0 when the engine writes nothing into it.
    int64_t duration = 0;
    m_engine->GetScanDuration(&duration);
    SetValueText(id::kDuration, gui::FormatTimeSpan(duration, gui::kScanDurationFormat));

    auto* summary = m_controls.Get<QLabel>(id::kSummary);
    m_controls.Control(id::kSummaryLabel)->show();
    summary->show();
    const std::u16string summaryFile = m_engine->GetSummaryFile();
    // An empty name means no summary was saved; "no" then keeps the template's font and colour.
    if (!summaryFile.empty()) {
        SetValueText(id::kSummary, summaryFile);
        SetTextColour(summary, gui::kLinkColour);
    } else {
        summary->setText(QStringLiteral("no"));
    }

    const std::u16string report = m_engine->GetProblemReportFile();
    const bool haveReport = !report.empty();
    // The three debug-log controls appear together, only when the engine names a report.
    for (int control : {id::kDebugLogLabel, id::kDebugLog, id::kSendDebugLog})
        m_controls.Control(control)->setVisible(haveReport);
    if (haveReport)
        SetValueText(id::kDebugLog, report);
}

void CScanResultsDlg::AnalyseResults()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The address the engine returns gets "&src=vk2" appended as it stands; the wait cursor covers
    // only the call that opens it.
    platform::OpenAddress(m_engine->GetAnalysisUrl() + u"&src=vk2");
    QApplication::restoreOverrideCursor();
}

void CScanResultsDlg::SendDebugLog()
{
    // The engine wrote the report under a bare name into the current
    // directory, which is the store folder.
    CSendMailDlg dialog(this);
    dialog.SetAttachmentPath(QString::fromStdU16String(m_storeFolder + u"/" + m_engine->GetProblemReportFile()));
    dialog.exec();
}

} // namespace desktop
