// The gallery: the folder read on the main thread (names and dates only), the thumbnails
// made on a pool thread and handed back one by one, so a folder of thousands of pictures
// never holds up the window.
#include "screens/desktop/GalleryView.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QGridLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace corvilux {

namespace {

QSize thumbnailSize() { return {GalleryView::kThumbnailWidth, GalleryView::kThumbnailHeight}; }

// A picture's thumbnail, decoded straight at its small size where the format allows.
QImage readThumbnail(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return {};
    const QSize stored = reader.size();
    if (stored.isValid()) reader.setScaledSize(stored.scaled(thumbnailSize(), Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.width() > GalleryView::kThumbnailWidth || image.height() > GalleryView::kThumbnailHeight)
        image = image.scaled(thumbnailSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

// ---- The list ----

GalleryList::GalleryList(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setIconSize(thumbnailSize());
    setGridSize(thumbnailSize() + QSize(16, 28));
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QStringList GalleryList::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* GalleryList::mimeData(const QList<QListWidgetItem*>& items) const {
    QStringList paths;
    for (const QListWidgetItem* item : items) paths << item->data(GalleryView::kPathRole).toString();
    return GalleryView::fileData(paths);
}

void GalleryList::startDrag(Qt::DropActions) {
    const QList<QListWidgetItem*> items = selectedItems();
    if (items.isEmpty()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData(items));
    drag->setPixmap(items.first()->icon().pixmap(iconSize()));
    // A copy only: the picture stays in the folder whatever the target does.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// ---- The gallery ----

GalleryView::GalleryView(std::function<QString()> folder, QWidget* parent)
    : QWidget(parent), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("galleryView"));
    maker_.setMaxThreadCount(1);

    placeholder_ = QPixmap(thumbnailSize());
    placeholder_.fill(Qt::transparent);

    list_ = new GalleryList(this);
    list_->setToolTip(QStringLiteral("The received pictures, newest first; drag one out to copy its file"));
    empty_ = new QLabel(QStringLiteral("Received pictures appear here"), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setForegroundRole(QPalette::PlaceholderText);

    auto action = [this](const QString& text, const QString& tip, const QKeySequence& keys, void (GalleryView::*slot)()) {
        auto* a = new QAction(text, this);
        a->setToolTip(tip);
        a->setStatusTip(tip);
        if (!keys.isEmpty()) a->setShortcut(keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, slot);
        list_->addAction(a);
        return a;
    };
    openAction_ = action(QStringLiteral("Open"), QStringLiteral("Show the picture"), QKeySequence(Qt::Key_Return),
                         &GalleryView::openCurrent);
    copyAction_ = action(QStringLiteral("Copy"), QStringLiteral("Copy the picture to the clipboard"),
                         QKeySequence::Copy, &GalleryView::copyCurrent);
    deleteAction_ = action(QStringLiteral("Delete…"), QStringLiteral("Delete the picture's file"),
                           QKeySequence::Delete, &GalleryView::deleteCurrent);
    showFolderAction_ = action(QStringLiteral("Show in Folder"), QStringLiteral("Open the folder of the pictures"),
                               QKeySequence(), &GalleryView::showInFolder);

    // Rows of buttons: the panel is one thumbnail wide.
    auto* tools = new QGridLayout;
    tools->setSpacing(2);
    auto button = [this, tools](QAction* a, int row, int column, int span) {
        auto* b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tools->addWidget(b, row, column, 1, span);
    };
    button(openAction_, 0, 0, 1);
    button(copyAction_, 0, 1, 1);
    button(deleteAction_, 1, 0, 1);
    button(showFolderAction_, 2, 0, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addLayout(tools);
    layout->addWidget(list_, 1);
    layout->addWidget(empty_, 1);
    setFocusProxy(list_);

    connect(list_, &QListWidget::itemActivated, this, [this] { openCurrent(); });
    connect(list_, &QListWidget::currentItemChanged, this, &GalleryView::syncActions);

    changed_.setSingleShot(true);
    changed_.setInterval(150);
    connect(&changed_, &QTimer::timeout, this, &GalleryView::refresh);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { changed_.start(); });

    confirmDelete = [](QWidget* parent, const QString& path) {
        return QMessageBox::question(parent, QStringLiteral("Delete Picture"),
                                     QStringLiteral("Delete %1?").arg(QFileInfo(path).fileName()),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    opener = [](const QString& path) { urlOpener()(QUrl::fromLocalFile(path)); };
    refresh();
}

GalleryView::~GalleryView() {
    current_->store(-1);
    maker_.waitForDone();
}

std::function<bool(const QUrl&)>& GalleryView::urlOpener() {
    static std::function<bool(const QUrl&)> open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return open;
}

QMimeData* GalleryView::fileData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

QStringList GalleryView::paths() const {
    QStringList out;
    for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->data(kPathRole).toString();
    return out;
}

QString GalleryView::currentPath() const {
    const QListWidgetItem* item = list_->currentItem();
    return item ? item->data(kPathRole).toString() : QString();
}

void GalleryView::setCurrentPath(const QString& path) {
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->data(kPathRole).toString() == path) {
            list_->setCurrentRow(i);
            return;
        }
}

bool GalleryView::hasThumbnail(int row) const {
    const QListWidgetItem* item = list_->item(row);
    if (!item) return false;
    const auto it = thumbnails_.constFind(item->data(kPathRole).toString());
    return it != thumbnails_.constEnd() && !it->pixmap.isNull();
}

void GalleryView::watch(const QString& folder) {
    if (folder == watched_ && !watcher_.directories().isEmpty()) return;
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    watched_ = folder;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) watcher_.addPath(folder);
}

void GalleryView::refresh() {
    const QString dir = folder();
    watch(dir);
    QFileInfoList entries;
    if (!dir.isEmpty()) {
        // PNG and JPEG by name; whether each really is a picture the thumbnail maker finds.
        entries = QDir(dir).entryInfoList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                          QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    }
    // Newest first; pictures of one moment by name, the later name first.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified(), tb = b.lastModified();
        if (ta != tb) return ta > tb;
        return a.fileName() > b.fileName();
    });

    const QString chosen = currentPath();
    QHash<QString, Thumbnail> kept;
    QStringList toMake;
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        Thumbnail t = thumbnails_.value(path);
        const qint64 modified = entry.lastModified().toMSecsSinceEpoch();
        if (t.modified != modified || t.size != entry.size()) t = Thumbnail{modified, entry.size(), true, QPixmap()};
        kept.insert(path, t);
        if (!t.readable) continue;
        auto* item = new QListWidgetItem(t.pixmap.isNull() ? placeholder_ : t.pixmap, entry.fileName());
        item->setData(kPathRole, path);
        item->setToolTip(QStringLiteral("%1\n%2").arg(entry.fileName(),
                                                      QLocale().toString(entry.lastModified(), QLocale::ShortFormat)));
        list_->addItem(item);
        if (t.pixmap.isNull()) toMake << path;
    }
    thumbnails_ = std::move(kept);
    setCurrentPath(chosen);
    list_->setUpdatesEnabled(true);
    makeThumbnails(toMake);
    syncActions();
    emit listed();
}

void GalleryView::makeThumbnails(const QStringList& paths) {
    const int generation = ++generation_;
    current_->store(generation);
    pending_ = int(paths.size());
    if (paths.isEmpty()) return;
    QPointer<GalleryView> self(this);
    std::shared_ptr<std::atomic<int>> current = current_;
    maker_.start([self, current, generation, paths] {
        for (const QString& path : paths) {
            if (current->load() != generation) return; // the folder was read again
            const QImage image = readThumbnail(path);
            // Back on the main thread; dropped when the gallery is gone.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, path, image] {
                    if (self) self->thumbnailMade(generation, path, image, !image.isNull());
                },
                Qt::QueuedConnection);
        }
    });
}

