/*
 * Builds a dialog from a plug-in's property pages and drives each page through setup, apply and
 * teardown. The constructor gets the page class IDs from the plug-in. It creates each page, gives
 * it the shared page site and the plug-in as its only object, and activates it into a fixed-size
 * tab. A page that fails any step is unwound and skipped. The site's status callback switches
 * Apply on and off, ApplyAll applies every page, and ReleasePages undoes setup at close.
 */
#include "sidebar/host/OptionsFrame.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "sidebar/com/Server.h"
#include "sidebar/com/Variant.h"
#include "sidebar/host/HostServer.h"

namespace sidebar {

using namespace com;

OptionsFrame::OptionsFrame(IUnknown* plugin, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Options"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(buttons);
    m_apply = buttons->button(QDialogButtonBox::Apply);
    m_apply->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { ApplyAll(); });

    // The page calls this inside its own operations: only a button changes.
    CreatePageSite(
        [apply = QPointer<QPushButton>(m_apply)](DWORD flags) {
            if (!apply)
                return;
            if (flags & PROPPAGESTATUS_DIRTY)
                apply->setEnabled(true);
            else if (flags & PROPPAGESTATUS_CLEAN)
                apply->setEnabled(false);
        },
        m_site.Out());

    auto specify = ComPtr<IUnknown>(plugin).As<ISpecifyPropertyPages>();
    CAUUID ids{0, nullptr};
    // Without the interface, a page site or a page list, the frame stays empty and HasPages tells
    // the caller to drop it.
    if (!specify || !m_site || FAILED(specify->GetPages(&ids)))
        return;
    for (ULONG i = 0; i < ids.cElems; ++i) {
        Page entry;
        if (FAILED(CoCreateInstance(ids.pElems[i], nullptr, CLSCTX_INPROC_SERVER, IPropertyPage::iid,
                                    entry.page.OutVoid())))
            continue;
        PROPPAGEINFO info{sizeof(PROPPAGEINFO), nullptr, {0, 0}, nullptr, nullptr, 0};
        // A page that cannot take the site or describe itself is detached again, so it keeps no
        // pointer to the site.
        if (FAILED(entry.page->SetPageSite(m_site.Get())) || FAILED(entry.page->GetPageInfo(&info))) {
            entry.page->SetPageSite(nullptr);
            continue;
        }
        // An untitled page is named by its one-based place in the list, so the third ID gives
        // "Page 3".
        const QString title = info.pszTitle ? QString::fromUtf16(info.pszTitle) : tr("Page %1").arg(i + 1);
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        IUnknown* objects[] = {plugin};
        entry.host = new QWidget;
        // The host widget keeps the size the page asked for, but is at least one pixel each way.
        entry.host->setFixedSize(std::max<LONG>(info.size.cx, 1), std::max<LONG>(info.size.cy, 1));
        m_tabs->addTab(entry.host, title);
        const RECT rect{0, 0, info.size.cx, info.size.cy};
        if (FAILED(entry.page->SetObjects(1, objects)) ||
            FAILED(entry.page->Activate(reinterpret_cast<HWND>(entry.host), &rect, 0))) {
            entry.page->SetObjects(0, nullptr);
            entry.page->SetPageSite(nullptr);
            delete entry.host;
            continue;
        }
        entry.page->Show(SW_SHOW);
        m_pages.push_back(std::move(entry));
    }
    CoTaskMemFree(ids.pElems);
}

OptionsFrame::~OptionsFrame() { ReleasePages(); }

QWidget* OptionsFrame::PageWidget(int index) const
{
    return index >= 0 && size_t(index) < m_pages.size() ? m_pages[size_t(index)].host : nullptr;
}

bool OptionsFrame::ApplyAll()
{
    bool ok = true;
    // Apply still runs on the pages after a failing one, because the call comes before `&& ok`.
    for (auto& entry : m_pages)
        ok = SUCCEEDED(entry.page->Apply()) && ok;
    if (ok)
        m_apply->setEnabled(false);
    return ok;
}

void OptionsFrame::done(int result)
{
    if (result == QDialog::Accepted && !ApplyAll())
        return; // a page refused: stay open
    // Pages are released on OK and on Cancel alike, so the destructor's later call finds the list
    // empty.
    ReleasePages();
    QDialog::done(result);
}

void OptionsFrame::ReleasePages()
{
    for (auto& entry : m_pages) {
        // Teardown mirrors setup in reverse: deactivate, drop the objects, drop the site, then
        // release the page.
        entry.page->Deactivate();
        entry.page->SetObjects(0, nullptr);
        entry.page->SetPageSite(nullptr);
        entry.page.Reset();
    }
    m_pages.clear();
}

} // namespace sidebar
