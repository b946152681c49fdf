// The picture display screen: drawing, deleting, and e-mail through xdg-email.
#include "screens/pictures/PictureDisplayViewController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QResizeEvent>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Addresses.h"
#include "common/Log.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"

namespace corvilux {
namespace {

constexpr int kButtonHeight = 37;  // points
constexpr int kStripTop = 10;      // tablet: the strip of buttons
constexpr int kStripHeight = 60;
constexpr int kStripButtonTop = 20;

QImage loadPicture(const QString& path) {
    // Only a regular file: reading a FIFO or a device would wait for ever.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

QString folder() { return theViewController ? theViewController->environment().documentsFolder : QString(); }

} // namespace

// ---- PictureDisplayView ----

PictureDisplayView::PictureDisplayView(QWidget* parent) : QWidget(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
}

void PictureDisplayView::setFilePath(const QString& path) {
    theImage = loadPicture(path);
    update();
    sstvLog("setFilePath %s picture %dx%d", path.toLocal8Bit().constData(), theImage.width(), theImage.height());
}

QRect PictureDisplayView::pictureRect(bool pad, bool landscape) {
    if (pad) return landscape ? QRect(192, 95, 640, 512) : QRect(64, 223, 640, 512);
    return landscape ? QRect(80, 0, 320, 256) : QRect(0, 0, 320, 256);
}

QRect PictureDisplayView::pictureRect() const {
    return pictureRect(theViewController && theViewController->isPad(), isLandscape());
}

void PictureDisplayView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    sstvLog("drawRect %g %g %d", double(event->rect().width()), double(event->rect().height()), isLandscape() ? 3 : 1);
    if (theImage.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(pictureRect()), theImage); // stretched, whatever the picture's size
}

// ---- PictureDisplayViewController ----

PictureDisplayViewController::PictureDisplayViewController(QWidget* parent) : QWidget(parent) {
    pad_ = theViewController && theViewController->isPad();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ourView = new PictureDisplayView(this);
    layout->addWidget(ourView);
    sstvLog("PictureDisplayViewController loadView");

    deleteBarButton = makeBarButton(QStringLiteral("Delete"));
    connect(deleteBarButton, &QToolButton::clicked, this, [this] { Delete(); });
    NavigationStack::setRightItems(this, {deleteBarButton.data()});

    ourView->setFilePath(filePathString);

    QWidget* buttonParent = ourView;
    if (pad_) {
        buttonStrip = new QWidget(ourView);
        buttonParent = buttonStrip;
    }
    auto makeButton = [buttonParent](const QString& title) {
        auto* b = new QPushButton(title, buttonParent);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    emailButton = makeButton(QStringLiteral("Send Email"));
    tweetButton = makeButton(QStringLiteral("Tweet"));
    facebookButton = makeButton(QStringLiteral("Facebook"));
    connect(emailButton, &QPushButton::clicked, this, [this] { Email(); });
    connect(tweetButton, &QPushButton::clicked, this, [this] { Tweet(); });
    connect(facebookButton, &QPushButton::clicked, this, [this] { SendFacebook(); });

    emailButton->setEnabled(!mailProgram().isEmpty());
    // This desktop has no social compose sheet: the two buttons are hidden.
    tweetButton->hide();
    facebookButton->hide();
    placeButtons();
}

void PictureDisplayViewController::placeButtons() {
    if (pad_) {
        const float w = static_cast<float>(ourView->width());
        const int third = static_cast<int>(w / 3);
        buttonStrip->setGeometry(0, kStripTop, static_cast<int>(w), kStripHeight);
        emailButton->setGeometry(0, kStripButtonTop, third, kButtonHeight);
        tweetButton->setGeometry(third, kStripButtonTop, third, kButtonHeight);
        facebookButton->setGeometry(static_cast<int>(2 * w / 3), kStripButtonTop, third, kButtonHeight);
    } else {
        emailButton->setGeometry(10, 300, 93, kButtonHeight);
        tweetButton->setGeometry(113, 300, 93, kButtonHeight);
        facebookButton->setGeometry(217, 300, 93, kButtonHeight);
    }
}

void PictureDisplayViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
    const bool landscape = width() > height();
    if (!laidOut_) {
        laidOut_ = true;
        landscape_ = landscape;
    } else if (landscape != landscape_) {
        sstvLog("PictureDisplayViewController didRotateFromInterfaceOrientation %d %d", landscape_ ? 3 : 1,
                landscape ? 3 : 1);
        landscape_ = landscape;
        ourView->update();
    }
}

bool PictureDisplayViewController::isBareFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QDir::separator()) && !name.contains(QChar(0));
}

bool PictureDisplayViewController::setFile(const QString& name) {
    sstvLog("%s", name.toLocal8Bit().constData());
    if (!isBareFileName(name)) {
        sstvLog("setFile: '%s' is not a bare file name; refused", name.toLocal8Bit().constData());
        return false;
    }
    if (pad_) NavigationStack::setTitle(this, name);
    fileName = name;
    filePathString = QDir(folder()).filePath(name);
    sstvLog("%s", filePathString.toLocal8Bit().constData());
    ourView->setFilePath(filePathString);
    return true;
}

void PictureDisplayViewController::Delete() {
    sstvLog("%s", filePathString.toLocal8Bit().constData());
    // No confirmation; a failure is ignored and the list still shows the file.
    if (!filePathString.isEmpty()) QFile::remove(filePathString);
    NavigationStack* nav = NavigationStack::of(this);
    if (nav && nav->topScreen() == this) nav->pop();
}

QString PictureDisplayViewController::bodyText() const {
    const QString address = theViewController ? productWebPageAddress(theViewController->defaults()) : QString();
    return QStringLiteral("Received with Corvilux ") + address;
}

QString PictureDisplayViewController::mailProgram() { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); }

QStringList PictureDisplayViewController::emailArguments() const {
    // The saved file is the picture's PNG already, named as the attachment should be.
    return {QStringLiteral("--subject"), QStringLiteral("SSTV Image"), QStringLiteral("--body"), bodyText(),
            QStringLiteral("--attach"), QFileInfo(filePathString).absoluteFilePath()};
}

void PictureDisplayViewController::Email() {
    const QImage picture = loadPicture(filePathString);
    if (picture.isNull()) {
        sstvLog("Email: no picture in '%s'", filePathString.toLocal8Bit().constData());
        return;
    }
    const QString program = mailProgram();
    if (program.isEmpty()) {
        sstvLog("Email: xdg-email is not installed");
        return;
    }
    // Detached: the mail program may stay open longer than this screen or the process.
    qint64 pid = 0;
    if (!QProcess::startDetached(program, emailArguments(), QString(), &pid)) {
        sstvLog("Email: %s did not start", program.toLocal8Bit().constData());
        return;
    }
    sstvLog("presentModalViewController");
}

void PictureDisplayViewController::Tweet() { postImage(loadPicture(filePathString), QStringLiteral("Twitter")); }

void PictureDisplayViewController::SendFacebook() { postImage(loadPicture(filePathString), QStringLiteral("Facebook")); }

void PictureDisplayViewController::postImage(const QImage&, const QString&) {
    // There is no social compose sheet on this desktop.
    sstvLog("Service Unavailable");
}

bool PictureDisplayViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    sstvLog("PictureDisplayViewController shouldAutorotateToInterfaceOrientation %d", orientation);
    return true;
}

} // namespace corvilux
