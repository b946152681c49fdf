// The line painter: stored levels become canvas pixels, one branch per colour type.
// A level's store position is its time in half-milliseconds; skew stretches that time
// scale and phase shifts it: level(t) = levelStore[phase + trunc(2t x skew)].
#include "receiver/LinePainter.h"

#include <algorithm>
#include <cmath>

#include "modes/LineLayout.h"
#include "receiver/Demodulator.h"
#include "receiver/PixelWriter.h"

namespace corvilux {
namespace {

constexpr double kStoreEnd = 600000.0; // painting ends past this store position
constexpr int32_t kDiffLineLength = 640;

// Values far beyond any mode's (they would overflow the index arithmetic).
constexpr double kLargestTime = 1.0e6;  // ms
constexpr double kLargestSkew = 1.0e3;

struct Levels {
    const uint8_t* store;
    int64_t phase;
    double skew;

    // Store positions outside the store read as 0.
    int at(double u) const {
        const int64_t i = phase + static_cast<int64_t>(u * skew);
        return static_cast<uint64_t>(i) < static_cast<uint64_t>(kLevelStoreSize) ? store[i] : 0;
    }
    int64_t index(double u) const { return phase + static_cast<int64_t>(u * skew); }
};

struct Painter : PixelWriter {
    float* redDiffLine;
    float* blueDiffLine;
    Levels L;
    const SSTVMode& mode;
    const LineLayout& layout;
    int32_t width;    // pixels per line, for the timing
    int32_t painted;  // pixels painted per line
    double lineTime;
    int64_t levels;
    int64_t lastLine;
    int32_t marginStart; // pixels from here on are painted white

    // Monochrome: per-pixel stepping over the whole line, sync included; pos runs on from
    // line to line and painting ends as soon as it leaves the stored levels.
    // Aligned monochrome: each line's scan fills the time from the end of its sync to the
    // line's end, so the picture spans it without the sync's black band.
    void paintMonochromeAfterSync(double pos, int64_t line) const {
        const double step = 2 * (lineTime - mode.syncTime) / width;
        for (;;) {
            const double scanStart = pos + 2 * mode.syncTime;
            for (int32_t j = 0; j < painted; ++j) {
                const double at = scanStart + step * j;
                if (at >= levels || at > kStoreEnd) return;
                const uint8_t v = static_cast<uint8_t>(L.at(at));
                put(j, line, v, v, v);
            }
            pos = pos + 2 * lineTime;
            line += 1;
            if (line > lastLine || pos >= levels) return;
        }
    }

    void paintMonochrome(double pos, int64_t line) const {
        const double step = 2 * lineTime / width;
        for (;;) {
            for (int32_t j = 0; j < painted; ++j) {
                const uint8_t v = static_cast<uint8_t>(L.at(pos));
                put(j, line, v, v, v);
                pos = pos + step;
                if (pos >= levels || pos > kStoreEnd) return;
            }
            line += 1;
            if (line > lastLine) return;
        }
    }

    // Martin, Scottie, SC-2: three colour scans, each placed in the line by its start time.
    void paintRGB(double pos, int64_t line) const {
        const double step = 2 * ((lineTime - mode.syncTime) / width / 3);
        const double red = 2 * mode.timeA, green = 2 * mode.timeC, blue = 2 * mode.timeB;
        for (int32_t j = 0; j < painted; ++j) {
            if (j >= marginStart) {
                putWhite(j, line);
                continue;
            }
            const double b = pos + step * j;
            put(j, line, static_cast<uint8_t>(L.at(b + red)), static_cast<uint8_t>(L.at(b + green)),
                static_cast<uint8_t>(L.at(b + blue)));
        }
    }

    // Robot 12C and 36C: the line's own difference goes into its row (R-Y on even lines, B-Y on
    // odd ones); the other row still holds the previous line's.
    void paintRobotAlternating(double pos, int64_t line) const {
        const double lumaRate = layout.lumaRate, diffRate = layout.diffRate;
        const double lumaStart = 2 * mode.timeA, diffStart = 2 * mode.timeB;
        const bool even = line % 2 == 0;
        for (int32_t j = 0; j < painted; ++j) {
            const int Y = L.at(pos + lumaRate * j + lumaStart);
            const int c = L.at(pos + diffRate * j + diffStart);
            if (even)
                redDiffLine[j] = redDifference(c);
            else
                blueDiffLine[j] = blueDifference(c);
            if (j >= marginStart)
                putWhite(j, line);
            else
                putRobot(j, line, Y, redDiffLine[j], blueDiffLine[j]);
        }
    }

    // Robot 72C and 24C: luminance and both differences on every line.
    void paintRobotFull(double pos, int64_t line) const {
        const double lumaRate = layout.lumaRate, diffRate = layout.diffRate;
        const double lumaStart = 2 * mode.timeA, redStart = 2 * mode.timeB, blueStart = 2 * mode.timeC;
        for (int32_t j = 0; j < painted; ++j) {
            const int Y = L.at(pos + lumaRate * j + lumaStart);
            redDiffLine[j] = redDifference(L.at(pos + diffRate * j + redStart));
            blueDiffLine[j] = blueDifference(L.at(pos + diffRate * j + blueStart));
            if (j >= marginStart)
                putWhite(j, line);
            else
                putRobot(j, line, Y, redDiffLine[j], blueDiffLine[j]);
        }
    }

