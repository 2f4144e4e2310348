/*
 * Builds the About box from its template, wires the OK button and both link buttons, and shows the
 * program version; the web link opens the maker's site, and the update link passes the program
 * version to the engine's update check.
 */
#include "AboutDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "Templates.h"
#include "gui/LinkButton.h"
#include "platform/FileVersion.h"
#include "platform/Shell.h"

namespace desktop {

CAboutDlg::CAboutDlg(IVelkLevelEngine* engine, QWidget* parent) : QDialog(parent), m_engine(engine)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    m_controls = gui::BuildDialog(this, AboutTemplate());
    connect(m_controls.Get<QPushButton>(id::kOk), &QPushButton::clicked, this, &QDialog::accept);
    connect(m_controls.Get<gui::LinkButton>(id::kWebLink), &gui::LinkButton::clicked, this, &CAboutDlg::OpenWebSite);
    connect(m_controls.Get<gui::LinkButton>(id::kUpdateLink), &gui::LinkButton::clicked, this,
            &CAboutDlg::CheckForUpdates);
    // The web address is too long for its control at the link font and is
    // drawn smaller to fit; the update link then follows it.
    gui::LinkButton::DrawInOneSize(
        {m_controls.Get<gui::LinkButton>(id::kWebLink), m_controls.Get<gui::LinkButton>(id::kUpdateLink)});
    m_controls.Get<QLabel>(id::kVersion)->setText(
        QStringLiteral("Velklevel2 v.") + QString::fromStdU16String(platform::ReadProgramVersion()));
}

void CAboutDlg::OpenWebSite()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    platform::OpenAddress(std::u16string(kMakerWebSite));
    QApplication::restoreOverrideCursor();
}

void CAboutDlg::CheckForUpdates()
{
    // With no engine the update link does nothing.
    if (m_engine == nullptr)
        return;
    // The wait cursor stays until the engine's call returns, and is restored after it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The version is kept in a local, so the pointer from c_str stays valid for the whole call.
    const std::u16string version = platform::ReadProgramVersion();
    m_engine->CheckForUpdates(version.c_str(), u"vk2");
    QApplication::restoreOverrideCursor();
}

} // namespace desktop
