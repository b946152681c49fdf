// Saving the receive canvas as PNG files that never replace an earlier picture and are
// never left half-written; the files themselves are published by FilePublishing.
#include "platform/pictures/PictureWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <ctime>

#include "common/Log.h"
#include "pictures/PictureNaming.h"
#include "receiver/Canvas.h"

#ifndef CORVILUX_VERSION
#define CORVILUX_VERSION "unknown"
#endif

namespace corvilux {

QString pictureSoftware() { return QStringLiteral("Corvilux " CORVILUX_VERSION); }

QString defaultPicturesFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Corvilux");
}

QString documentsFolder(const UserDefaults& defaults) {
    const QString chosen = defaults.stringForKey(QStringLiteral("documentsFolder")).trimmed();
    if (!chosen.isEmpty()) return QDir::cleanPath(chosen);
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Corvilux");
}

QString windowSaveFolder(const UserDefaults& defaults) {
    return defaults.boolForKey(QStringLiteral("saveToPhotos")) ? defaultPicturesFolder() : documentsFolder(defaults);
}

QImage canvasImage(SSTVEngine& engine, int width, int height) {
    width = std::clamp(width, 0, int(canvasWidth));
    height = std::clamp(height, 0, int(canvasHeight));
    if (width == 0 || height == 0) return QImage();

    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) return QImage();
    // Rows of 4-byte pixels are always 32-bit aligned, so the copy fills the image as is.
    copyCanvasRect(engine.receiver().canvas(), width, height, image.bits());
    uchar* p = image.bits();
    for (qsizetype i = 0, n = qsizetype(width) * height; i < n; ++i, p += 4) {
        const uchar red = p[1], green = p[2], blue = p[3];
        p[0] = red;
        p[1] = green;
        p[2] = blue;
        // The canvas is opaque; a canvas never cleared must not save as a transparent file.
        p[3] = 255;
    }
    return image;
}

namespace {

// The PNG bytes in memory: a full disk then shows as the write's own error, not as a
// failing encoder. The text goes on a shallow copy; the pixels are not touched. Qt writes
// each value as tEXt, or iTXt when it is not Latin-1, compressed from 40 characters on.
bool encodePng(const QImage& image, const PictureInfo& info, std::time_t now, QByteArray* bytes, QString* error) {
    if (image.isNull()) {
        if (error) *error = QStringLiteral("There is no picture to save");
        return false;
    }
    QImage withText = image;
    for (const auto& [key, value] : pictureTextChunks(info, pictureSoftware().toStdString(), now))
        withText.setText(QString::fromStdString(key), QString::fromStdString(value));
    QBuffer buffer(bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !withText.save(&buffer, "PNG")) {
        if (error) *error = QStringLiteral("Cannot encode the picture as PNG");
        return false;
    }
    return true;
}

bool makeFolderFor(const QString& path, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder)) return true;
    if (error) *error = QStringLiteral("Cannot create the folder %1").arg(folder);
    return false;
}

} // namespace

bool writePngAtomically(const QImage& image, const PictureInfo& info, const QString& path, QString* error) {
    QByteArray bytes;
    if (!encodePng(image, info, std::time(nullptr), &bytes, error)) return false;
    if (path != QStringLiteral("-") && !makeFolderFor(path, error)) return false;
    const Published p = publishToTarget(QFile::encodeName(path).toStdString(), bytes.constData(), size_t(bytes.size()));
    if (!p.ok && error) *error = QString::fromLocal8Bit(QByteArray::fromStdString(p.error));
    return p.ok;
}

Published writeNewPng(const QImage& image, const PictureInfo& info, const QString& path, int firstNumber) {
    Published p;
    p.path = QFile::encodeName(path).toStdString();
    QByteArray bytes;
    QString error;
    if (!encodePng(image, info, std::time(nullptr), &bytes, &error) || !makeFolderFor(path, &error)) {
        p.error = error.toLocal8Bit().toStdString();
        return p;
    }
    return publishNewFile(p.path, firstNumber, bytes.constData(), size_t(bytes.size()));
}

SaveResult saveImage(SSTVEngine& engine, const QString& folder, const PictureInfo& info) {
    SaveResult result;
    const QByteArray folderText = folder.toLocal8Bit();
    sstvLog("%s", folderText.constData());

    // One moment for the name (local time) and, unless the caller knows better, the
    // Creation Time (UTC).
    const std::time_t now = std::time(nullptr);
    PictureInfo stamped = info;
    if (!stamped.created) stamped.created = now;
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = pictureFileName(local);
    sstvLog("%s", name.c_str());
    const std::string path = QFile::encodeName(QDir(folder).filePath(QString::fromStdString(name))).toStdString();
    sstvLog("%s", path.c_str());

    const SSTVMode& mode = engine.currentMode();
    const QImage picture = canvasImage(engine, mode.displayWidth, mode.displayHeight);

    const Published published = writeNewPng(picture, stamped, QFile::decodeName(QByteArray::fromStdString(path)), 1);
    result.ok = published.ok;
    result.path = QFile::decodeName(QByteArray::fromStdString(published.path));
    result.fileName = QFileInfo(result.path).fileName();
    const QString error = QString::fromLocal8Bit(QByteArray::fromStdString(published.error));
    sstvLog("result %d", result.ok ? 1 : 0);
    if (result.ok) {
        result.statusText = engine.saveToPhotos() ? QStringLiteral("Saved image %1 to Photos").arg(result.fileName)
                                                       : QStringLiteral("Saved image %1").arg(result.fileName);
    } else {
        result.statusText = QStringLiteral("Could not save image %1: %2").arg(result.fileName, error);
    }
    return result;
}

void postSaveResult(MainThreadPoster& poster, const SaveResult& result) {
    poster.postSaved(result.statusText.toUtf8().constData(), result.ok, QFile::encodeName(result.path).constData());
}

} // namespace corvilux
