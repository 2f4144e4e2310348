#pragma once
// The scan's progress bar: a purple gradient that grows with the percentage
// over a grey-framed white strip 10 pixels high, and under it a row of small
// squares of which one, moving every 300 ms while the bar is shown, is purple.

#include <QImage>
#include <QWidget>

#include "platform/Export.h"

namespace gui {

class VELK_API ProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHide = 0;
    static constexpr int kShow = 5;
    static constexpr int kIntervalMs = 300;

    explicit ProgressBar(QWidget* parent = nullptr);

    void SetPos(int percent);
    int Pos() const { return m_position; }
    // kHide stops the animation and hides; kShow restarts it from the first
    // square and shows; anything else only hides (0) or shows.
    void Show(int command);
    int MovingIndex() const { return m_movingIndex; }
    bool Animating() const { return m_timer != 0; }
    // One tick of the animation: the next square, back to the first after the last.
    void Advance();

    // The picture of the bar at its current size, as it is put on the screen.
    QImage Render() const;
    // Paints the bar into `painter` over `client` (in the painter's co-ordinates).
    void Paint(QPainter& painter, const QRect& client) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_position = 0;
    int m_movingIndex = 0;
    int m_squareCount = 6;
    int m_timer = 0;
};

} // namespace gui
