#pragma once
// The outcome of the scan that has just ended, read from the engine once when
// the dialog opens.

#include <QDialog>
#include <QFont>

#include <string>

#include "common/IVelkLevelEngine.h"
#include "gui/DialogTemplate.h"

namespace desktop {

class CScanResultsDlg : public QDialog {
    Q_OBJECT
public:
    CScanResultsDlg(IVelkLevelEngine* engine, std::u16string storeFolder, QWidget* parent = nullptr);

    const gui::DialogControls& Controls() const { return m_controls; }

private:
    void Fill();
    void AnalyseResults();
    void SendDebugLog();
    void SetValueText(int id, const std::u16string& text);

    IVelkLevelEngine* m_engine;
    std::u16string m_storeFolder;
    gui::DialogControls m_controls;
    QFont m_titleFont;
    QFont m_valueFont;
};

} // namespace desktop
