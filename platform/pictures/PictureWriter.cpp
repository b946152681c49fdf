// Saving the receive canvas as PNG files that never replace an earlier picture and are
// never left half-written.
#include "platform/pictures/PictureWriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Log.h"
#include "pictures/PictureNaming.h"
#include "receiver/Canvas.h"

namespace corvilux {

QString defaultPicturesFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Corvilux");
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

bool writePngAtomically(const QImage& image, const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (image.isNull()) return fail(QStringLiteral("There is no picture to save"));

    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("Cannot create the folder %1").arg(folder));

    // A hidden temporary name, so the saved picture list never shows a file being written.
    QTemporaryFile temp(folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open()) return fail(QStringLiteral("Cannot write in %1: %2").arg(folder, temp.errorString()));
    if (!image.save(&temp, "PNG")) return fail(QStringLiteral("Cannot encode the picture as PNG"));
    if (!temp.flush() || ::fsync(temp.handle()) != 0) {
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, temp.errorString()));
    }
    ::fchmod(temp.handle(), 0644);

    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(target.absoluteFilePath());
    if (std::rename(from.constData(), to.constData()) != 0) {
        return fail(QStringLiteral("Cannot save %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    temp.setAutoRemove(false); // the file now lives under its final name
    return true;
}

SaveResult saveImage(SSTVEngine& engine, const QString& folder) {
    SaveResult result;
    const QByteArray folderText = folder.toLocal8Bit();
    sstvLog("%s", folderText.constData());

    const std::string name = pictureFileNameNow();
    sstvLog("%s", name.c_str());
    const std::string path = uniquePicturePath(QFile::encodeName(folder).toStdString(), name);
    sstvLog("%s", path.c_str());
    result.path = QFile::decodeName(QByteArray::fromStdString(path));
    result.fileName = QFileInfo(result.path).fileName();

    const SSTVMode& mode = engine.currentMode();
    const QImage picture = canvasImage(engine, mode.displayWidth, mode.displayHeight);

    QString error;
    result.ok = writePngAtomically(picture, result.path, &error);
    sstvLog("result %d", result.ok ? 1 : 0);
    if (result.ok) {
        result.statusText = engine.saveToPhotos() ? QStringLiteral("Saved image %1 to Photos").arg(result.fileName)
                                                       : QStringLiteral("Saved image %1").arg(result.fileName);
    } else {
        result.statusText = QStringLiteral("Could not save image %1: %2").arg(result.fileName, error);
    }
    return result;
}

} // namespace corvilux
