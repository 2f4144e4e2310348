/*
 * Implements the plug-in's property page: the interval choices and their mapping to hours, the
 * dialog layout, and the IPropertyPage object that shows the page inside the host's frame. The
 * host calls SetObjects and SetPageSite; Activate then builds the Qt dialog from the template, and
 * InitDialog reads the current interval from the first object. Choosing an entry marks the page
 * dirty through the site, and Apply writes the chosen hours to every object. Deactivate keeps the
 * list's selection in m_chosen, so a later Apply still works after the dialog is gone.
 */
#include "PropertyPage.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "StatusTexts.h"
#include "VolumeMonitor.h"
#include "gui/DialogFont.h"
#include "sidebar/com/Variant.h"

namespace gds {

using namespace com;

const IntervalChoice kIntervalChoices[5] = {
    {u"each 3 months", 2160}, {u"monthly", 720}, {u"weekly", 168}, {u"daily", 24}, {u"hourly", 1},
};

// The search starts at 1 because index 0 is the fallback: 2160 hours maps to 0 anyway, and an
// unlisted value such as 48 also gives 0.
int IntervalIndex(LONG hours)
{
    for (int i = 1; i < 5; ++i)
        if (kIntervalChoices[i].hours == hours)
            return i;
    return 0;
}

// Out-of-range indexes fall back to 2160 hours as well; index 3, for example, gives 24.
LONG IntervalHours(int index) { return index >= 1 && index < 5 ? kIntervalChoices[index].hours : 2160; }

const gui::DialogTemplate& PropertyPageTemplate()
{
    // Positions and sizes are in dialog units; GetPageInfo converts the page's 193 by 106 to
    // pixels through the dialog font.
    static const gui::DialogTemplate kTemplate = {
        u"",
        193,
        106,
        {
            {gui::kNoId, gui::ControlKind::Static, u"Velk level acquiring interval:", 34, 7, 92, 11},
            {gui::kNoId, gui::ControlKind::Icon, u"", 7, 7, 21, 20},
            {kIntervalListId, gui::ControlKind::ComboBox, u"", 35, 18, 89, 60},
            {gui::kNoId, gui::ControlKind::EtchedLine, u"", 35, 35, 151, 1},
            {gui::kNoId, gui::ControlKind::EtchedLine, u"", 35, 76, 150, 1},
            {gui::kNoId, gui::ControlKind::Icon, u"", 7, 77, 20, 20},
            {kCheckButtonId, gui::ControlKind::PushButton, u"Check", 130, 86, 56, 13},
            {gui::kNoId, gui::ControlKind::Static, u"To check the software updates click Check button.", 35, 79, 92,
             20},
        }};
    return kTemplate;
}

namespace {

QString Q(const char16_t* text) { return QString::fromUtf16(text); }

// The page's two icons: the product's gauge, as on the sidebar.
QPixmap GaugePixmap(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The body fills the middle half of the width, e.g. columns 8 to 23 for size 32, over rows 1
    // to size-2, with a one-pixel dark frame around it.
    const int left = size / 4, right = size - size / 4;
    for (int y = 1; y < size - 1; ++y)
        for (int x = left; x < right; ++x) {
            const bool frame = x == left || x == right - 1 || y == 1 || y == size - 2;
            // The fill shifts down the image: at row 16 of 32, shade is 127, giving red 192 and
            // green 164.
            const int shade = (y * 255) / size;
            image.setPixel(x, y, frame ? qRgb(0x46, 0x46, 0x46) : qRgb(255 - shade / 2, 80 + shade * 2 / 3, 10));
        }
    return QPixmap::fromImage(image);
}

} // namespace

VelkPropertyPage::VelkPropertyPage(IUnknown* outer) : ComObject(outer) {}

// m_dialog is a QPointer, so it reads null if Qt already destroyed the widget along with its
// parent, and deleting null does nothing.
VelkPropertyPage::~VelkPropertyPage() { delete m_dialog.data(); }

HRESULT VelkPropertyPage::SetPageSite(IPropertyPageSite* site)
{
    // A second site may not replace the current one; passing null releases it.
    if (site != nullptr && m_site)
        return E_UNEXPECTED;
    m_site = ComPtr<IPropertyPageSite>(site);
    return S_OK;
}

HRESULT VelkPropertyPage::Activate(HWND parent, const RECT* rect, BOOL)
{
    if (rect == nullptr)
        return E_POINTER;
    // A repeated Activate replaces any dialog that is still open.
    delete m_dialog.data();
    m_dialog = new QWidget(reinterpret_cast<QWidget*>(parent));
    m_controls = gui::BuildDialog(m_dialog, PropertyPageTemplate());
    for (QWidget* control : m_controls.InOrder())
        if (auto* label = qobject_cast<QLabel*>(control); label && label->text().isEmpty())
            label->setPixmap(GaugePixmap(32));
    m_dialog->move(rect->left, rect->top);
    InitDialog();
    m_dialog->show();
    return S_OK;
}

void VelkPropertyPage::InitDialog()
{
    auto* list = m_controls.Get<QComboBox>(kIntervalListId);
    auto* check = m_controls.Get<QPushButton>(kCheckButtonId);
    m_dialog->setWindowTitle(QStringLiteral("VelkLevel2 plugin properties"));
    for (const IntervalChoice& choice : kIntervalChoices)
        list->addItem(Q(choice.text));
    LONG hours = 0;
    ComPtr<IgoogleSidebarVelkLevel2PluginPlugin> plugin = FirstPlugin();
    if (plugin && SUCCEEDED(plugin->get_Value1(&hours)))
        list->setCurrentIndex(IntervalIndex(hours));
    else {
        // Nothing to read from or write to: the page only shows.
        list->setCurrentIndex(0);
        list->setEnabled(false);
        check->setEnabled(false);
    }
    // The connections use m_dialog as their context, so they go away when Deactivate deletes the
    // dialog.
    QObject::connect(list, &QComboBox::activated, m_dialog, [this] { OnIntervalChosen(); });
    QObject::connect(check, &QPushButton::clicked, m_dialog, [this] { OnCheck(); });
    // A reactivated page starts clean and tells the site so.
    if (m_dirty) {
        m_dirty = false;
        if (m_site)
            m_site->OnStatusChange(PROPPAGESTATUS_CLEAN);
    }
}

void VelkPropertyPage::OnIntervalChosen()
{
    // Choosing an interval is a change the host must offer to apply.
    if (m_dirty)
        return;
    // Only the change from clean to dirty is reported to the site, once.
    m_dirty = true;
    if (m_site)
        m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void VelkPropertyPage::OnCheck()
{
    // With no object or a failed call, the button does nothing; InitDialog has already disabled it
    // in that case.
    ComPtr<IgoogleSidebarVelkLevel2PluginPlugin> plugin = FirstPlugin();
    BYTE* monitor = nullptr;
    if (plugin && SUCCEEDED(plugin->GetVelkLeveling(&monitor)) && monitor != nullptr)
        reinterpret_cast<VolumeMonitor*>(monitor)->CheckForUpdates();
}

HRESULT VelkPropertyPage::Deactivate()
{
    // The selection is kept so that Apply can still write it after the dialog is gone.
    if (auto* list = m_dialog ? m_controls.Get<QComboBox>(kIntervalListId) : nullptr)
        m_chosen = list->currentIndex();
    delete m_dialog.data();
    m_dialog = nullptr;
    m_controls = {};
    return S_OK;
}

HRESULT VelkPropertyPage::GetPageInfo(PROPPAGEINFO* info)
{
    if (info == nullptr)
        return E_POINTER;
    const gui::DialogTemplate& page = PropertyPageTemplate();
    const QRect size = gui::MapDialogRect(gui::DialogBaseUnits(gui::DialogFont()), 0, 0, page.w, page.h);
    info->cb = sizeof(PROPPAGEINFO);
    // The title is allocated with the COM task allocator, so the frame that receives PROPPAGEINFO
    // can free it.
    info->pszTitle = CoTaskMemStrDup(kPropertyPageTitle);
    info->size = SIZE{size.width(), size.height()};
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

HRESULT VelkPropertyPage::SetObjects(ULONG count, IUnknown** objects)
{
    m_objects.clear();
    // A null array is taken as no objects, whatever the count.
    for (ULONG i = 0; i < count && objects != nullptr; ++i)
        m_objects.emplace_back(objects[i]);
    return S_OK;
}

HRESULT VelkPropertyPage::Show(UINT command)
{
    if (m_dialog)
        m_dialog->setVisible(command != SW_HIDE);
    return S_OK;
}

HRESULT VelkPropertyPage::Move(const RECT* rect)
{
    if (rect == nullptr)
        return E_POINTER;
    if (m_dialog)
        m_dialog->move(rect->left, rect->top);
    return S_OK;
}

HRESULT VelkPropertyPage::IsPageDirty() { return m_dirty ? S_OK : S_FALSE; }

HRESULT VelkPropertyPage::Apply()
{
    auto* list = m_dialog ? m_controls.Get<QComboBox>(kIntervalListId) : nullptr;
    if (list != nullptr)
        m_chosen = list->currentIndex();
    // A page that never showed its list has nothing the user chose to write.
    if (m_chosen == kNeverShown) {
        m_dirty = false;
        return S_OK;
    }
    // For example, index 2 writes 168 hours and no selection (-1) writes 2160; objects that lack
    // the plug-in interface are skipped.
    const LONG hours = IntervalHours(m_chosen);
    for (const ComPtr<IUnknown>& object : m_objects)
        if (auto plugin = object.As<IgoogleSidebarVelkLevel2PluginPlugin>())
            plugin->put_Value1(hours);
    m_dirty = false;
    return S_OK;
}

HRESULT VelkPropertyPage::Help(const OLECHAR*) { return E_FAIL; }

// Qt hands keys and clicks to the page's widgets itself; nothing is left for
// the frame to route.
HRESULT VelkPropertyPage::TranslateAccelerator(MSG*) { return S_FALSE; }

// Reading the interval and the update check use only the first object, while Apply writes to all
// of them.
ComPtr<IgoogleSidebarVelkLevel2PluginPlugin> VelkPropertyPage::FirstPlugin() const
{
    if (m_objects.empty())
        return {};
    return m_objects.front().As<IgoogleSidebarVelkLevel2PluginPlugin>();
}

} // namespace gds
