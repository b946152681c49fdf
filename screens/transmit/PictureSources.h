// Where the transmit menu gets a picture from: a file chooser on the user's pictures
// folder and, when Qt Multimedia finds a camera, a capture screen that takes one still.
#pragma once

#include <QCameraDevice>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <functional>
#include <optional>

#include "platform/pictures/PicturePreparation.h"

class QCamera;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QPushButton;
class QVideoSink;

namespace corvilux {

// Called once per choice: with the picture as stored (its orientation tag set), or with
// nothing when the user cancelled.
using PictureDone = std::function<void(std::optional<TaggedPicture>)>;
// Opens a chooser above parent's window and returns at once; done follows later.
using PictureChooser = std::function<void(QWidget* parent, PictureDone done)>;

struct PictureSources {
    std::function<bool()> cameraAvailable; // whether a camera can take a picture
    PictureChooser photoLibrary;           // "Select Image File from Roll"
    PictureChooser camera;                 // "Use Camera"
};

// The process's picture sources, the real ones unless a test replaced them.
PictureSources& pictureSources();
// The real ones: QMediaDevices' video inputs, a QFileDialog, the capture screen.
PictureSources desktopPictureSources();

// The file chooser's start folder: the user's pictures folder.
QString pictureChooserFolder();
// "Pictures (*.png *.jpg ...)": every format Qt reads here.
QString pictureChooserFilter();

// The capture screen: a live view of the camera, "Take Picture" and "Cancel". It
// finishes Accepted with picture() set once a still has arrived.
class CameraCaptureDialog : public QDialog {
    Q_OBJECT
public:
    explicit CameraCaptureDialog(const QCameraDevice& device, QWidget* parent = nullptr);
    ~CameraCaptureDialog() override;

    const QImage& picture() const { return picture_; }

private:
    void showFrame(const QImage& frame);
    void takePicture();

    QCamera* camera_ = nullptr;
    QMediaCaptureSession* session_ = nullptr;
    QImageCapture* capture_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QLabel* viewfinder_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* takeButton_ = nullptr;
    QImage picture_;
};

} // namespace corvilux
