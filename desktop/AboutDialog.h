#pragma once
// The About box: the program's icon and version, the maker's notice, a link to
// the maker's web site and one that asks for a newer version.

#include <QDialog>

#include "common/IVelkLevelEngine.h"
#include "gui/DialogTemplate.h"

namespace desktop {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(IVelkLevelEngine* engine, QWidget* parent = nullptr);
    const gui::DialogControls& Controls() const { return m_controls; }

private:
    void OpenWebSite();
    void CheckForUpdates();

    IVelkLevelEngine* m_engine;
    gui::DialogControls m_controls;
};

} // namespace desktop