    // MR: luminance, then the two differences at half its length.
    void paintMR(double pos, int64_t line) const {
        const double u = mode.timeB / 320; // whatever the width
        const double redStart = 2 * mode.timeB, blueStart = 3 * mode.timeB;
        for (int32_t j = 0; j < painted; ++j) {
            const int Y = L.at(pos + 2 * u * j);
            redDiffLine[j] = redDifference(L.at(pos + u * j + redStart));
            blueDiffLine[j] = blueDifference(L.at(pos + u * j + blueStart));
            putRobot(j, line, Y, redDiffLine[j], blueDiffLine[j]);
        }
    }

    // MP: Y of line, R-Y, B-Y, Y of line + 1, four scans of equal length.
    double mpStep() const { return ((lineTime - mode.timeA - mode.syncTime) * 2 / width) * 0.25; }
    void paintMPPair(double pos, int64_t line) const {
        const double step = mpStep();
        const double S = width * step;
        for (int32_t j = 0; j < painted; ++j) {
            const double b = pos + step * j;
            const int Y1 = L.at(b);
            redDiffLine[j] = redDifference(L.at(b + S));
            blueDiffLine[j] = blueDifference(L.at(b + 2 * S));
            const int Y2 = L.at(b + 3 * S);
            putRobot(j, line, Y1, redDiffLine[j], blueDiffLine[j]);
            putRobot(j, line + 1, Y2, redDiffLine[j], blueDiffLine[j]);
        }
    }

    // PD: after the 20 ms sync and 2.08 ms porch, Y of line, Cr, Cb, Y of
    // line + 1, each scan timeB long.
    struct PDLayout {
        double step, y1, cr, cb, y2;
    };
    PDLayout pdLayout() const {
        const double D = mode.timeB;
        return {2 * D / width, 44.16, 2 * (D + 22.08), 2 * (2 * D + 22.08), 2 * (3 * D + 22.08)};
    }
    void paintPDPair(double pos, int64_t line) const {
        const PDLayout at = pdLayout();
        for (int32_t j = 0; j < painted; ++j) {
            if (j >= marginStart) {
                putWhite(j, line);
                putWhite(j, line + 1);
                continue;
            }
            const double b = pos + at.step * j;
            const int Y1 = L.at(b + at.y1);
            const int r = L.at(b + at.cr) - 128;
            const int q = L.at(b + at.cb) - 128;
            const int Y2 = L.at(b + at.y2);
            putPD(j, line, Y1, r, q);
            putPD(j, line + 1, Y2, r, q);
        }
    }

