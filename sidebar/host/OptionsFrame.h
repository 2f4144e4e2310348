#pragma once
// The options frame: the property pages a plug-in names (ISpecifyPropertyPages),
// each activated into a host widget of the size it asks for, with OK, Cancel
// and Apply. Apply is enabled when a page reports itself dirty
// (OnStatusChange 1) and disabled when it reports itself clean (4).

#include <QDialog>

#include <vector>

#include "sidebar/com/Object.h"

class QPushButton;
class QTabWidget;

namespace sidebar {

class OptionsFrame final : public QDialog {
    Q_OBJECT
public:
    // E_NOINTERFACE-like failures leave the frame without pages (HasPages false).
    OptionsFrame(com::IUnknown* plugin, QWidget* parent = nullptr);
    ~OptionsFrame() override;

    bool HasPages() const { return !m_pages.empty(); }
    QPushButton* ApplyButton() const { return m_apply; }
    QWidget* PageWidget(int index) const;
    // Applies every page; false when one of them failed.
    bool ApplyAll();

protected:
    void done(int result) override;

private:
    struct Page {
        com::ComPtr<com::IPropertyPage> page;
        QWidget* host = nullptr;
    };
    void ReleasePages();

    std::vector<Page> m_pages;
    com::ComPtr<com::IPropertyPageSite> m_site;
    QTabWidget* m_tabs;
    QPushButton* m_apply;
};

} // namespace sidebar
