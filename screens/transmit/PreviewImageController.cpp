// The preview screen and its view.
#include "screens/transmit/PreviewImageController.h"

#include <QPainter>

#include "common/Log.h"
#include "screens/main/ViewController.h"

namespace corvilux {

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {}

QImage PreviewView::pictureToShow() {
    if (!theViewController) return {};
    const std::optional<QImage> picture = theViewController->getImage();
    return picture ? *picture : QImage();
}

void PreviewView::paintEvent(QPaintEvent*) {
    // Fetched afresh at every drawing, so the stored text, colour and size always show.
    const QImage picture = pictureToShow();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!picture.isNull()) painter.drawImage(QRectF(rect()), picture); // stretched, as a transmission sends it
    sstvLog("drawRect image %dx%d", picture.width(), picture.height());
}

PreviewImageController::PreviewImageController(QWidget* parent) : QWidget(parent) {
    theView = new PreviewView(this);
    theView->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
}

} // namespace corvilux
