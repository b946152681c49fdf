// The main screen fixture of the screen tests.
#include "ScreensFixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <cmath>

#include "app/AppDelegate.h"

namespace corvilux::test {

bool soundServerRunning = false;

ScopedHome::ScopedHome(const QString& path) : path_(QDir(path).absolutePath()), saved_(qgetenv("HOME")) {
    QDir().mkpath(path_ + QStringLiteral("/Pictures"));
    qputenv("HOME", path_.toLocal8Bit());
}

ScopedHome::~ScopedHome() { qputenv("HOME", saved_); }

MainScreen::MainScreen(Layout layout, int launchCount) {
    if (!dir_.isValid()) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    QDir(dir_.path()).mkpath(QStringLiteral("Documents"));
    defaults_ = std::make_unique<UserDefaults>(dir_.filePath(QStringLiteral("settings.ini")));
    if (launchCount > 0) defaults_->setInteger(QStringLiteral("launchCount"), launchCount);

    MainScreenEnvironment environment;
    environment.defaults = defaults_.get();
    environment.documentsFolder = documentsFolder();
    environment.picturesFolder = dir_.filePath(QStringLiteral("Pictures"));
    systemVersion = 7.0f;
    controller_ = std::make_unique<ViewController>(environment);
    const bool pad = layout == Layout::Tablet;
    if (pad)
        controller_->createPadUI();
    else
        controller_->createPhoneUI();

    window_ = new NavigationStack(controller_->theView);
    switch (layout) {
    case Layout::Phone: window_->resize(kPhoneWindowWidth, kPhoneWindowHeight); break;
    case Layout::PhoneWithoutToolbar: window_->resize(kPhoneWindowWidth, kPhoneMinimumWindowHeight); break;
    case Layout::Tablet: window_->resize(kTabletWindowShort, kTabletWindowLong); break;
    }
    window_->show();
    QApplication::setActiveWindow(window_);
    if (!QTest::qWaitForWindowExposed(window_)) ADD_FAILURE() << "window not exposed";
    settle();
}

MainScreen::~MainScreen() {
    delete window_.data();
    settle();
    controller_.reset();
}

void MainScreen::settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

ScopedPictureSources::ScopedPictureSources(PictureSources replacement) : saved_(pictureSources()) {
    pictureSources() = std::move(replacement);
}

ScopedPictureSources::~ScopedPictureSources() { pictureSources() = saved_; }

PictureChooser answeringChooser(std::optional<TaggedPicture> picture, int* opened) {
    return [picture, opened](QWidget* parent, PictureDone done) {
        if (opened) ++*opened;
        QMetaObject::invokeMethod(
            parent, [picture, done] { done(picture); }, Qt::QueuedConnection);
    };
}

QImage solidPicture(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

void tapAt(QWidget* widget, QPointF point) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point.toPoint());
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace corvilux::test
