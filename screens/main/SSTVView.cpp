// The canvas view's drawing and touch handling.
#include "screens/main/SSTVView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QtEndian>

#include <algorithm>

#include "common/Log.h"
#include "receiver/Adjustments.h"
#include "receiver/Canvas.h"
#include "screens/main/ViewController.h"

namespace corvilux {

double lastTouchX = 0;
double lastTouchY = 0;

SSTVView::SSTVView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_OpaquePaintEvent); // every redraw covers the whole view
}

void SSTVView::copyCanvas(int width, int height) {
    width = std::clamp(width, 1, int(canvasWidth));
    height = std::clamp(height, 1, int(canvasHeight));
    if (picture_.width() != width || picture_.height() != height)
        picture_ = QImage(width, height, QImage::Format_RGB32);
    // The canvas holds alpha, red, green, blue in memory order: a big-endian 0xAARRGGBB.
    copyCanvasRect(*ourContext, width, height, picture_.bits());
    auto* p = reinterpret_cast<quint32*>(picture_.bits());
    const qsizetype n = qsizetype(width) * height;
    for (qsizetype i = 0; i < n; ++i) p[i] = qFromBigEndian(p[i]) | 0xFF000000u;
}

QImage SSTVView::shownPicture() {
    if (!ourContext || !theViewController) return QImage();
    const SSTVMode& mode = theViewController->engine().currentMode();
    copyCanvas(mode.displayWidth, mode.displayHeight);
    return picture_;
}

void SSTVView::paintEvent(QPaintEvent*) { drawRect(rect()); }

void SSTVView::drawRect(const QRect& rect) {
    QPainter painter(this);
    if (!ourContext || !theViewController) {
        painter.fillRect(rect, Qt::black);
        return;
    }
    const SSTVMode& mode = theViewController->engine().currentMode();
    copyCanvas(mode.displayWidth, mode.displayHeight);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect), picture_);
}

void SSTVView::touchesBegan(QPointF location) {
    lastTouchX = location.x();
    lastTouchY = location.y();
    sstvLog("touchesBegan %g %g ", location.x(), location.y());
}

void SSTVView::touchesMoved(QPointF location, int touchCount) {
    sstvLog("touchesMoved %g %g ", location.x(), location.y());
    const TouchDelta d = touchDelta(location.x(), location.y(), lastTouchX, lastTouchY, touchCount);
    lastTouchX = location.x();
    lastTouchY = location.y();
    if (theViewController) theViewController->touchDragX(d.dx, d.dy);
}

bool SSTVView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty()) return true;
        const QPointF location = mapToParent(touch->points().first().position());
        if (event->type() == QEvent::TouchBegin)
            touchesBegan(location);
        else if (event->type() == QEvent::TouchUpdate)
            touchesMoved(location, int(touch->points().size()));
        event->accept();
        return true;
    }
    default: return QWidget::event(event);
    }
}

// With a mouse: a left-button drag is one finger, a right-button or Ctrl+ drag two.
void SSTVView::mousePressEvent(QMouseEvent* event) {
    if (event->source() != Qt::MouseEventNotSynthesized) return;
    touchesBegan(mapToParent(event->position()));
}

void SSTVView::mouseMoveEvent(QMouseEvent* event) {
    if (event->source() != Qt::MouseEventNotSynthesized || event->buttons() == Qt::NoButton) return;
    const bool twoFingers = (event->buttons() & Qt::RightButton) || (event->modifiers() & Qt::ControlModifier);
    touchesMoved(mapToParent(event->position()), twoFingers ? 2 : 1);
}

} // namespace corvilux
