// Writing decoded pixels into the canvas, shared by the plain and the fine painter: the
// clamp of a colour value, the Robot colour differences, and the pixel writes of each
// colour model (RGB, Robot's luminance and differences, PD's studio-range YCbCr).
#pragma once

#include <cstdint>

#include "receiver/Canvas.h"

namespace corvilux {

// Truncation toward zero, then limited to 0..255 (NaN gives 0). Decoded colours fall on
// either side of the limits unpredictably, so where the processor has them the limits are
// max and min instructions rather than branches: maxsd(0, v) is 0 > v ? 0 : v, minsd(255, w)
// is 255 < w ? 255 : w, and truncating what lies between gives what the comparisons give.
inline uint8_t colour(double v) {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
    using Lane = double __attribute__((vector_size(16)));
    const Lane limited = __builtin_ia32_minsd(Lane{255.0}, __builtin_ia32_maxsd(Lane{0.0}, Lane{v}));
    return static_cast<uint8_t>(__builtin_ia32_cvttsd2si(limited));
#else
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
#endif
}

// Robot colour differences, scaled as the canvas wants them.
inline float redDifference(int level) { return static_cast<float>((level - 128) * 179 * 0.0078125); }
inline float blueDifference(int level) { return static_cast<float>((level - 128) * 227 * 0.0078125); }

struct PixelWriter {
    uint8_t* pixels;
    const PDColours* pd;

    // Lines below the canvas are dropped.
    void put(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) const {
        const int64_t offset = (y * canvasWidth + x) * 4;
        if (offset < 0 || offset >= static_cast<int64_t>(kCanvasBytes)) return;
        uint8_t* p = pixels + offset;
        p[1] = r;
        p[2] = g;
        p[3] = b;
    }
    void putWhite(int64_t x, int64_t y) const { put(x, y, 255, 255, 255); }

    // Red and blue from the luminance and the two difference rows, green from all three.
    void putRobot(int64_t x, int64_t y, int Y, float redDiff, float blueDiff) const {
        const float red = Y + redDiff;
        const float blue = Y + blueDiff;
        const double green = 1.695 * Y - 0.508 * red - 0.186 * blue;
        put(x, y, colour(red), colour(green), colour(blue));
    }

    // pdColourFormula: red and blue by table lookup, green as the formula has it.
    void putPD(int64_t x, int64_t y, int Y, int r, int q) const {
        put(x, y, pd->red[Y][r + 128], colour(((Y - 16) * 298.082 - 100.291 * q - 208.12 * r) * 0.003906),
            pd->blue[Y][q + 128]);
    }
};

} // namespace corvilux
