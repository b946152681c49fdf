// The gallery: the folder read on the main thread (names and dates only), the thumbnails
// made on a pool thread as rows come into view and handed back one by one, so a folder of
// thousands of pictures never holds up the window.
#include "screens/desktop/GalleryView.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QGridLayout>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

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

// ---- The model ----

struct GalleryModel::Queue {
    struct Job {
        QString path;
        qint64 modified;
    };
    std::mutex mutex;
    std::vector<Job> jobs; // the last asked for is made first: what is on view now
    bool running = false;
    std::atomic<bool> stop{false};
};

namespace {
constexpr int kEagerThumbnails = 48; // the newest, on view when the gallery opens
}

GalleryModel::GalleryModel(QObject* parent) : QAbstractListModel(parent), queue_(std::make_shared<Queue>()) {
    maker_.setMaxThreadCount(1);
    placeholder_ = QPixmap(thumbnailSize());
    placeholder_.fill(Qt::transparent);
}

GalleryModel::~GalleryModel() {
    queue_->stop.store(true);
    maker_.waitForDone();
}

void GalleryModel::list(const QString& folder) {
    std::vector<Entry> entries;
    if (!folder.isEmpty()) {
        // PNG and JPEG by name; whether each really is a picture the thumbnail maker finds.
        const QFileInfoList infos =
            QDir(folder).entryInfoList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                       QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        entries.reserve(size_t(infos.size()));
        for (const QFileInfo& info : infos) {
            Entry e{info.filePath(), info.fileName(), info.lastModified().toMSecsSinceEpoch(), info.size()};
            const auto bad = unreadable_.constFind(e.path);
            if (bad != unreadable_.constEnd() && *bad == e.modified) continue;
            entries.push_back(std::move(e));
        }
    }
    // Newest first; pictures of one moment by name, the later name first.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.name > b.name;
    });
    beginResetModel();
    entries_ = std::move(entries);
    rows_.clear();
    rows_.reserve(qsizetype(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) rows_.insert(entries_[i].path, int(i));
    endResetModel();
    for (int row = std::min<int>(kEagerThumbnails, int(entries_.size())) - 1; row >= 0; --row)
        if (!hasThumbnail(row)) request(entries_[size_t(row)]);
}

QString GalleryModel::path(int row) const {
    return row >= 0 && row < int(entries_.size()) ? entries_[size_t(row)].path : QString();
}

int GalleryModel::rowOf(const QString& path) const { return rows_.value(path, -1); }

bool GalleryModel::hasThumbnail(int row) const {
    if (row < 0 || row >= int(entries_.size())) return false;
    const Entry& e = entries_[size_t(row)];
    const auto it = thumbnails_.constFind(e.path);
    return it != thumbnails_.constEnd() && it->modified == e.modified && it->size == e.size;
}

int GalleryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant GalleryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    const Entry& e = entries_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return e.name;
    case kPathRole: return e.path;
    case Qt::ToolTipRole:
        return QStringLiteral("%1\n%2").arg(e.name, QLocale().toString(QDateTime::fromMSecsSinceEpoch(e.modified),
                                                                         QLocale::ShortFormat));
    case Qt::DecorationRole:
        if (hasThumbnail(index.row())) return thumbnails_.value(e.path).pixmap;
        request(e); // shown for the first time: made now, the placeholder meanwhile
        return placeholder_;
    default: return {};
    }
}

Qt::ItemFlags GalleryModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList GalleryModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* GalleryModel::mimeData(const QModelIndexList& indexes) const {
    QStringList paths;
    for (const QModelIndex& index : indexes) paths << path(index.row());
    return GalleryView::fileData(paths);
}