    // Whether no level a pair at pos reads can still change: every store index it reads
    // (monotone in the pixel, so the first and last pixel bound them) lies below
    // finalLevels or outside the store.
    bool pairFinal(double pos, int64_t finalLevels) const {
        double offsets[4];
        double step;
        if (layout.painting == LinePainting::PDPair) {
            const PDLayout at = pdLayout();
            step = at.step;
            offsets[0] = at.y1, offsets[1] = at.cr, offsets[2] = at.cb, offsets[3] = at.y2;
        } else {
            step = mpStep();
            const double S = width * step;
            offsets[0] = 0.0, offsets[1] = S, offsets[2] = 2 * S, offsets[3] = 3 * S;
        }
        const double bFirst = pos + step * 0, bLast = pos + step * (width - 1);
        int64_t lowest = INT64_MAX, highest = INT64_MIN;
        for (double o : offsets) {
            for (double b : {bFirst, bLast}) {
                // MP reads L(b) itself: b + 0.0 is b.
                const int64_t i = L.index(b + o);
                lowest = std::min(lowest, i);
                highest = std::max(highest, i);
            }
        }
        return highest < finalLevels || lowest >= kLevelStoreSize;
    }
};

bool memoMatches(const PaintMemo& m, const uint8_t* store, uint64_t epoch, int32_t width, ColorType colorType,
                 int64_t phase, double lineTime, double skew, const SSTVMode& mode, int64_t firstLine) {
    return m.valid && m.levelStore == store && m.storeEpoch == epoch && m.width == width && m.colorType == colorType &&
           m.phase == phase && m.lineTime == lineTime && m.skew == skew && m.syncTime == mode.syncTime &&
           m.timeA == mode.timeA && m.timeB == mode.timeB && m.timeC == mode.timeC &&
           m.rightMargin == mode.rightMargin && m.pixelsPerLine == mode.pixelsPerLine && m.firstLine == firstLine;
}

bool saneTime(double t) { return std::fabs(t) <= kLargestTime; } // false for NaN too

} // namespace

RGB8 pdColourFormula(int Y, int r, int q) {
    const double luma = (Y - 16) * 298.082;
    return {colour((luma + 408.583 * r) * 0.003906), colour((luma - 100.291 * q - 208.12 * r) * 0.003906),
            colour((luma + 516.411 * q) * 0.003906)};
}

PDColours::PDColours() {
    for (int Y = 0; Y < 256; ++Y) {
        const double luma = (Y - 16) * 298.082;
        for (int c = -128; c < 128; ++c) {
            red[Y][c + 128] = colour((luma + 408.583 * c) * 0.003906);
            blue[Y][c + 128] = colour((luma + 516.411 * c) * 0.003906);
        }
    }
}

bool paintLines(Canvas& canvas, const uint8_t* levelStore, const SSTVMode& mode, const PaintRequest& request,
                const StoreProgress* progress) {
    const int32_t width = mode.pixelsPerLine;
    const double lineTime = mode.lineTime;
    const double skew = request.skew;
    const int64_t levels = request.levels, phase = request.phase, lastLine = request.lastLine;
    if (lineTime == 0 || width == 0 || skew == 0) return false;
    // Values no mode has: a line time that does not advance, a skew or timing that would
    // overflow the store index.
    if (!(lineTime > 0) || !saneTime(lineTime) || !(std::fabs(skew) <= kLargestSkew) || width < 0) return false;
    if (!saneTime(mode.syncTime) || !saneTime(mode.timeA) || !saneTime(mode.timeB) || !saneTime(mode.timeC))
        return false;

    const ColorType colorType = mode.colorType;
    const LineLayout& layout = lineLayout(colorType);
    std::lock_guard<std::mutex> hold(canvas.painterLock);
    PaintMemo& memo = canvas.paintMemo;
    const bool pairs = layout.rowsPerLine == 2;
    if (!pairs || progress == nullptr) memo.valid = false;

    int64_t line = request.firstLine < 0 ? 0 : request.firstLine;
    if (layout.paintsFromTop) line = 0;
    double pos = line * lineTime * 2;
    if (pos > kStoreEnd) pos = 0;
    if (line > lastLine || layout.painting == LinePainting::Nothing) {
        memo.valid = false;
        return true;
    }

    // The difference rows hold 640 pixels; no mode using them is wider.
    const int32_t paintedWidth = layout.usesDiffRows ? std::min(width, kDiffLineLength) : width;
    const Painter painter{{canvas.pixels, &canvas.pdColours},
                          canvas.redDiffLine,
                          canvas.blueDiffLine,
                          Levels{levelStore, phase, skew},
                          mode,
                          layout,
                          width,
                          paintedWidth,
                          lineTime,
                          levels,
                          lastLine,
                          layout.whiteRightMargin ? mode.pixelsPerLine - mode.rightMargin : INT32_MAX};

    if (layout.painting == LinePainting::Monochrome) {
        if (request.scanAfterSync)
            painter.paintMonochromeAfterSync(pos, line);
        else
            painter.paintMonochrome(pos, line);
        return true;
    }

    const uint64_t epoch = progress ? progress->epoch : 0;
    // Skipping needs whole rows per pair: wider lines would run into the next pair's rows.
    const bool mayskip = pairs && progress != nullptr && width <= canvasWidth &&
                         memoMatches(memo, levelStore, epoch, width, colorType, phase, lineTime, skew, mode, line);
    const int64_t startLine = line;
    const int64_t advance = layout.rowsPerLine;
    for (;;) {
        const double next = pos + 2 * lineTime;
        const bool last = next >= levels || next > kStoreEnd || line + advance > lastLine;
        switch (layout.painting) {
        case LinePainting::SequentialRGB: painter.paintRGB(pos, line); break;
        case LinePainting::RobotAlternating: painter.paintRobotAlternating(pos, line); break;
        case LinePainting::RobotFull: painter.paintRobotFull(pos, line); break;
        case LinePainting::MR: painter.paintMR(pos, line); break;
        case LinePainting::MPPair:
        case LinePainting::PDPair:
            // The last pair is always painted: it also leaves the difference rows as they must be.
            if (!(mayskip && !last && line <= memo.lastLine && painter.pairFinal(pos, memo.finalLevels))) {
                if (layout.painting == LinePainting::MPPair)
                    painter.paintMPPair(pos, line);
                else
                    painter.paintPDPair(pos, line);
            }
            break;
        case LinePainting::Nothing:
        case LinePainting::Monochrome: break;
        }
        if (last) break;
        pos = next;
        line += advance;
    }

    if (pairs && progress != nullptr) {
        memo = PaintMemo{true,
                         levelStore,
                         epoch,
                         progress->finalLevels,
                         width,
                         colorType,
                         phase,
                         lineTime,
                         skew,
                         mode.syncTime,
                         mode.timeA,
                         mode.timeB,
                         mode.timeC,
                         mode.rightMargin,
                         mode.pixelsPerLine,
                         startLine,
                         line};
    }
    return true;
}

} // namespace corvilux