void GalleryView::thumbnailMade(int generation, const QString& path, const QImage& image, bool readable) {
    if (generation != generation_) return;
    --pending_;
    auto it = thumbnails_.find(path);
    if (it == thumbnails_.end()) return;
    it->readable = readable;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        if (item->data(kPathRole).toString() != path) continue;
        if (!readable) {
            delete list_->takeItem(i); // named like a picture, but none
        } else {
            it->pixmap = QPixmap::fromImage(image);
            item->setIcon(it->pixmap);
        }
        break;
    }
    syncActions();
}

void GalleryView::syncActions() {
    const bool chosen = list_->currentItem() != nullptr;
    openAction_->setEnabled(chosen);
    copyAction_->setEnabled(chosen);
    deleteAction_->setEnabled(chosen);
    const bool none = list_->count() == 0;
    list_->setVisible(!none);
    empty_->setVisible(none);
}

void GalleryView::openCurrent() {
    const QString path = currentPath();
    if (!path.isEmpty() && opener) opener(path);
}

void GalleryView::deleteCurrent() {
    const QString path = currentPath();
    if (path.isEmpty()) return;
    if (confirmDelete && !confirmDelete(this, path)) return;
    if (!QFile::remove(path))
        QMessageBox::warning(this, QStringLiteral("Delete Picture"),
                             QStringLiteral("%1 could not be deleted").arg(QFileInfo(path).fileName()));
    refresh();
}

void GalleryView::copyCurrent() {
    const QString path = currentPath();
    if (path.isEmpty()) return;
    QMimeData* data = fileData({path});
    data->setImageData(QImage(path));
    QGuiApplication::clipboard()->setMimeData(data);
}

void GalleryView::showInFolder() {
    const QString dir = folder();
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    urlOpener()(QUrl::fromLocalFile(dir));
}

} // namespace corvilux
