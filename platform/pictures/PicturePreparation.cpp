// The picture to transmit: read unturned with its orientation, turned upright and capped
// at 320 pixels, the text overlay, and the stretch into the line encoder's buffer.
#include "platform/pictures/PicturePreparation.h"

#include <QFont>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/Log.h"
#include "platform/UserDefaults.h"

namespace corvilux {
namespace {

constexpr double kLongestSide = 320.0; // pixels
// Pictures up to this many pixels are read whole, as they always were; larger ones are
// decoded at kReducedSide, still four times what is sent.
constexpr qint64 kWholeReadPixels = 4096LL * 4096LL;
constexpr int kReducedSide = 1280;

// EXIF orientation as the reader reports it: the turn that makes the stored bitmap upright.
int exifFromTransformation(QImageIOHandler::Transformations t) {
    switch (int(t)) {
    case QImageIOHandler::TransformationNone: return 1;
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

// The stored pixels turned upright, unscaled: every pixel moved exactly, no resampling.
QImage turnUpright(const QImage& stored, int tag) {
    switch (tag) {
    case 0: return stored;
    case 1: return stored.mirrored(true, true);                                     // 180 degrees
    case 2: return stored.transformed(QTransform().rotate(270));                    // counter-clockwise
    case 3: return stored.transformed(QTransform().rotate(90));                     // clockwise
    case 4: return stored.mirrored(true, false);                                    // left to right
    case 5: return stored.mirrored(false, true);                                    // top to bottom
    case 6: return stored.transformed(QTransform().rotate(90)).mirrored(true, false); // transpose
    case 7: return stored.transformed(QTransform().rotate(90)).mirrored(false, true); // other diagonal
    default: throw std::invalid_argument("Invalid image orientation");
    }
}

} // namespace

int orientationTagFromExif(int exifOrientation) {
    switch (exifOrientation) {
    case 1: return 0;
    case 3: return 1;
    case 8: return 2;
    case 6: return 3;
    case 2: return 4;
    case 4: return 5;
    case 5: return 6;
    case 7: return 7;
    default: return 0;
    }
}

TaggedPicture loadTaggedPicture(const QString& path, QString* error) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    TaggedPicture picture;
    const QSize stored = reader.size();
    const qint64 pixels = stored.isValid() ? qint64(stored.width()) * stored.height() : 0;
    if (pixels > kWholeReadPixels && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize reduced = stored.scaled(kReducedSide, kReducedSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(reduced);
        picture.storedSize = stored;
    }
    picture.image = reader.read();
    if (picture.image.isNull()) {
        if (error) {
            // Qt refuses to decode more than its allocation limit at once (4 bytes a pixel).
            const qint64 limitBytes = qint64(QImageReader::allocationLimit()) << 20;
            const bool tooLarge = !picture.storedSize.isValid() && limitBytes > 0 && pixels * 4 > limitBytes;
            *error = tooLarge ? QStringLiteral("Cannot read %1 as a picture: it is too large (%2 x %3 pixels)")
                                    .arg(path)
                                    .arg(stored.width())
                                    .arg(stored.height())
                              : QStringLiteral("Cannot read %1 as a picture: %2").arg(path, reader.errorString());
        }
        return TaggedPicture{};
    }
    picture.orientationTag = orientationTagFromExif(exifFromTransformation(reader.transformation()));
    return picture;
}

QImage uprightImage(const TaggedPicture& picture) {
    const int tag = picture.orientationTag;
    if (tag < 0 || tag > 7) throw std::invalid_argument("Invalid image orientation");
    const QImage& stored = picture.image;
    if (stored.isNull()) return QImage();

    const QSize original = picture.storedSize.isValid() ? picture.storedSize : stored.size();
    const double w = original.width();
    const double h = original.height();
    double targetWidth = w;
    double targetHeight = h;
    if (w > kLongestSide || h > kLongestSide) {
        const double ratio = w / h;
        if (ratio > 1) {
            targetWidth = kLongestSide;
            targetHeight = kLongestSide / ratio;
        } else {
            targetHeight = kLongestSide;
            targetWidth = kLongestSide * ratio;
        }
    }
    // Whole pixels, nearest; never below one.
    int outWidth = std::max(1, int(std::lround(targetWidth)));
    int outHeight = std::max(1, int(std::lround(targetHeight)));
    const bool swapsSides = tag == 2 || tag == 3 || tag == 6 || tag == 7;
    if (swapsSides) std::swap(outWidth, outHeight);

    const QImage upright = turnUpright(stored.convertToFormat(QImage::Format_ARGB32), tag);
    if (upright.width() == outWidth && upright.height() == outHeight) return upright;
    return upright.scaled(outWidth, outHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TextOverlay TextOverlay::fromDefaults(const UserDefaults& defaults) {
    TextOverlay overlay;
    overlay.text = defaults.stringForKey(QStringLiteral("TextText"));
    overlay.red = defaults.doubleForKey(QStringLiteral("TextColorRed"));
    overlay.green = defaults.doubleForKey(QStringLiteral("TextColorGreen"));
    overlay.blue = defaults.doubleForKey(QStringLiteral("TextColorBlue"));
    overlay.size = defaults.integerForKey(QStringLiteral("TextSize"));
    return overlay;
}

float overlayFontSize(double imageHeight, int textSize) {
    double factor = 1;
    switch (textSize) {
    case 0: factor = 1.7; break;
    case 2: factor = 0.7; break;
    case 3: factor = 0.3; break;
    default: factor = 1; break;
    }
    const float base = float(int(imageHeight)) / 7.0f;
    return float(double(base) * factor);
}

QImage addText(const QImage& picture, const TextOverlay& overlay) {
    if (picture.isNull()) return QImage();
    const int width = picture.width();
    const int height = picture.height();
    sstvLog("img size %g %g", double(width), double(height));

    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawImage(0, 0, picture);

    if (!overlay.text.isEmpty()) {
        auto component = [](double c) { return std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0); };
        painter.setPen(QColor::fromRgbF(float(component(overlay.red)), float(component(overlay.green)),
                                        float(component(overlay.blue)), 1.0f));
        QFont font(QStringLiteral("Helvetica"));
        font.setBold(true);
        // Qt rounds font sizes to whole pixels: lay the text out at the next whole size and
        // scale the drawing down, so the text has exactly the fractional size.
        const double size = overlayFontSize(height, overlay.size); // pixels
        if (size > 0) {
            const int wholeSize = int(std::ceil(size));
            const double k = size / wholeSize;
            font.setPixelSize(wholeSize);
            painter.setFont(font);
            painter.scale(k, k);
            painter.drawText(QRectF(10 / k, 10 / k, width / k, height / k),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, overlay.text);
        }
    }
    painter.end();
    return result;
}

void PictureToSend::setImage(const TaggedPicture& picture) {
    sstvLog("setImage imageOrientation %d", picture.orientationTag);
    theImageToSend = QImage();
    theImageToSend = uprightImage(picture);
}

std::optional<QImage> PictureToSend::getImage(const UserDefaults& defaults) const {
    if (theImageToSend.isNull()) return std::nullopt;
    return addText(theImageToSend, TextOverlay::fromDefaults(defaults));
}

bool drawScaledPicture(const QImage& picture, uint8_t* rawInput, int width, int height) {
    if (picture.isNull() || rawInput == nullptr || width <= 0 || height <= 0) return false;
    QImage scaled(width, height, QImage::Format_RGB32);
    if (scaled.isNull()) return false;
    scaled.fill(Qt::black);
    {
        QPainter painter(&scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, width, height), picture);
    }
    uint8_t* out = rawInput;
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = 255;
            out[1] = uint8_t(qRed(line[x]));
            out[2] = uint8_t(qGreen(line[x]));
            out[3] = uint8_t(qBlue(line[x]));
        }
    }
    return true;
}

} // namespace corvilux
