#pragma once
// A picture that acts as a link: it shows its picture unchanged, the hand
// cursor while the pointer is over it, and sends clicked() when pressed and
// released inside it.

#include <QLabel>

#include "platform/Export.h"

namespace gui {

class VELK_API StaticHandLink : public QLabel {
    Q_OBJECT
public:
    explicit StaticHandLink(QWidget* parent = nullptr);
    bool Hover() const { return m_hover; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_hover = false;
    bool m_pressed = false;
};

} // namespace gui