void GalleryModel::request(const Entry& entry) const {
    if (queued_.contains(entry.path)) return;
    queued_.insert(entry.path);
    const std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->jobs.push_back({entry.path, entry.modified});
    if (queue_->running) return;
    queue_->running = true;
    QPointer<GalleryModel> self(const_cast<GalleryModel*>(this));
    std::shared_ptr<Queue> queue = queue_;
    maker_.start([self, queue] {
        for (;;) {
            Queue::Job job;
            {
                const std::lock_guard<std::mutex> lock(queue->mutex);
                if (queue->stop.load() || queue->jobs.empty()) {
                    queue->running = false;
                    return;
                }
                job = std::move(queue->jobs.back());
                queue->jobs.pop_back();
            }
            const QImage image = readThumbnail(job.path);
            // Back on the main thread; dropped when the gallery is gone.
            QMetaObject::invokeMethod(
                self.data(),
                [self, job, image] {
                    if (self) self->made(job.path, job.modified, image);
                },
                Qt::QueuedConnection);
        }
    });
}

void GalleryModel::made(const QString& path, qint64 modified, const QImage& image) {
    queued_.remove(path);
    const int row = rowOf(path);
    if (row < 0 || entries_[size_t(row)].modified != modified) return; // gone or changed since
    if (image.isNull()) {
        // Named like a picture, but none: no longer listed.
        unreadable_.insert(path, modified);
        beginRemoveRows(QModelIndex(), row, row);
        entries_.erase(entries_.begin() + row);
        rows_.remove(path);
        for (size_t i = size_t(row); i < entries_.size(); ++i) rows_[entries_[i].path] = int(i);
        endRemoveRows();
        return;
    }
    thumbnails_.insert(path, Thumbnail{modified, entries_[size_t(row)].size, QPixmap::fromImage(image)});
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {Qt::DecorationRole});
}

// ---- The gallery ----

GalleryView::GalleryView(std::function<QString()> folder, QWidget* parent)
    : QWidget(parent), folder_(std::move(folder)) {
    setObjectName(QStringLiteral("galleryView"));
    model_ = new GalleryModel(this);
    list_ = new QListView(this);
    list_->setModel(model_);
    list_->setViewMode(QListView::IconMode);
    list_->setIconSize(thumbnailSize());
    list_->setGridSize(thumbnailSize() + QSize(16, 28));
    list_->setUniformItemSizes(true);
    list_->setMovement(QListView::Static);
    list_->setResizeMode(QListView::Adjust);
    list_->setWrapping(true);
    list_->setWordWrap(false);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setDefaultDropAction(Qt::CopyAction);
    list_->setAcceptDrops(false);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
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

    connect(list_, &QListView::activated, this, [this] { openCurrent(); });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &GalleryView::syncActions);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &GalleryView::syncActions);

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

GalleryView::~GalleryView() = default;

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
    for (int i = 0; i < model_->rowCount(); ++i) out << model_->path(i);
    return out;
}

QString GalleryView::currentPath() const { return model_->path(list_->currentIndex().row()); }

void GalleryView::setCurrentPath(const QString& path) {
    const int row = model_->rowOf(path);
    if (row >= 0) list_->setCurrentIndex(model_->index(row));
}

void GalleryView::watch(const QString& folder) {
    // A folder not made yet: its nearest existing parent, which sees it made.
    QString target = folder;
    while (!target.isEmpty() && !QFileInfo(target).isDir()) {
        const QString parent = QFileInfo(target).absolutePath();
        target = parent == target ? QString() : parent;
    }
    if (target == watched_ && !watcher_.directories().isEmpty()) return;
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    watched_ = target;
    if (!target.isEmpty()) watcher_.addPath(target);
}

void GalleryView::refresh() {
    const QString dir = folder();
    watch(dir);
    const QString chosen = currentPath();
    model_->list(dir);
    setCurrentPath(chosen);
    syncActions();
    emit listed();
}

void GalleryView::syncActions() {
    const bool chosen = list_->currentIndex().isValid();
    openAction_->setEnabled(chosen);
    copyAction_->setEnabled(chosen);
    deleteAction_->setEnabled(chosen);
    const bool none = model_->rowCount() == 0;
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
