// Comparing pictures in tests: peak signal-to-noise ratio over RGB.
#pragma once

#include <QImage>

#include <cmath>

namespace corvilux::test {

// PSNR in dB of b against a over their common top-left width x height; 99 for identical.
inline double psnr(const QImage& a, const QImage& b, int width, int height) {
    const QImage pa = a.convertToFormat(QImage::Format_RGB32);
    const QImage pb = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    long n = 0;
    for (int y = 0; y < height && y < pa.height() && y < pb.height(); ++y) {
        for (int x = 0; x < width && x < pa.width() && x < pb.width(); ++x) {
            const QRgb p = pa.pixel(x, y), q = pb.pixel(x, y);
            const double dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
            sum += dr * dr + dg * dg + db * db;
            n += 3;
        }
    }
    if (n == 0) return 0;
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace corvilux::test
