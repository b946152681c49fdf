// What the desktop window does with files: the gallery panel, File > Open Recording…
// with its progress in the status bar, and files dropped on the window.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QDockWidget;
class QMainWindow;
class QMimeData;
class QProgressBar;
class QToolButton;
class QWidget;

namespace corvilux {

class GalleryView;
class RecordingDecoder;
class ViewController;
struct EngineMessage;

class DesktopFiles : public QObject {
    Q_OBJECT
public:
    // folder: where the window saves and lists pictures.
    DesktopFiles(ViewController& controller, QMainWindow& window, std::function<QString()> folder);
    ~DesktopFiles() override;

    GalleryView* gallery() const { return gallery_; }
    QDockWidget* galleryDock() const { return dock_; }
    RecordingDecoder& decoder() const { return *decoder_; }
    QWidget* progress() const { return progress_; }
    QProgressBar* progressBar() const { return bar_; }
    QToolButton* cancelButton() const { return cancel_; }

    QAction* openRecordingAction() const { return openRecording_; }
    QAction* galleryAction() const;

    // The recording chooser of Open Recording…: a file dialog; tests replace it.
    static std::function<QString(QWidget* parent)>& recordingChooser();
    // Decodes path into the canvas and the gallery; false with the reason in the status bar.
    bool decodeRecording(const QString& path);

    // What a drop on the window would be: a picture to transmit, a recording to decode.
    enum class Dropped { Nothing, Picture, Recording };
    static Dropped kindOf(const QMimeData* data, QString* path);
    // Whether the window takes a drag of data (local files; more than one is refused on the drop).
    static bool accepts(const QMimeData* data);
    // A picture becomes the one to transmit (the preview shows it); a recording is decoded;
    // anything else is said in the status bar and left alone.
    void drop(const QMimeData* data);

    // The gallery's place and visibility with the window's state in the settings store.
    static QString stateKey();
    void saveState();
    void restoreState();

private:
    void engineMessage(const EngineMessage& message);
    void openPicture(const QString& path);
    void say(const QString& text);

    ViewController& controller_;
    QMainWindow& window_;
    std::function<QString()> folder_;
    GalleryView* gallery_ = nullptr;
    QDockWidget* dock_ = nullptr;
    RecordingDecoder* decoder_ = nullptr;
    QWidget* progress_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QToolButton* cancel_ = nullptr;
    QAction* openRecording_ = nullptr;
};

} // namespace corvilux
