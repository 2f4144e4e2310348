#pragma once
// The white panel of the results: "Velk level:" on the left and the level with
// one decimal in the link colour, ending 2 pixels before the right edge.

#include <QFont>
#include <QImage>
#include <QWidget>

#include "platform/Export.h"

namespace gui {

class VELK_API WhiteFrame : public QWidget {
    Q_OBJECT
public:
    explicit WhiteFrame(QWidget* parent = nullptr);

    // The font the panel writes with, and the level; set before it is shown.
    void SetValue(const QFont& font, double value);
    double Value() const { return m_value; }
    // "Velk level: 2.1", what the panel reads as.
    QString Text() const;
    static QString FormatValue(double value);

    QImage Render() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Draw(QPainter& painter) const;

    double m_value = 0.0;
    QFont m_font;
};

} // namespace gui
