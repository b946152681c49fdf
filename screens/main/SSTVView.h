// The canvas view: shows the current mode's rectangle of the receive canvas scaled to
// fill the view, and turns drags on it into phase and skew changes.
#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

namespace corvilux {

struct Canvas;

// The last touch position on the canvas view, in the coordinates of the view's parent.
extern double lastTouchX;
extern double lastTouchY;

class SSTVView : public QWidget {
    Q_OBJECT
public:
    explicit SSTVView(QWidget* parent = nullptr);

    void setOurContext(Canvas* context) { ourContext = context; }
    Canvas* ourContext = nullptr;

    // A copy of the mode's rectangle of the canvas, as drawRect shows it.
    QImage shownPicture();

    // A drag as the touch handlers see it: location in the parent's coordinates and the
    // number of fingers on the view.
    void touchesBegan(QPointF location);
    void touchesMoved(QPointF location, int touchCount);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void drawRect(const QRect& rect);
    void copyCanvas(int width, int height);

    QImage picture_; // reused between redraws
};

} // namespace corvilux
