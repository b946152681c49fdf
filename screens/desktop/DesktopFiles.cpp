// The gallery dock, Open Recording… and the window's drops.
#include "screens/desktop/DesktopFiles.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>

#include "common/MessageQueue.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioFile.h"
#include "platform/pictures/PicturePreparation.h"
#include "screens/NavigationStack.h"
#include "screens/desktop/GalleryView.h"
#include "screens/desktop/RecordingDecoder.h"
#include "screens/Controls.h"
#include "screens/main/ViewController.h"
#include "screens/pictures/PictureDisplayViewController.h"
#include "screens/transmit/PreviewImageController.h"

namespace corvilux {

namespace {

constexpr int kStatusMs = 8000;

// The one local file a drop carries, or empty.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
    return urls.first().toLocalFile();
}

} // namespace

DesktopFiles::DesktopFiles(ViewController& controller, QMainWindow& window, std::function<QString()> folder)
    : QObject(&window), controller_(controller), window_(window), folder_(std::move(folder)) {
    gallery_ = new GalleryView(folder_);
    gallery_->opener = [this](const QString& path) { openPicture(path); };
    dock_ = new QDockWidget(QStringLiteral("Gallery"), &window_);
    dock_->setObjectName(QStringLiteral("galleryDock"));
    dock_->setWidget(gallery_);
    dock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
    dock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // A plain title: View > Gallery (Ctrl+G) closes and opens it, and the style's small
    // title buttons would be squeezed below their size.
    auto* title = new QLabel(QStringLiteral("Gallery"), dock_);
    title->setContentsMargins(6, 3, 6, 3);
    dock_->setTitleBarWidget(title);
    window_.addDockWidget(Qt::LeftDockWidgetArea, dock_);
    QAction* toggle = dock_->toggleViewAction();
    toggle->setText(QStringLiteral("&Gallery"));
    toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    toggle->setShortcutContext(Qt::WindowShortcut);
    toggle->setToolTip(QStringLiteral("Show or hide the thumbnails of the received pictures"));
    toggle->setStatusTip(toggle->toolTip());

    decoder_ = new RecordingDecoder(controller_, this);
    progress_ = new QWidget;
    auto* row = new QHBoxLayout(progress_);
    row->setContentsMargins(0, 0, 0, 0);
    bar_ = new QProgressBar(progress_);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setMaximumWidth(160);
    bar_->setToolTip(QStringLiteral("How much of the recording has been decoded"));
    cancel_ = new QToolButton(progress_);
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->setToolTip(QStringLiteral("Stop decoding the recording"));
    row->addWidget(bar_);
    row->addWidget(cancel_);
    progress_->hide();
    window_.statusBar()->addPermanentWidget(progress_);
    connect(cancel_, &QToolButton::clicked, decoder_, &RecordingDecoder::cancel);
    connect(decoder_, &RecordingDecoder::progressed, bar_, &QProgressBar::setValue);
    connect(decoder_, &RecordingDecoder::finished, this, [this](int, bool, const QString& text) {
        progress_->hide();
        openRecording_->setEnabled(true);
        controller_.SetSSTVTitle(text);
        say(text);
        gallery_->refresh();
    });

    openRecording_ = new QAction(QStringLiteral("Open &Recording…"), this);
    openRecording_->setShortcut(QKeySequence::Open);
    openRecording_->setShortcutContext(Qt::WindowShortcut);
    openRecording_->setToolTip(QStringLiteral("Decode a WAV, FLAC or OGG recording into the canvas and the gallery"));
    openRecording_->setStatusTip(openRecording_->toolTip());
    connect(openRecording_, &QAction::triggered, this, [this] {
        const QString path = recordingChooser()(&window_);
        if (!path.isEmpty()) decodeRecording(path);
    });

    connect(&controller_, &ViewController::engineMessage, this, &DesktopFiles::engineMessage);
    // Save To Photos switches the folder; the switch's handler runs after its toggle.
    if (controller_.saveToPhotosControl)
        connect(static_cast<QAbstractButton*>(controller_.saveToPhotosControl.data()), &QAbstractButton::toggled, gallery_,
                [this] { QMetaObject::invokeMethod(gallery_, &GalleryView::refresh, Qt::QueuedConnection); });
}

