/*
 * Builds the sidebar window: a scrolling column of panels, one per registered display plug-in.
 * Each PanelWidget owns a PanelModel and a PluginInstance. The model's change callback queues one
 * Refresh, which copies the title, icon and display state into the header and lays the tiles out
 * again. TilesView asks each tile's callbacks for a height and a drawing, falls back to heading
 * and snippet, and maps clicks to tiles by the same heights. SidebarWindow starts panels in
 * registration order, saves running ones on a timer and stops all of them on close.
 */
#include "sidebar/host/SidebarWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "platform/Utf.h"
#include "sidebar/com/Variant.h"
#include "sidebar/host/OptionsFrame.h"
#include "sidebar/host/QtDeviceContext.h"

namespace sidebar {

using namespace com;

namespace {

QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

constexpr int kDefaultTileHeight = 32;

} // namespace

QString FormatTileTime(DATE date)
{
    SYSTEMTIME t{};
    // A zero date, or one that cannot be converted, gives an empty string, which callers treat as
    // no time.
    if (date == 0 || !VariantTimeToSystemTime(date, &t))
        return {};
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

QPixmap PixmapFromPicture(IPicture* picture)
{
    HICON icon = nullptr;
    SHORT type = 0;
    // Only icon pictures are shown; other picture types give a null pixmap.
    if (!picture || FAILED(picture->get_Type(&type)) || type != PICTYPE_ICON || FAILED(picture->get_Handle(&icon)) ||
        !icon)
        return {};
    // The icon's pixels are read as rows of width*4 bytes of 32-bit ARGB. QImage only wraps this
    // buffer, so copy() takes its own copy of the pixels.
    QImage image(reinterpret_cast<const uchar*>(icon->pixels.data()), icon->width, icon->height,
                 icon->width * 4, QImage::Format_ARGB32);
    return QPixmap::fromImage(image.copy());
}

// ---- PanelWidget ----------------------------------------------------------------

PanelWidget::PanelWidget(const RegisteredPlugin& record, const Ambient& ambient, QWidget* parent)
    : QFrame(parent), m_record(record), m_model([this] { ScheduleRefresh(); }),
      m_instance(record.clsid, &m_model, ambient)
{
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    auto* header = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_icon->setFixedSize(16, 16);
    m_title = new QLabel(ToQString(record.title), this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    // A long title (a collapsed plug-in's carries its summary) is cut at the
    // panel's edge rather than pushing the buttons out; the tooltip has it whole.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setMinimumWidth(40);
    m_state = new QToolButton(this);
    m_state->setText(QStringLiteral("\u25BE"));
    m_state->setToolTip(tr("Collapse"));
    m_options = new QToolButton(this);
    m_options->setText(tr("Options"));
    m_about = new QToolButton(this);
    m_about->setText(QStringLiteral("?"));
    m_about->setToolTip(tr("About"));
    header->addWidget(m_icon);
    header->addWidget(m_title, 1);
    header->addWidget(m_state);
    header->addWidget(m_options);
    header->addWidget(m_about);
    layout->addLayout(header);
    m_tiles = new TilesView(m_model, this);
    layout->addWidget(m_tiles);
    m_details = new QLabel(this);
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details->setVisible(false);
    layout->addWidget(m_details);

    // The button flips between collapsed and normal, and any other state becomes collapsed.
    connect(m_state, &QToolButton::clicked, this, [this] {
        SetDisplayState(m_model.DisplayState() == kDisplayStateCollapsed ? kDisplayStateNormal : kDisplayStateCollapsed);
    });
    connect(m_options, &QToolButton::clicked, this, [this] { OpenOptions(); });
    connect(m_about, &QToolButton::clicked, this, [this] {
        auto* box = new QMessageBox(QMessageBox::Information, m_title->text(), ToQString(m_model.AboutText()),
                                    QMessageBox::Ok, this);
        // The box is modeless and deletes itself once it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

PanelWidget::~PanelWidget() { Stop(); }

HRESULT PanelWidget::Start()
{
    HRESULT hr = m_instance.Start();
    // Refresh runs whether or not Start succeeded, so the header and tiles match the model either
    // way.
    Refresh();
    return hr;
}

void PanelWidget::Stop()
{
    m_instance.Stop();
    // This also releases tiles still waiting for release when the instance was not running and
    // Stop did nothing.
    m_model.ReleaseRemoved();
}

HRESULT PanelWidget::Save() { return m_instance.Save(); }

void PanelWidget::ScheduleRefresh()
{
    // Many model changes before the event loop runs lead to one queued Refresh. Invoking it by
    // name needs Refresh to be a slot or invokable.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, "Refresh", Qt::QueuedConnection);
}

void PanelWidget::Refresh()
{
    // The flag is cleared first, so a change made during Refresh queues another pass.
    m_refreshQueued = false;
    // Tiles the plug-in removed are released here, outside any call from the plug-in.
    m_model.ReleaseRemoved();
    // An empty model title falls back to the registered title.
    m_title->setText(m_model.Title().empty() ? ToQString(m_record.title) : ToQString(m_model.Title()));
    m_title->setToolTip(m_model.AboutText().empty() ? m_title->text()
                                                    : m_title->text() + QStringLiteral("\n\n") + ToQString(m_model.AboutText()));
    QPixmap icon = PixmapFromPicture(m_model.SmallIcon());
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    const bool collapsed = m_model.DisplayState() == kDisplayStateCollapsed;
    m_state->setText(collapsed ? QStringLiteral("\u25B8") : QStringLiteral("\u25BE"));
    m_state->setToolTip(collapsed ? tr("Expand") : tr("Collapse"));
    m_tiles->setVisible(!collapsed);
    if (collapsed)
        m_details->setVisible(false);
    m_tiles->Relayout();
    // If tiles were removed and the selection is now past the last tile, the details are hidden.
    if (m_tiles->Selected() >= int(m_model.Tiles().size()))
        m_details->setVisible(false);
}

void PanelWidget::SetDisplayState(LONG state)
{
    // The host's view changes at once; the plug-in hears of the change only later.
    m_model.SetDisplayState(state);
    Refresh();
    // Told from the event loop, then the title it sets is read again.
    QTimer::singleShot(0, this, [this, state] {
        // The plug-in may have been stopped before this runs. Passing `this` as the context also
        // drops the call if the panel is destroyed.
        if (!m_instance.IsRunning())
            return;
        if (auto events = ComPtr<IUnknown>(m_instance.Object()).As<PluginEvents>())
            events->OnDisplayStateChange(state);
        Refresh();
    });
}

OptionsFrame* PanelWidget::OpenOptions()
{
    if (!m_instance.IsRunning())
        return nullptr;
    auto* frame = new OptionsFrame(m_instance.Object(), this);
    // A plug-in without pages gets no window, and the caller receives nullptr.
    if (!frame->HasPages()) {
        delete frame;
        return nullptr;
    }
    // The frame deletes itself when it closes, so the returned pointer is valid only while it is
    // open.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setWindowTitle(tr("%1 options").arg(m_title->text()));
    frame->show();
    return frame;
}

void PanelWidget::ShowDetails(int index)
{
    const auto& tiles = m_model.Tiles();
    if (index < 0 || size_t(index) >= tiles.size()) {
        m_details->setVisible(false);
        return;
    }
    // The properties stay valid while the tile's handle is held, and the model's tile list holds
    // it.
    const TileProperties& p = *tiles[size_t(index)].properties;
    QString text = QStringLiteral("<b>%1</b><br>%2").arg(ToQString(p.heading).toHtmlEscaped(), ToQString(p.snippet).toHtmlEscaped());
    const QString when = FormatTileTime(p.time);
    if (!when.isEmpty())
        text += QStringLiteral("<br><i>%1</i>").arg(when);
    if (!p.details.empty())
        text += QStringLiteral("<br>") + ToQString(p.details).toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("<br>")).replace(QChar(u'\n'), QStringLiteral("<br>"));
    if (!p.sourceLine.empty())
        text += QStringLiteral("<br><small>%1</small>").arg(ToQString(p.sourceLine).toHtmlEscaped());
    m_details->setText(text);
    m_details->setVisible(true);
}

// ---- TilesView ---------------------------------------------------------------------

TilesView::TilesView(PanelModel& model, PanelWidget* panel) : QWidget(panel), m_model(model), m_panel(panel)
{
    setMouseTracking(false);
    // Relayout fixes the height, so the scroll area sizes the panel from its tiles.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // paintEvent fills the whole area white, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TilesView::Relayout()
{
    m_heights.clear();
    // The 1x1 image gives tile callbacks a painter to measure with outside a paint event.
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    for (const auto& tile : m_model.Tiles()) {
        LONG height = kDefaultTileHeight;
        if (auto callbacks = tile.handle.As<TileCallbacks>()) {
            QtDeviceContext dc(painter);
            LONG asked = 0;
            // A failed or non-positive answer keeps 32 pixels, and larger answers are capped at
            // 2000.
            if (SUCCEEDED(callbacks->GetHeight(0, &dc, width(), &asked)) && asked > 0)
                height = std::min<LONG>(asked, 2000);
        }
        m_heights.push_back(int(height));
    }
    updateGeometry();
    setFixedHeight(sizeHint().height());
    update();
}

QSize TilesView::sizeHint() const
{
    int total = 0;
    // Each tile takes its height plus a one-pixel separator, so heights 32 and 50 give 84. An
    // empty list still reports 1.
    for (int h : m_heights)
        total += h + 1;
    return {200, std::max(total, 1)};
}

QRect TilesView::TileRect(int index) const
{
    int y = 0;
    for (int i = 0; i < index && size_t(i) < m_heights.size(); ++i)
        y += m_heights[size_t(i)] + 1;
    // An index past the measured tiles gets a height of zero.
    return {0, y, width(), index >= 0 && size_t(index) < m_heights.size() ? m_heights[size_t(index)] : 0};
}

int TilesView::TileAt(int y) const
{
    int top = 0;
    for (size_t i = 0; i < m_heights.size(); ++i) {
        // The separator rows belong to no tile. With heights 32 and 50, y = 32 gives -1 and y = 33
        // gives 1.
        if (y >= top && y < top + m_heights[i])
            return int(i);
        top += m_heights[i] + 1;
    }
    return -1;
}

void TilesView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const auto& tiles = m_model.Tiles();
    // Both bounds are checked because the model can gain tiles before the next Relayout measures
    // them.
    for (size_t i = 0; i < tiles.size() && i < m_heights.size(); ++i) {
        const QRect r = TileRect(int(i));
        if (int(i) == m_selected)
            painter.fillRect(r, QColor(0xE8, 0xF0, 0xFF));
        painter.save();
        painter.setClipRect(r);
        bool drawn = false;
        if (auto callbacks = tiles[i].handle.As<TileCallbacks>()) {
            QtDeviceContext dc(painter); // GDI's initial state for every tile
            const RECT bounds{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
            drawn = SUCCEEDED(callbacks->Draw(0, &dc, &bounds));
        }
        if (!drawn) {
            // A tile that does not draw itself shows its heading and snippet.
            const TileProperties& p = *tiles[i].properties;
            painter.setPen(Qt::black);
            painter.drawText(r.adjusted(4, 1, -2, 0), Qt::AlignLeft | Qt::AlignTop,
                             ToQString(p.heading) + QChar(u'\n') + ToQString(p.snippet));
        }
        painter.restore();
        // r.bottom() is the tile's last row, so the separator goes into the one-pixel gap just
        // after it.
        painter.fillRect(QRect(0, r.bottom() + 1, width(), 1), QColor(0xDD, 0xDD, 0xDD));
    }
}

void TilesView::mousePressEvent(QMouseEvent* event)
{
    // A click on a separator or below the tiles gives -1, which hides the details.
    m_selected = TileAt(event->position().toPoint().y());
    m_panel->ShowDetails(m_selected);
    update();
}

void TilesView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int index = TileAt(event->position().toPoint().y());
    const auto& tiles = m_model.Tiles();
    if (index < 0 || size_t(index) >= tiles.size())
        return;
    // Keep the tile alive through the call even if the plug-in drops its tiles.
    ComPtr<IUnknown> handle = tiles[size_t(index)].handle;
    if (auto callbacks = handle.As<TileCallbacks>())
        callbacks->HandleAction(kTileActionOpen);
}

bool TilesView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = TileAt(help->pos().y());
        const auto& tiles = m_model.Tiles();
        if (index >= 0 && size_t(index) < tiles.size()) {
            const TileProperties& p = *tiles[size_t(index)].properties;
            QString tip = ToQString(p.heading);
            if (!p.snippet.empty())
                tip += QChar(u'\n') + ToQString(p.snippet);
            const QString when = FormatTileTime(p.time);
            if (!when.isEmpty())
                tip += QChar(u'\n') + when;
            QToolTip::showText(help->globalPos(), tip, this);
        } else {
            QToolTip::hideText();
        }
        // Tool tips are handled entirely here; all other events go to QWidget.
        return true;
    }
    return QWidget::event(event);
}

// ---- SidebarWindow -------------------------------------------------------------------

SidebarWindow::SidebarWindow(Ambient ambient, int saveIntervalSeconds, QWidget* parent)
    : QWidget(parent), m_ambient(std::move(ambient))
{
    setWindowTitle(tr("Sidebar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new QWidget;
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(4, 4, 4, 4);
    m_empty = new QLabel(tr("No display plug-ins are registered.\nRegister one with sidebar-regsvr PATH.so."), m_column);
    m_empty->setWordWrap(true);
    column->addWidget(m_empty);
    // The stretch stays last and panels are inserted before it, at count() - 1, so they gather at
    // the top.
    column->addStretch(1);
    scroll->setWidget(m_column);
    outer->addWidget(scroll);
    resize(300, 480);

    m_saveTimer = new QTimer(this);
    connect(m_saveTimer, &QTimer::timeout, this, &SidebarWindow::SaveAll);
    // The timer is created either way; a zero or negative interval leaves periodic saving off.
    if (saveIntervalSeconds > 0)
        m_saveTimer->start(saveIntervalSeconds * 1000);
}

SidebarWindow::~SidebarWindow() { UnloadAll(); }

int SidebarWindow::LoadPlugins()
{
    int started = 0;
    auto* column = static_cast<QVBoxLayout*>(m_column->layout());
    for (const auto& record : RegisteredPlugins()) {
        if (!record.display)
            continue;
        auto* panel = new PanelWidget(record, m_ambient, m_column);
        column->insertWidget(column->count() - 1, panel);
        m_panels.push_back(panel);
        HRESULT hr = panel->Start();
        if (SUCCEEDED(hr)) {
            ++started;
        } else {
            // A panel that failed to start stays in the column with the code in its title, as
            // eight hex digits padded with zeros (5 becomes 00000005).
            panel->TitleLabel()->setText(tr("%1 (could not be started: 0x%2)")
                                             .arg(ToQString(record.title))
                                             .arg(static_cast<unsigned>(hr), 8, 16, QChar(u'0')));
        }
    }
    // The hint is hidden whenever any panel exists, started or not; the return value counts only
    // started ones.
    m_empty->setVisible(m_panels.empty());
    return started;
}

void SidebarWindow::SaveAll()
{
    for (auto* panel : m_panels)
        if (panel->Instance().IsRunning())
            panel->Save();
}

void SidebarWindow::UnloadAll()
{
    // Stop does nothing for an instance that is already stopped, so closing and then destroying
    // the window stops each plug-in once.
    for (auto* panel : m_panels)
        panel->Stop();
}

void SidebarWindow::closeEvent(QCloseEvent* event)
{
    // Plug-ins are saved and released while the window still exists.
    UnloadAll();
    event->accept();
}

} // namespace sidebar
