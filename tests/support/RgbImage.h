// A generator's picture as a QImage, for comparing with decoded pictures and for handing
// to the transmitter.
#pragma once

#include <QImage>

#include "support/TestSignal.h"

namespace corvilux::test {

inline QImage toQImage(const RgbPicture& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.at(x, y);
            image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    return image;
}

} // namespace corvilux::test
