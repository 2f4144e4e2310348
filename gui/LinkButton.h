#pragma once
// A push button drawn as a hyperlink: bold underlined text on the dialog
// background, the hand cursor over it, the hover colour while the pointer is
// over it or Enter is held on it. clicked() is its command: after a press and a
// release inside it, once per press of Enter (queued, as a posted command), and
// for the space bar as any button.

#include <QAbstractButton>

#include <vector>
#include <QColor>
#include <QFont>

#include "platform/Export.h"

namespace gui {

class VELK_API LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(QWidget* parent = nullptr, QColor normal = QColor(134, 41, 94),
                        QColor hover = QColor(103, 33, 73));

    bool Hover() const { return m_hover; }
    bool Pressed() const { return m_pressed; }
    bool KeyHeld() const { return m_keyHeld; }
    // Sends the command now, as a release inside the link does.
    void Activate();

    // The link as it is drawn, at its current size.
    QImage Render() const;
    // The font its text is drawn in: the link font, made smaller when the
    // text does not fit the control.
    QFont DrawnFont() const;
    // Links shown side by side are drawn in one size: the smallest any of
    // them needs to fit.
    static void DrawInOneSize(const std::vector<LinkButton*>& links);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void Draw(QPainter& painter) const;
    void SetHover(bool hover);

    bool m_pressed = false;
    bool m_hover = false;
    bool m_keyHeld = false;
    QColor m_normalColour;
    QColor m_hoverColour;
    QFont m_normalFont;
    QFont m_hoverFont;
};

} // namespace gui
