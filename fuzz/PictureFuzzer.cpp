// The picture loader on arbitrary bytes (every format Qt reads, JPEG with its EXIF
// orientation): read unturned with its tag, turned upright and capped, the text overlay
// drawn over it, and stretched into the line encoder's buffer, as a transmission does.
#include <QImage>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/pictures/PicturePreparation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvilux::fuzz::ensureGuiApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = corvilux::fuzz::writeInput(data, size, "");
    QString error;
    const corvilux::TaggedPicture picture = corvilux::loadTaggedPicture(QString::fromStdString(path), &error);
    corvilux::fuzz::removeInput(path);
    if (picture.image.isNull()) {
        if (error.isEmpty()) __builtin_trap(); // a refusal always says why
        return 0;
    }
    if (picture.orientationTag < 0 || picture.orientationTag > 7) __builtin_trap();
    const QImage upright = corvilux::uprightImage(picture);
    if (upright.isNull() || upright.width() > 320 || upright.height() > 320) __builtin_trap();

    corvilux::TextOverlay overlay;
    overlay.text = QStringLiteral("CQ SSTV");
    overlay.red = 1;
    overlay.size = static_cast<int>(size % 4);
    const QImage withText = corvilux::addText(upright, overlay);
    if (withText.size() != upright.size()) __builtin_trap();

    // Martin M1's picture, 320 x 256.
    std::vector<uint8_t> raw(320 * 256 * 4);
    if (!corvilux::drawScaledPicture(withText, raw.data(), 320, 256)) __builtin_trap();
    return 0;
}
