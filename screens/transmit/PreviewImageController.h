// The preview: the picture a transmission would send now, overlay included, stretched to
// 320 x 256 points at the top left.
#pragma once

#include <QImage>
#include <QWidget>

namespace corvilux {

class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);

    // What drawRect shows: the controller's picture with the overlay, or a null image.
    static QImage pictureToShow();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PreviewImageController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPreviewWidth = 320; // points
    static constexpr int kPreviewHeight = 256;

    explicit PreviewImageController(QWidget* parent = nullptr); // initWithNibName:bundle:, loadView

    PreviewView* theView;
};

} // namespace corvilux
