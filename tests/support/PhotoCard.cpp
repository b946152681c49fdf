#include "support/PhotoCard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace corvilux::test {
namespace {

// 5 x 7 glyphs, one row of 5 bits per byte, most significant bit on the left.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
};

const Glyph* glyph(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

void text(RgbPicture& pic, const char* s, int x0, int y0, int scale, const uint8_t colour[3]) {
    for (int i = 0; s[i] != 0; ++i) {
        const Glyph* g = glyph(s[i]);
        if (g == nullptr) continue;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c) {
                if (!((g->rows[r] >> (4 - c)) & 1)) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const int x = x0 + (i * 6 + c) * scale + dx, y = y0 + r * scale + dy;
                        if (x >= 0 && x < pic.width && y >= 0 && y < pic.height) std::copy_n(colour, 3, pic.at(x, y));
                    }
            }
    }
}

} // namespace

RgbPicture photoCard(int width, int height) {
    RgbPicture pic(width, height);
    const double w = width, h = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = x / w, fy = y / h;
            uint8_t* p = pic.at(x, y);
            // Sky above a horizon, a field below it.
            double r, g, b;
            if (fy < 0.55) {
                r = 90 + 80 * fy;
                g = 140 + 60 * fy;
                b = 230 - 40 * fy;
            } else {
                const double t = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * (fx * 3 + fy * 5));
                r = 60 + 50 * t;
                g = 120 + 50 * t;
                b = 40 + 20 * t;
            }
            // A shaded ball.
            const double dx = fx - 0.7, dy = (fy - 0.35) * h / w;
            const double d = std::sqrt(dx * dx + dy * dy) / 0.13;
            if (d < 1) {
                const double shade = 0.35 + 0.65 * std::sqrt(1 - d * d) * (1 - 0.5 * (dx + dy) / 0.13);
                r = 230 * std::clamp(shade, 0.0, 1.0);
                g = 120 * std::clamp(shade, 0.0, 1.0);
                b = 40 * std::clamp(shade, 0.0, 1.0);
            }
            // A house: a wall with a hard-edged window and a dark door.
            if (fx > 0.08 && fx < 0.4 && fy > 0.4 && fy < 0.8) {
                r = 200, g = 190, b = 170;
                if (fx > 0.13 && fx < 0.22 && fy > 0.47 && fy < 0.6) r = 30, g = 40, b = 90;
                if (fx > 0.28 && fx < 0.35 && fy > 0.58) r = 80, g = 40, b = 20;
            }
            p[0] = static_cast<uint8_t>(std::lround(std::clamp(r, 0.0, 255.0)));
            p[1] = static_cast<uint8_t>(std::lround(std::clamp(g, 0.0, 255.0)));
            p[2] = static_cast<uint8_t>(std::lround(std::clamp(b, 0.0, 255.0)));
        }
    // Call signs in white and black, large enough to read in every mode.
    const uint8_t white[3] = {250, 250, 250}, black[3] = {10, 10, 10};
    const int scale = std::max(1, width / 160);
    text(pic, "CQ DE K5TV", width / 20, height / 16, scale, white);
    text(pic, "73 SSTV", width / 2, height * 7 / 8, scale, black);
    return pic;
}

} // namespace corvilux::test
