// The desktop window's gallery: thumbnails of the received pictures in the save folder,
// newest first, with open, delete, copy and show-in-folder; a thumbnail dragged out is
// the picture's file.
#pragma once

#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMimeData;
class QUrl;

namespace corvilux {

// The pictures of the folder, newest first. Thumbnails are made on a pool thread when a
// row is first shown (the newest few at once), so thousands of pictures cost the main
// thread only their names and dates.
class GalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kPathRole = Qt::UserRole;

    explicit GalleryModel(QObject* parent = nullptr);
    ~GalleryModel() override; // the thumbnail maker stops first

    // Lists folder again; thumbnails already made are kept while their file is unchanged.
    void list(const QString& folder);
    QString path(int row) const;
    int rowOf(const QString& path) const;
    bool hasThumbnail(int row) const;
    int thumbnailsPending() const { return int(queued_.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // A drag copies: the picture stays in the folder whatever the target does.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    struct Entry {
        QString path;
        QString name;
        qint64 modified = 0; // ms since the epoch
        qint64 size = 0;
    };
    struct Thumbnail {
        qint64 modified = 0;
        qint64 size = 0;
        QPixmap pixmap;
    };
    struct Queue; // paths waiting for the pool thread
    void request(const Entry& entry) const;
    void made(const QString& path, qint64 modified, const QImage& image);

    std::vector<Entry> entries_;
    QHash<QString, int> rows_; // of entries_, by path
    QHash<QString, Thumbnail> thumbnails_;
    QHash<QString, qint64> unreadable_; // named like pictures, with their modification time
    mutable QSet<QString> queued_;
    QPixmap placeholder_;
    std::shared_ptr<Queue> queue_;
    mutable QThreadPool maker_;
};

class GalleryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumbnailWidth = 128;
    static constexpr int kThumbnailHeight = 102;

    // folder names the folder to list each time the list is read (it follows "Save To Photos").
    explicit GalleryView(std::function<QString()> folder, QWidget* parent = nullptr);
    ~GalleryView() override;

    // One column of thumbnails beside the canvas.
    QSize sizeHint() const override { return {kThumbnailWidth + 48, 400}; }
    QSize minimumSizeHint() const override { return {kThumbnailWidth + 32, 160}; }

    QString folder() const { return folder_ ? folder_() : QString(); }
    QListView* list() const { return list_; }
    GalleryModel* model() const { return model_; }
    // The pictures listed, newest first.
    QStringList paths() const;
    // The picture chosen in the list, empty when none.
    QString currentPath() const;
    void setCurrentPath(const QString& path);
    // Whether the row's thumbnail has been made.
    bool hasThumbnail(int row) const { return model_->hasThumbnail(row); }
    // Thumbnails asked for and still to be made.
    int thumbnailsPending() const { return model_->thumbnailsPending(); }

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
    void watch(const QString& folder);
    void syncActions();

    std::function<QString()> folder_;
    GalleryModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QAction* openAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* showFolderAction_ = nullptr;
    QFileSystemWatcher watcher_;
    QString watched_;
    QTimer changed_; // a burst of folder changes reads the folder once
};

} // namespace corvilux
