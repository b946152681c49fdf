// The desktop window's gallery: thumbnails of the received pictures in the save folder,
// newest first, with open, delete, copy and show-in-folder; a thumbnail dragged out is
// the picture's file.
#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMimeData;
class QUrl;

namespace corvilux {

// The list itself: a drag carries the pictures' files, and only copies them.
class GalleryList : public QListWidget {
    Q_OBJECT
public:
    explicit GalleryList(QWidget* parent = nullptr);

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    void startDrag(Qt::DropActions supportedActions) override;
};

class GalleryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumbnailWidth = 128;
    static constexpr int kThumbnailHeight = 102;
    static constexpr int kPathRole = Qt::UserRole;

    // folder names the folder to list each time the list is read (it follows "Save To Photos").
    explicit GalleryView(std::function<QString()> folder, QWidget* parent = nullptr);
    ~GalleryView() override; // the thumbnail maker stops first

    // One column of thumbnails beside the canvas.
    QSize sizeHint() const override { return {kThumbnailWidth + 48, 400}; }
    QSize minimumSizeHint() const override { return {kThumbnailWidth + 32, 160}; }

    QString folder() const { return folder_ ? folder_() : QString(); }
    QListWidget* list() const { return list_; }
    // The pictures listed, newest first.
    QStringList paths() const;
    // The picture chosen in the list, empty when none.
    QString currentPath() const;
    void setCurrentPath(const QString& path);
    // Whether the row's thumbnail has been made.
    bool hasThumbnail(int row) const;
    // Thumbnails still to be made.
    int thumbnailsPending() const { return pending_; }

    // The files of paths as a drag or the clipboard carries them.
    static QMimeData* fileData(const QStringList& paths);

    QAction* openAction() const { return openAction_; }
    QAction* deleteAction() const { return deleteAction_; }
    QAction* copyAction() const { return copyAction_; }
    QAction* showFolderAction() const { return showFolderAction_; }

    // What open does with a picture (the window sets it); by default the desktop's viewer.
    std::function<void(const QString& path)> opener;
    // Asks before a picture is deleted; by default a question box.
    std::function<bool(QWidget* parent, const QString& path)> confirmDelete;
    // How a folder or file is shown (the file manager); tests replace it.
    static std::function<bool(const QUrl&)>& urlOpener();

    // Reads the folder again (a picture saved, the folder changed, Save To Photos switched).
    void refresh();

    void openCurrent();
    void deleteCurrent();
    void copyCurrent();
    void showInFolder();

signals:
    // The list was read again.
    void listed();

private:
    struct Thumbnail {
        qint64 modified = 0;
        qint64 size = 0;
        bool readable = true;
        QPixmap pixmap; // null until made
    };
    void watch(const QString& folder);
    void makeThumbnails(const QStringList& paths);
    void thumbnailMade(int generation, const QString& path, const QImage& image, bool readable);
    void syncActions();

    std::function<QString()> folder_;
    GalleryList* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QAction* openAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* showFolderAction_ = nullptr;
    QFileSystemWatcher watcher_;
    QString watched_;
    QTimer changed_; // a burst of folder changes reads the folder once
    QHash<QString, Thumbnail> thumbnails_;
    QPixmap placeholder_;
    int pending_ = 0;
    int generation_ = 0;
    std::shared_ptr<std::atomic<int>> current_ = std::make_shared<std::atomic<int>>(0);
    QThreadPool maker_;
};

} // namespace corvilux
