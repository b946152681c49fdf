// The file chooser and the camera capture screen behind the transmit menu's first rows.
#include "screens/transmit/PictureSources.h"

#include <QCamera>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QImageReader>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

#include "common/Log.h"

namespace corvilux {
namespace {

void chooseFromFiles(QWidget* parent, PictureDone done);
void chooseFromCamera(QWidget* parent, PictureDone done);

// Hands the chooser's one answer on, whatever ends the chooser first.
struct OneAnswer {
    PictureDone done;
    bool answered = false;
    void operator()(std::optional<TaggedPicture> picture) {
        if (answered) return;
        answered = true;
        if (done) done(std::move(picture));
    }
};

void chooseFromFiles(QWidget* parent, PictureDone done) {
    QWidget* window = parent ? parent->window() : nullptr;
    auto* dialog = new QFileDialog(window, QStringLiteral("Select Image File from Roll"), pictureChooserFolder(),
                                   pictureChooserFilter());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<OneAnswer>(OneAnswer{std::move(done)});
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer, window](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) {
            (*answer)(std::nullopt);
            return;
        }
        QString error;
        TaggedPicture picture = loadTaggedPicture(files.first(), &error);
        if (picture.image.isNull()) {
            sstvLog("%s", error.toLocal8Bit().constData());
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Select Image File from Roll"), error,
                                        QMessageBox::Ok, window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            (*answer)(std::nullopt);
            return;
        }
        (*answer)(std::move(picture));
    });
    dialog->open();
}

void chooseFromCamera(QWidget* parent, PictureDone done) {
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty()) {
        if (done) done(std::nullopt);
        return;
    }
    QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) device = cameras.first();
    auto* dialog = new CameraCaptureDialog(device, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<OneAnswer>(OneAnswer{std::move(done)});
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result != QDialog::Accepted || dialog->picture().isNull()) {
            (*answer)(std::nullopt);
            return;
        }
        // A still from the capture session is already upright.
        (*answer)(TaggedPicture{dialog->picture(), 0});
    });
    dialog->open();
}

PictureSources processSources = desktopPictureSources();

} // namespace

PictureSources& pictureSources() { return processSources; }

PictureSources desktopPictureSources() {
    PictureSources sources;
    sources.cameraAvailable = [] { return !QMediaDevices::videoInputs().isEmpty(); };
    sources.photoLibrary = chooseFromFiles;
    sources.camera = chooseFromCamera;
    return sources;
}

QString pictureChooserFolder() { return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); }

QString pictureChooserFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// ---- The capture screen ----

CameraCaptureDialog::CameraCaptureDialog(const QCameraDevice& device, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Use Camera"));
    setModal(true);

    viewfinder_ = new QLabel(this);
    viewfinder_->setMinimumSize(320, 240);
    viewfinder_->setAlignment(Qt::AlignCenter);
    viewfinder_->setStyleSheet(QStringLiteral("background: black; color: white;"));
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    takeButton_ = new QPushButton(QStringLiteral("Take Picture"), this);
    takeButton_->setEnabled(false);
    takeButton_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(takeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(viewfinder_, 1);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    camera_ = new QCamera(device, this);
    session_ = new QMediaCaptureSession(this);
    capture_ = new QImageCapture(this);
    sink_ = new QVideoSink(this);
    session_->setCamera(camera_);
    session_->setImageCapture(capture_);
    session_->setVideoSink(sink_);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(takeButton_, &QPushButton::clicked, this, &CameraCaptureDialog::takePicture);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) { showFrame(frame.toImage()); });
    connect(capture_, &QImageCapture::readyForCaptureChanged, takeButton_, &QPushButton::setEnabled);
    connect(capture_, &QImageCapture::imageAvailable, this, [this](int, const QVideoFrame& frame) {
        picture_ = frame.toImage();
        if (picture_.isNull()) {
            message_->setText(QStringLiteral("The camera delivered no picture; try again."));
            return;
        }
        accept();
    });
    connect(capture_, &QImageCapture::errorOccurred, this, [this](int, QImageCapture::Error, const QString& text) {
        sstvLog("camera capture: %s", text.toLocal8Bit().constData());
        message_->setText(text);
    });
    connect(camera_, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
        sstvLog("camera: %s", text.toLocal8Bit().constData());
        message_->setText(text);
        takeButton_->setEnabled(false);
    });
    camera_->start();
}

CameraCaptureDialog::~CameraCaptureDialog() {
    if (camera_) camera_->stop();
}

void CameraCaptureDialog::showFrame(const QImage& frame) {
    if (frame.isNull()) return;
    viewfinder_->setPixmap(QPixmap::fromImage(
        frame.scaled(viewfinder_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void CameraCaptureDialog::takePicture() {
    if (!capture_->isReadyForCapture()) return;
    takeButton_->setEnabled(false);
    capture_->capture();
}

} // namespace corvilux
