// The line painter: where levels are read, margins, reads outside the store, the canvas
// bounds, the colour-difference rows, and block-end repaints that leave out finished pairs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "modes/LineLayout.h"
#include "receiver/Demodulator.h"
#include "receiver/LinePainter.h"
#include "receiver/PixelWriter.h"

namespace corvilux {
namespace {

using Rgb = std::array<int, 3>;

struct Fixture {
    std::unique_ptr<Canvas> canvas = std::make_unique<Canvas>();
    std::vector<uint8_t> store = std::vector<uint8_t>(kLevelStoreSize);
    SSTVModeTable modes{};

    Fixture() {
        CreateSSTVModes(modes);
        ClearSSTVScreen(*canvas);
    }
    // A level that tells its position apart from its neighbours'.
    void fillPattern() {
        for (int32_t i = 0; i < kLevelStoreSize; ++i) store[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 7 + 3) % 251);
    }
    bool paint(int32_t code, int64_t levels, int32_t firstLine, int64_t lastLine, int64_t phase = 0, double skew = 1.0,
               const StoreProgress* progress = nullptr) {
        return paintLines(*canvas, store.data(), modes[static_cast<size_t>(code)],
                          {levels, firstLine, lastLine, phase, skew}, progress);
    }
    Rgb pixel(int x, int y) const {
        const uint8_t* p = canvas->pixels + (y * canvasWidth + x) * 4;
        return {p[1], p[2], p[3]};
    }
    Rgb levelsAt(int64_t r, int64_t g, int64_t b) const {
        return {store[static_cast<size_t>(r)], store[static_cast<size_t>(g)], store[static_cast<size_t>(b)]};
    }
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

TEST(LinePainter, MartinM1ReadsEachScanAtItsTime) {
    struct Case {
        int64_t phase;
        double skew;
        int64_t red, green, blue; // store positions of pixel 0 of line 0
    } cases[] = {
        {0, 1.0, 598, 10, 304},   // trunc(2 x 299.442), trunc(2 x 5.434), trunc(2 x 152.438)
        {100, 1.0, 698, 110, 404},
        {0, 1.01, 604, 10, 307},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.fillPattern();
        EXPECT_TRUE(f.paint(44, kLevelStoreSize, 0, 0, c.phase, c.skew));
        EXPECT_EQ(f.pixel(0, 0), f.levelsAt(c.red, c.green, c.blue)) << c.phase << " " << c.skew;
    }
}

TEST(LinePainter, MartinMarginIsWhiteOnEveryLine) {
    Fixture f;
    f.fillPattern();
    f.paint(44, kLevelStoreSize, 0, 256);
    for (int y : {0, 100, 255}) {
        EXPECT_NE(f.pixel(314, y), kWhite);
        for (int x = 315; x < 320; ++x) EXPECT_EQ(f.pixel(x, y), kWhite) << x << " " << y;
    }
}

TEST(LinePainter, PositionsOutsideTheStoreReadZero) {
    struct Case {
        int32_t code;
        Rgb pixel0; // pixel 0 of line 0 with phase -3000
    } cases[] = {
        {44, kBlack},        // RGB: all three levels 0
        {93, {0, 135, 0}},   // PD 50: the YCbCr colour of levels 0
    };
    for (const Case& c : cases) {
        Fixture f;
        std::fill(f.store.begin(), f.store.end(), 200);
        f.paint(c.code, kLevelStoreSize, 0, 0, -3000);
        EXPECT_EQ(f.pixel(0, 0), c.pixel0) << c.code;
    }
}

TEST(LinePainter, PD290DropsTheLinesBelowTheCanvas) {
    Fixture f;
    f.fillPattern();
    std::fill(std::begin(f.canvas->redDiffLine), std::end(f.canvas->redDiffLine), 1.5f);
    std::fill(std::begin(f.canvas->blueDiffLine), std::end(f.canvas->blueDiffLine), 2.5f);
    EXPECT_TRUE(f.paint(94, kLevelStoreSize, 0, 616)); // pairs up to lines 616 and 617
    EXPECT_NE(f.pixel(100, 615), kBlack);
    // Whatever follows the canvas in memory is untouched.
    for (float v : f.canvas->redDiffLine) ASSERT_EQ(v, 1.5f);
    for (float v : f.canvas->blueDiffLine) ASSERT_EQ(v, 2.5f);
    EXPECT_TRUE(f.canvas->painterLock.try_lock());
    f.canvas->painterLock.unlock();
}

// Robot 36C: even lines carry R-Y and odd lines B-Y; a line painted alone takes the other
// difference from what the row held before.
TEST(LinePainter, RobotAlternatingLineTakesTheOtherDifferenceFromTheRow) {
    // Y 100 everywhere; the line's own difference from level 160: (160 - 128) x 179 / 128 =
    // 44.75 for R-Y, 32 x 227 / 128 = 56.75 for B-Y; the stale rows hold -20.
    for (int32_t line : {4, 5}) {
        Fixture f;
        std::fill(f.store.begin(), f.store.end(), 100);
        const SSTVMode& m = f.modes[8];
        // The colour-difference scan of line `line`.
        const int64_t start = static_cast<int64_t>(line * m.lineTime * 2 + 2 * m.timeB);
        std::fill(f.store.begin() + start - 2, f.store.begin() + start + 200, 160);
        std::fill(std::begin(f.canvas->redDiffLine), std::end(f.canvas->redDiffLine), -20.0f);
        std::fill(std::begin(f.canvas->blueDiffLine), std::end(f.canvas->blueDiffLine), -20.0f);
        f.paint(8, kLevelStoreSize, line, line);
        const bool even = line % 2 == 0;
        const float red = even ? 100 + 44.75f : 80.0f;
        const float blue = even ? 80.0f : 100 + 56.75f;
        const double green = 1.695 * 100 - 0.508 * red - 0.186 * blue;
        const Rgb expected{static_cast<int>(red), std::max(0, static_cast<int>(green)), static_cast<int>(blue)};
        EXPECT_EQ(f.pixel(0, line), expected) << line;
        EXPECT_EQ(f.pixel(0, line - 1), kBlack);
        EXPECT_EQ(f.pixel(0, line + 1), kBlack);
    }
}

TEST(LinePainter, WithNoLevelsTheFirstLineIsStillPaintedOnce) {
    Fixture f;
    std::fill(f.store.begin(), f.store.end(), 200);
    f.paint(44, 0, 0, 256);
    EXPECT_NE(f.pixel(0, 0), kBlack);
    EXPECT_EQ(f.pixel(0, 1), kBlack);

    Fixture mono;
    std::fill(mono.store.begin(), mono.store.end(), 200);
    mono.paint(2, 0, 0, 120); // B&W 8 sec: per-pixel stepping ends after the first pixel
    EXPECT_EQ(mono.pixel(0, 0), (Rgb{200, 200, 200}));
    EXPECT_EQ(mono.pixel(1, 0), kBlack);
}

TEST(LinePainter, FirstLineMinusOnePaintsFromLineZero) {
    Fixture f;
    f.fillPattern();
    f.paint(60, 900, -1, 256); // Scottie S1, 856.44 positions a line: lines 0 and 1
    EXPECT_NE(f.pixel(0, 0), kBlack);
    EXPECT_NE(f.pixel(0, 1), kBlack);
    EXPECT_EQ(f.pixel(0, 2), kBlack);
}

TEST(LinePainter, ReturnsAtOnceForZeroValues) {
    Fixture f;
    f.fillPattern();
    const SSTVMode& m = f.modes[44];
    struct Case {
        int32_t width;
        ColorType colorType;
        double lineTime, skew;
        bool redraw;
    } cases[] = {
        {320, ColorType::MartinRGB, 0.0, 1.0, false},
        {0, ColorType::MartinRGB, m.lineTime, 1.0, false},
        {320, ColorType::MartinRGB, m.lineTime, 0.0, false},
        {320, ColorType::Unused, m.lineTime, 1.0, true}, // no mode has it: nothing painted, but a redraw
        {320, static_cast<ColorType>(11), m.lineTime, 1.0, true},
        {320, static_cast<ColorType>(-1), m.lineTime, 1.0, true},
    };
    for (const Case& c : cases) {
        SSTVMode mode = m;
        mode.pixelsPerLine = c.width;
        mode.colorType = c.colorType;
        mode.lineTime = c.lineTime;
        EXPECT_EQ(paintLines(*f.canvas, f.store.data(), mode, {kLevelStoreSize, 0, 256, 0, c.skew}), c.redraw);
        EXPECT_EQ(f.pixel(0, 0), kBlack);
    }
}

// Block-end repaints of the pair types with progress leave the canvas and the difference
// rows byte for byte as full repaints do, through a picture that grows block by block,
// control repaints with another phase, a cleared canvas and a new picture.
TEST(LinePainter, RepaintsLeavingOutFinishedPairsMatchFullRepaints) {
    for (int32_t code : {95, 130, 93}) {
        Fixture fast, full;
        std::mt19937 rng(static_cast<uint32_t>(code));
        std::uniform_int_distribution<int> level(0, 255);
        const SSTVMode& m = fast.modes[static_cast<size_t>(code)];
        uint64_t epoch = 1;
        int64_t levels = 0;
        for (int block = 0; block < 140; ++block) {
            if (block == 90) { // a new picture: the store is written again from the start
                ++epoch;
                levels = 0;
                ClearSSTVScreen(*fast.canvas);
                ClearSSTVScreen(*full.canvas);
            }
            const int64_t grown = std::min<int64_t>(levels + 4495, kLevelStoreSize); // ten blocks' worth
            for (int64_t i = levels; i < grown; ++i) fast.store[static_cast<size_t>(i)] = full.store[static_cast<size_t>(i)] =
                                                         static_cast<uint8_t>(level(rng));
            levels = grown;
            const StoreProgress progress{epoch, levels};
            const int64_t phase = block >= 40 && block < 60 ? 25 : 0;
            fast.paint(code, levels, 0, m.numLines, phase, 1.0, &progress);
            full.paint(code, levels, 0, m.numLines, phase, 1.0);
            if (block == 50) { // a control repaint in between
                fast.paint(code, levels, 0, m.numLines, -40, 1.001);
                full.paint(code, levels, 0, m.numLines, -40, 1.001);
            }
            ASSERT_EQ(std::memcmp(fast.canvas->pixels, full.canvas->pixels, kCanvasBytes), 0) << code << " " << block;
            ASSERT_EQ(std::memcmp(fast.canvas->redDiffLine, full.canvas->redDiffLine, sizeof full.canvas->redDiffLine), 0);
            ASSERT_EQ(std::memcmp(fast.canvas->blueDiffLine, full.canvas->blueDiffLine, sizeof full.canvas->blueDiffLine),
                      0);
        }
    }
}

// The painter written the plain way, pixel by pixel from the formulas, with the limits as
// comparisons: what the painter's faster arithmetic (table lookups, limits by min and max
// instructions) must give byte for byte. Paints lines 0..lastLine of a fully stored picture.
struct PlainPainter {
    const std::vector<uint8_t>& store;
    Canvas& canvas;
    const SSTVMode& m;
    int64_t phase;
    double skew;

