/*
 * Draws a text link and turns pointer and Enter input into clicked(). The hover, pressed and
 * key-held flags are set by the event handlers and read by Draw, which fits the text to the
 * control's width on every paint. DrawInOneSize shrinks the stored fonts of a group so they all
 * draw at one size.
 */
#include "gui/LinkButton.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "gui/Accessible.h"
#include "gui/DialogFont.h"
#include "gui/DialogPainting.h"

namespace gui {
namespace {
QFont LinkFont()
{
    QFont font = StatusBarFont();
    font.setBold(true);
    font.setUnderline(true);
    return font;
}
bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }
} // namespace

LinkButton::LinkButton(QWidget* parent, QColor normal, QColor hover)
    : QAbstractButton(parent), m_normalColour(normal), m_hoverColour(hover), m_normalFont(LinkFont()),
      m_hoverFont(LinkFont())
{
    InstallAccessibleFactory();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Mouse tracking delivers moves with no button held, which the hover state is worked out from.
    setMouseTracking(true);
}

void LinkButton::Activate() { emit clicked(false); }

void LinkButton::Draw(QPainter& painter) const
{
    const bool lit = m_hover || m_keyHeld;
    // The background is filled first because the widget draws every pixel itself.
    FillRect(painter, 0, 0, width(), height(), GetWindowBackColor());
    painter.setFont(FitToWidth(lit ? m_hoverFont : m_normalFont, text(), width()));
    painter.setPen(lit ? m_hoverColour : m_normalColour);
    painter.drawText(QRect(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine |
                                                        Qt::TextShowMnemonic, text());
}

QFont LinkButton::DrawnFont() const { return FitToWidth(m_normalFont, text(), width()); }

void LinkButton::DrawInOneSize(const std::vector<LinkButton*>& links)
{
    // Zero marks that no size is seen yet; with an empty list nothing changes. Example: links
    // needing 12, 11 and 10 pixels are all set to 10, and later fits start from that size.
    int smallest = 0;
    for (const LinkButton* link : links) {
        const int size = QFontInfo(link->DrawnFont()).pixelSize();
        if (smallest == 0 || size < smallest)
            smallest = size;
    }
    for (LinkButton* link : links) {
        link->m_normalFont.setPixelSize(smallest);
        link->m_hoverFont.setPixelSize(smallest);
        link->update();
    }
}

QImage LinkButton::Render() const
{
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    Draw(painter);
    return image;
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Draw(painter);
}

void LinkButton::SetHover(bool hover)
{
    if (hover == m_hover)
        return;
    m_hover = hover;
    // repaint draws at once rather than queueing, and only when the state changes.
    repaint();
}

void LinkButton::enterEvent(QEnterEvent* event)
{
    if (isEnabled())
        SetHover(true);
    QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event)
{
    // While the button is held the pointer still belongs to the link; the
    // moves decide then.
    if (!m_pressed)
        SetHover(false);
    QAbstractButton::leaveEvent(event);
}

void LinkButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    SetHover(rect().contains(event->position().toPoint()));
    event->accept();
}

void LinkButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    m_pressed = true;
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

// A second click is handled as a press so a quick double click still fires on its release.
void LinkButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void LinkButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool wasPressed = m_pressed;
    m_pressed = false;
    const bool inside = rect().contains(event->position().toPoint());
    event->accept();
    // A release inside after a press here fires; a release outside only clears the hover; a
    // release inside without a press here leaves the hover as it is.
    if (wasPressed && inside) {
        SetHover(false);
        Activate();
    } else if (!inside) {
        SetHover(false);
    }
}

void LinkButton::keyPressEvent(QKeyEvent* event)
{
    if (!IsEnter(event)) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    event->accept();
    // A held key repeats; the link fires once per press.
    if (m_keyHeld || event->isAutoRepeat())
        return;
    m_keyHeld = true;
    repaint();
    // Queued, so the command runs after this handler returns, as a posted command would.
    QMetaObject::invokeMethod(this, &LinkButton::Activate, Qt::QueuedConnection);
}

void LinkButton::keyReleaseEvent(QKeyEvent* event)
{
    if (!IsEnter(event)) {
        QAbstractButton::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // Auto-repeat releases are skipped; only the real release clears the held state.
    if (event->isAutoRepeat())
        return;
    m_keyHeld = false;
    repaint();
}

} // namespace gui