DesktopFiles::~DesktopFiles() = default;

QAction* DesktopFiles::galleryAction() const { return dock_->toggleViewAction(); }

std::function<QString(QWidget*)>& DesktopFiles::recordingChooser() {
    static std::function<QString(QWidget*)> choose = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Open Recording"), QDir::homePath(),
                                            QStringLiteral("Recordings (*.wav *.wave *.flac *.ogg *.oga);;All files (*)"));
    };
    return choose;
}

bool DesktopFiles::decodeRecording(const QString& path) {
    QString error;
    if (!decoder_->start(path, &error)) {
        say(error);
        return false;
    }
    bar_->setValue(0);
    progress_->show();
    openRecording_->setEnabled(false);
    say(QStringLiteral("Decoding %1…").arg(QFileInfo(path).fileName()));
    return true;
}

DesktopFiles::Dropped DesktopFiles::kindOf(const QMimeData* data, QString* path) {
    const QString file = droppedFile(data);
    if (path) *path = file;
    if (file.isEmpty() || !QFileInfo(file).isFile()) return Dropped::Nothing;
    if (QImageReader(file).canRead()) return Dropped::Picture;
    AudioFileReader reader;
    std::string error;
    if (reader.open(QFile::encodeName(file).toStdString(), &error)) return Dropped::Recording;
    return Dropped::Nothing;
}

bool DesktopFiles::accepts(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (!url.isLocalFile()) return false;
    return true;
}

void DesktopFiles::drop(const QMimeData* data) {
    QString path;
    const Dropped kind = kindOf(data, &path);
    const QString name = QFileInfo(path).fileName();
    switch (kind) {
    case Dropped::Picture: {
        if (controller_.transmitState() == TransmitState::Transmitting) {
            say(QStringLiteral("Transmitting: %1 can be chosen after the transmission").arg(name));
            return;
        }
        QString error;
        const TaggedPicture picture = loadTaggedPicture(path, &error);
        if (picture.image.isNull()) {
            say(QStringLiteral("%1: %2").arg(name, error));
            return;
        }
        controller_.setImage(picture);
        if (NavigationStack* nav = controller_.navigationController()) {
            nav->popToRoot();
            nav->push(new PreviewImageController(), QStringLiteral("Preview Image"));
        }
        say(QStringLiteral("Picture to transmit: %1").arg(name));
        return;
    }
    case Dropped::Recording: decodeRecording(path); return;
    case Dropped::Nothing:
        say(path.isEmpty() ? QStringLiteral("Only one file at a time can be dropped here")
                           : QStringLiteral("%1 is neither a picture nor a recording").arg(name));
        return;
    }
}

void DesktopFiles::engineMessage(const EngineMessage& message) {
    if (message.event == EngineEvent::PictureSaved) gallery_->refresh();
}

void DesktopFiles::openPicture(const QString& path) {
    // The display screen shows the saved-pictures folder; another folder's picture goes
    // to the desktop's viewer.
    NavigationStack* nav = controller_.navigationController();
    const QFileInfo file(path);
    if (nav && file.absolutePath() == QFileInfo(controller_.environment().documentsFolder).absoluteFilePath()) {
        nav->popToRoot();
        auto* display = new PictureDisplayViewController();
        nav->push(display);
        display->setFile(file.fileName());
        return;
    }
    if (!GalleryView::urlOpener()(QUrl::fromLocalFile(path))) say(QStringLiteral("No viewer could open %1").arg(file.fileName()));
}

void DesktopFiles::say(const QString& text) { window_.statusBar()->showMessage(text, kStatusMs); }

QString DesktopFiles::stateKey() { return QStringLiteral("desktopWindowState"); }

void DesktopFiles::saveState() {
    controller_.defaults().setString(stateKey(), QString::fromLatin1(window_.saveState().toBase64()));
}

void DesktopFiles::restoreState() {
    const QString stored = controller_.defaults().stringForKey(stateKey());
    if (!stored.isEmpty()) window_.restoreState(QByteArray::fromBase64(stored.toLatin1()));
}

} // namespace corvilux