    int L(double u) const {
        const int64_t i = phase + static_cast<int64_t>(u * skew);
        return i >= 0 && i < kLevelStoreSize ? store[static_cast<size_t>(i)] : 0;
    }
    static uint8_t limit(double v) {
        if (v >= 255.0) return 255;
        if (v <= 0.0) return 0;
        return static_cast<uint8_t>(static_cast<int32_t>(v));
    }
    void put(int64_t x, int64_t y, int r, int g, int b) const {
        const int64_t offset = (y * canvasWidth + x) * 4;
        if (offset < 0 || offset >= static_cast<int64_t>(kCanvasBytes)) return;
        canvas.pixels[offset + 1] = static_cast<uint8_t>(r);
        canvas.pixels[offset + 2] = static_cast<uint8_t>(g);
        canvas.pixels[offset + 3] = static_cast<uint8_t>(b);
    }
    bool white(int j) const {
        const bool margin = lineLayout(m.colorType).whiteRightMargin;
        return margin && j >= m.pixelsPerLine - m.rightMargin;
    }
    void putRobot(int j, int64_t y, int Y) const {
        const float red = Y + canvas.redDiffLine[j];
        const float blue = Y + canvas.blueDiffLine[j];
        const double green = 1.695 * Y - 0.508 * red - 0.186 * blue;
        put(j, y, limit(red), limit(green), limit(blue));
    }
    void putPD(int j, int64_t y, int Y, int r, int q) const {
        const double luma = (Y - 16) * 298.082;
        put(j, y, limit((luma + 408.583 * r) * 0.003906), limit((luma - 100.291 * q - 208.12 * r) * 0.003906),
            limit((luma + 516.411 * q) * 0.003906));
    }
    void paint(int64_t lastLine) const {
        const int w = m.pixelsPerLine;
        const double lt = m.lineTime;
        if (m.colorType == ColorType::Monochrome) {
            double pos = 0;
            for (int64_t line = 0; line <= lastLine; ++line)
                for (int j = 0; j < w; ++j) {
                    const int v = L(pos);
                    put(j, line, v, v, v);
                    pos += 2 * lt / w;
                    if (pos >= kLevelStoreSize || pos > 600000.0) return;
                }
            return;
        }
        const int64_t rows = lineLayout(m.colorType).rowsPerLine;
        double pos = 0;
        for (int64_t line = 0; line <= lastLine; line += rows) {
            for (int j = 0; j < w; ++j) {
                switch (m.colorType) {
                case ColorType::MartinRGB:
                case ColorType::ScottieRGB:
                case ColorType::SC2RGB: {
                    const double b = pos + 2 * ((lt - m.syncTime) / w / 3) * j;
                    if (white(j))
                        put(j, line, 255, 255, 255);
                    else
                        put(j, line, L(b + 2 * m.timeA), L(b + 2 * m.timeC), L(b + 2 * m.timeB));
                    break;
                }
                case ColorType::RobotAlternating: {
                    const int Y = L(pos + 0.5625 * j + 2 * m.timeA);
                    const int c = L(pos + 0.28125 * j + 2 * m.timeB) - 128;
                    if (line % 2 == 0)
                        canvas.redDiffLine[j] = static_cast<float>(c * 179 * 0.0078125);
                    else
                        canvas.blueDiffLine[j] = static_cast<float>(c * 227 * 0.0078125);
                    white(j) ? put(j, line, 255, 255, 255) : putRobot(j, line, Y);
                    break;
                }
                case ColorType::Robot72:
                case ColorType::Robot24: {
                    const double yRate = m.colorType == ColorType::Robot72 ? 0.8625 : 1.15;
                    const double cRate = m.colorType == ColorType::Robot72 ? 0.43125 : 0.575;
                    const int Y = L(pos + yRate * j + 2 * m.timeA);
                    canvas.redDiffLine[j] = static_cast<float>((L(pos + cRate * j + 2 * m.timeB) - 128) * 179 * 0.0078125);
                    canvas.blueDiffLine[j] = static_cast<float>((L(pos + cRate * j + 2 * m.timeC) - 128) * 227 * 0.0078125);
                    white(j) ? put(j, line, 255, 255, 255) : putRobot(j, line, Y);
                    break;
                }
                case ColorType::MR: {
                    const double u = m.timeB / 320;
                    const int Y = L(pos + 2 * u * j);
                    canvas.redDiffLine[j] = static_cast<float>((L(pos + u * j + 2 * m.timeB) - 128) * 179 * 0.0078125);
                    canvas.blueDiffLine[j] = static_cast<float>((L(pos + u * j + 3 * m.timeB) - 128) * 227 * 0.0078125);
                    putRobot(j, line, Y);
                    break;
                }
                case ColorType::MPPairs: {
                    const double step = ((lt - m.timeA - m.syncTime) * 2 / w) * 0.25;
                    const double S = w * step, b = pos + step * j;
                    canvas.redDiffLine[j] = static_cast<float>((L(b + S) - 128) * 179 * 0.0078125);
                    canvas.blueDiffLine[j] = static_cast<float>((L(b + 2 * S) - 128) * 227 * 0.0078125);
                    putRobot(j, line, L(b));
                    putRobot(j, line + 1, L(b + 3 * S));
                    break;
                }
                case ColorType::PDPairs: {
                    const double D = m.timeB, b = pos + 2 * D / w * j;
                    if (white(j)) {
                        put(j, line, 255, 255, 255);
                        put(j, line + 1, 255, 255, 255);
                        break;
                    }
                    const int r = L(b + 2 * (D + 22.08)) - 128, q = L(b + 2 * (2 * D + 22.08)) - 128;
                    putPD(j, line, L(b + 44.16), r, q);
                    putPD(j, line + 1, L(b + 2 * (3 * D + 22.08)), r, q);
                    break;
                }
                case ColorType::Monochrome:
                case ColorType::Unused: break;
                }
            }
            // A line starts where the last one started plus one line time.
            const double next = pos + 2 * lt;
            if (next >= kLevelStoreSize || next > 600000.0 || line + rows > lastLine) return;
            pos = next;
        }
    }
};

// Every colour type, whole pictures from random levels, with phases that read outside the
// store and skews on both sides of 1.
TEST(LinePainter, MatchesThePlainPainterInEveryColourType) {
    // B&W 24, Martin M1, Scottie S1, Robot 12C and 36C, Robot 72C, MP73, MR73, Robot 24C,
    // PD 120 and 290, SC-2-180.
    for (int32_t code : {10, 44, 60, 0, 8, 12, 130, 134, 4, 95, 94, 55}) {
        for (const auto& [phase, skew] : {std::pair<int64_t, double>{0, 1.0}, {-3000, 1.0027}, {137, 0.9981}}) {
            Fixture fast;
            std::mt19937 rng(static_cast<uint32_t>(code * 7 + phase));
            for (uint8_t& v : fast.store) v = static_cast<uint8_t>(rng());
            auto plainCanvas = std::make_unique<Canvas>();
            ClearSSTVScreen(*plainCanvas);
            for (int j = 0; j < 640; ++j) // what earlier lines left in the rows
                fast.canvas->redDiffLine[j] = plainCanvas->redDiffLine[j] = static_cast<float>(j % 37) - 18.5f,
                fast.canvas->blueDiffLine[j] = plainCanvas->blueDiffLine[j] = static_cast<float>(j % 23) * 2.25f;
            const SSTVMode& m = fast.modes[static_cast<size_t>(code)];
            fast.paint(code, kLevelStoreSize, 0, m.numLines, phase, skew);
            PlainPainter{fast.store, *plainCanvas, m, phase, skew}.paint(m.numLines);
            ASSERT_EQ(std::memcmp(fast.canvas->pixels, plainCanvas->pixels, kCanvasBytes), 0) << code << " " << phase;
            ASSERT_EQ(std::memcmp(fast.canvas->redDiffLine, plainCanvas->redDiffLine, sizeof plainCanvas->redDiffLine), 0)
                << code;
            ASSERT_EQ(std::memcmp(fast.canvas->blueDiffLine, plainCanvas->blueDiffLine, sizeof plainCanvas->blueDiffLine),
                      0)
                << code;
        }
    }
}


// The PD tables hold, for every level combination, the red and blue the per-pixel formula
// gives (green is worked out per pixel; the plain-painter test covers it).
TEST(PDColourTable, EveryLevelCombinationMatchesTheFormula) {
    auto canvas = std::make_unique<corvilux::Canvas>();
    const corvilux::PDColours& t = canvas->pdColours;
    int mismatches = 0;
    for (int Y = 0; Y < 256; ++Y) {
        for (int r = -128; r < 128; ++r) {
            for (int q = -128; q < 128; ++q) {
                const corvilux::RGB8 want = corvilux::pdColourFormula(Y, r, q);
                if (t.red[Y][r + 128] != want.r || t.blue[Y][q + 128] != want.b) ++mismatches;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Both painters clamp through the one colour(): where the processor's max and min
// instructions do it, it gives what the plain comparisons give, at the limits, between
// them, far beyond them, and for NaN (black).
TEST(PixelWriter, ColourClampGivesWhatTheComparisonsGive) {
    auto byComparisons = [](double v) -> uint8_t {
        if (!(v > 0.0)) return 0;
        if (v >= 255.0) return 255;
        return static_cast<uint8_t>(static_cast<int32_t>(v));
    };
    const double cases[] = {0.0, -0.0, 1e-300, 0.999999, 1.0, 127.5, 254.999999, 255.0, 255.5, 256.0, -0.5, -1.0,
                            -1e300, 1e300, 4e9, -4e9, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (const double v : cases) EXPECT_EQ(colour(v), byComparisons(v)) << v;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(-400.0, 700.0);
    int mismatches = 0;
    for (int i = 0; i < 100000; ++i) {
        const double v = spread(random);
        mismatches += colour(v) != byComparisons(v);
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace corvilux
