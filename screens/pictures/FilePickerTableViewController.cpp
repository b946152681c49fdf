// The saved picture list.
#include "screens/pictures/FilePickerTableViewController.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QTableWidget>
#include <QThread>

#include <utility>

#include "common/Log.h"
#include "screens/pictures/PictureDisplayViewController.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"

namespace corvilux {

FilePickerTableViewController::FilePickerTableViewController(QWidget* parent) : TableScreen(parent) {
    tableView()->setIconSize(kThumbnailSize);
    loader_.setMaxThreadCount(1);
    readCarts();
    reloadData();
    loadThumbnails();
}

FilePickerTableViewController::~FilePickerTableViewController() { stopLoading(); }

void FilePickerTableViewController::readCarts() {
    sstvLog("readCarts");
    filenames.clear();
    filepaths.clear();
    docsDir = theViewController ? theViewController->environment().documentsFolder : QString();
    sstvLog("%s", docsDir.toLocal8Bit().constData());
    keys_.clear();
    QFileInfoList entries;
    if (!docsDir.isEmpty()) {
        // Regular files only, in the order the folder lists them: a folder is no picture,
        // and reading a FIFO or a device would wait for ever.
        const QDir dir(docsDir);
        entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    }
    sstvLog("%d", static_cast<int>(entries.size()));
    for (const QFileInfo& entry : entries) {
        filenames.append(entry.fileName());
        filepaths.append(QDir(docsDir).filePath(entry.fileName()));
        keys_.append(filepaths.last() + QLatin1Char('\n') +
                     QString::number(entry.lastModified().toMSecsSinceEpoch()) + QLatin1Char('\n') +
                     QString::number(entry.size()));
    }
}

void FilePickerTableViewController::viewDidAppear() {
    // The list was read when the screen was made: the first appearance shows it as it is.
    if (std::exchange(appeared_, true)) {
        readCarts();
        reloadData();
        loadThumbnails();
    }
    NavigationStack::setTitle(this, QStringLiteral("Saved Images"));
}

void FilePickerTableViewController::showEvent(QShowEvent* event) {
    TableScreen::showEvent(event);
    if (!event->spontaneous()) viewDidAppear();
}

void FilePickerTableViewController::stopLoading() {
    if (cancelled_) cancelled_->store(true);
    loader_.clear();
    loader_.waitForDone();
}

// Thumbnails already made are shown at once; the others are read one file after another
// on the loader's thread, top rows first, and shown as they come.
void FilePickerTableViewController::loadThumbnails() {
    stopLoading();
    ++generation_;
    pending_ = 0;
    QList<std::pair<int, QString>> wanted;
    for (int row = 0; row < filepaths.size(); ++row) {
        const auto known = thumbnails_.constFind(keys_[row]);
        if (known != thumbnails_.constEnd()) {
            showThumbnail(generation_, row, keys_[row], *known);
        } else {
            wanted.append({row, filepaths[row]});
        }
    }
    pending_ = static_cast<int>(wanted.size());
    if (wanted.isEmpty()) return;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
    const int generation = generation_;
    const QStringList keys = keys_;
    loader_.start([this, wanted, keys, cancelled, generation] {
        for (const auto& [wantedRow, path] : wanted) {
            const int row = wantedRow; // a copy: not every compiler here captures a structured binding
            if (cancelled->load()) return;
            const QImage thumbnail = thumbnailForFile(path);
            const QString key = keys[row];
            QMetaObject::invokeMethod(
                this,
                [this, generation, row, key, thumbnail] {
                    showThumbnail(generation, row, key, QPixmap::fromImage(thumbnail));
                },
                Qt::QueuedConnection);
        }
    });
}

void FilePickerTableViewController::showThumbnail(int generation, int row, const QString& key, const QPixmap& pixmap) {
    if (generation != generation_ || row >= keys_.size() || keys_[row] != key) return;
    thumbnails_.insert(key, pixmap);
    if (QTableWidgetItem* item = tableView()->item(row, 1)) {
        if (item->data(Qt::DecorationRole).isNull()) --pending_;
        item->setData(Qt::DecorationRole, pixmap);
    }
}

QImage FilePickerTableViewController::thumbnailOfRow(int row) const {
    const QTableWidgetItem* item = tableView()->item(row, 1);
    const QVariant shown = item ? item->data(Qt::DecorationRole) : QVariant();
    if (shown.isNull()) return imageWithImage(QImage(), kThumbnailSize);
    return shown.value<QPixmap>().toImage();
}

QImage FilePickerTableViewController::imageWithImage(const QImage& image, QSize size) {
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (image.isNull()) return out;
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image);
    return out;
}

QImage FilePickerTableViewController::thumbnailForFile(const QString& path) {
    // Looked at again: a file turned into a FIFO since the listing would stall the loader.
    if (!QFileInfo(path).isFile()) return imageWithImage(QImage(), kThumbnailSize);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Decoded at thumbnail size from the start (turned upright afterwards, so a picture
    // stored on its side is read at the transposed size).
    if (reader.size().isValid()) {
        const bool sideways = reader.transformation() & QImageIOHandler::TransformationRotate90;
        reader.setScaledSize(sideways ? kThumbnailSize.transposed() : kThumbnailSize);
    }
    return imageWithImage(reader.read(), kThumbnailSize);
}

TableScreen::Cell FilePickerTableViewController::cellForRow(int row) {
    Cell cell;
    if (row < 0 || row >= filenames.size()) return cell;
    cell.text = filenames[row];
    if (!(theViewController && theViewController->isPad())) {
        QFont bold = font();
        bold.setBold(true);
        bold.setPixelSize(16);
        cell.font = bold;
        cell.fontSet = true;
    }
    // The thumbnail follows when its file has been read (loadThumbnails).
    return cell;
}

void FilePickerTableViewController::didSelectRow(int row) {
    tableView()->clearSelection();
    if (row < 0 || row >= filenames.size()) return;
    sstvLog("%s", filenames[row].toLocal8Bit().constData());
    NavigationStack* nav = NavigationStack::of(this);
    if (!nav) return;
    auto* display = new PictureDisplayViewController();
    nav->push(display);
    display->setFile(filenames[row]);
}

bool FilePickerTableViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    sstvLog("FilePickerTableViewController shouldAutorotateToInterfaceOrientation %d", orientation);
    return true;
}

} // namespace corvilux
