/*
 * Turns a left press and a left release inside the label into one clicked() signal, and keeps a
 * hover flag that is set while the pointer or the focus is on it.
 */
#include "gui/StaticHandLink.h"

#include <QMouseEvent>

#include "gui/Accessible.h"

namespace gui {

StaticHandLink::StaticHandLink(QWidget* parent) : QLabel(parent)
{
    InstallAccessibleFactory();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);
}

void StaticHandLink::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    QLabel::enterEvent(event);
}

void StaticHandLink::leaveEvent(QEvent* event)
{
    m_hover = false;
    QLabel::leaveEvent(event);
}

void StaticHandLink::mousePressEvent(QMouseEvent* event)
{
    // Only a visible label records the press; other buttons go on to QLabel.
    if (event->button() == Qt::LeftButton && isVisible()) {
        m_pressed = true;
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void StaticHandLink::mouseReleaseEvent(QMouseEvent* event)
{
    // The press flag is cleared on every release, so a later release without a new press cannot
    // click.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint())) {
        // Hover is dropped after a click even if the pointer stays over the label.
        m_hover = false;
        event->accept();
        emit clicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void StaticHandLink::focusInEvent(QFocusEvent* event)
{
    m_hover = true;
    QLabel::focusInEvent(event);
}

void StaticHandLink::focusOutEvent(QFocusEvent* event)
{
    m_hover = false;
    QLabel::focusOutEvent(event);
}

} // namespace gui
