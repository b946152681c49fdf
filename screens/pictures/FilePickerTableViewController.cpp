// The saved picture list.
#include "screens/pictures/FilePickerTableViewController.h"

#include <QDir>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QTableWidget>

#include "common/Log.h"
#include "screens/pictures/PictureDisplayViewController.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"

namespace corvilux {

FilePickerTableViewController::FilePickerTableViewController(QWidget* parent) : TableScreen(parent) {
    readCarts();
    reloadData();
}

void FilePickerTableViewController::readCarts() {
    sstvLog("readCarts");
    filenames.clear();
    filepaths.clear();
    docsDir = theViewController ? theViewController->environment().documentsFolder : QString();
    sstvLog("%s", docsDir.toLocal8Bit().constData());
    QStringList entries;
    if (!docsDir.isEmpty()) {
        // Every entry, files and folders alike, in the order the folder lists them.
        const QDir dir(docsDir);
        entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    }
    sstvLog("%d", static_cast<int>(entries.size()));
    for (const QString& name : entries) {
        filenames.append(name);
        filepaths.append(QDir(docsDir).filePath(name));
    }
}

void FilePickerTableViewController::viewDidAppear() {
    readCarts();
    reloadData();
    NavigationStack::setTitle(this, QStringLiteral("Saved Images"));
}

void FilePickerTableViewController::showEvent(QShowEvent* event) {
    TableScreen::showEvent(event);
    if (!event->spontaneous()) viewDidAppear();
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
    QImageReader reader(path);
    reader.setAutoTransform(true);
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
    // Made anew whenever the row is shown; nothing is cached.
    auto* holder = new QWidget();
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* thumbnail = new QLabel(holder);
    thumbnail->setObjectName(QStringLiteral("thumbnail"));
    thumbnail->setFixedSize(kThumbnailSize);
    thumbnail->setPixmap(QPixmap::fromImage(thumbnailForFile(filepaths[row])));
    layout->addWidget(thumbnail, 0, Qt::AlignCenter);
    cell.accessoryView = holder;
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
