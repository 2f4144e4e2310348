#pragma once
// The plug-in's property page: how often the volumes' levels are acquired,
// and a button that opens the update-check page.

#include <QPointer>
#include <QWidget>

#include <vector>

#include "PluginIds.h"
#include "gui/DialogTemplate.h"
#include "sidebar/com/Object.h"

namespace gds {

struct IntervalChoice {
    const char16_t* text;
    com::LONG hours;
};
// In list order; index 0 also stands for any interval not listed.
extern const IntervalChoice kIntervalChoices[5];
int IntervalIndex(com::LONG hours);
com::LONG IntervalHours(int index); // no selection (-1): every three months

inline constexpr int kIntervalListId = 133;
inline constexpr int kCheckButtonId = 138;
// Dialog template 107.
const gui::DialogTemplate& PropertyPageTemplate();

class VelkPropertyPage final : public com::ComObject<VelkPropertyPage, com::IPropertyPage> {
public:
    explicit VelkPropertyPage(com::IUnknown* outer);
    ~VelkPropertyPage() override;

    com::HRESULT SetPageSite(com::IPropertyPageSite* site) override;
    com::HRESULT Activate(com::HWND parent, const com::RECT* rect, com::BOOL modal) override;
    com::HRESULT Deactivate() override;
    com::HRESULT GetPageInfo(com::PROPPAGEINFO* info) override;
    com::HRESULT SetObjects(com::ULONG count, com::IUnknown** objects) override;
    com::HRESULT Show(com::UINT command) override;
    com::HRESULT Move(const com::RECT* rect) override;
    com::HRESULT IsPageDirty() override;
    com::HRESULT Apply() override;
    com::HRESULT Help(const com::OLECHAR* helpFolder) override;
    com::HRESULT TranslateAccelerator(com::MSG* message) override;

    QWidget* Dialog() const { return m_dialog; }

private:
    com::ComPtr<IgoogleSidebarVelkLevel2PluginPlugin> FirstPlugin() const;
    void InitDialog();
    void OnIntervalChosen();
    void OnCheck();

    com::ComPtr<com::IPropertyPageSite> m_site;
    std::vector<com::ComPtr<com::IUnknown>> m_objects;
    bool m_dirty = false;
    static constexpr int kNeverShown = -2;
    int m_chosen = kNeverShown; // the list's selection when the dialog last closed
    QPointer<QWidget> m_dialog;
    gui::DialogControls m_controls;
};

} // namespace gds
