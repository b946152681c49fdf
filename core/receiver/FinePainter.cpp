// The fine painter: the same line layouts as the plain painter (where each scan starts and
// how long its pixels are), read at pixel centres from the fine store.
#include "receiver/FinePainter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>

#include "modes/LineLayout.h"
#include "receiver/PixelWriter.h"

namespace corvilux {
namespace {

constexpr double kLargestTime = 1.0e6; // ms; beyond any mode's
constexpr double kLargestSkew = 1.0e3;
constexpr int32_t kDiffLineLength = 640;
constexpr double kStoreEndLevels = 600000.0;
// The fine store does not lag: its window is centred on the pixel's centre kPhaseLagLevels
// before the phase puts it.
constexpr double kPhaseLagLevels = kFinePhaseLagLevels;

// The band filter spreads the tone before and after a scan (a porch, a separator, a sync)
// over about this long of the scan's ends: the pixels there are read where the nearest
// pixel it spares is, far nearer to what was sent than the mixture read in place (measured
// on photo-like pictures: Robot 36C's colour scans, of 0.14 ms pixels, gain 4 dB).
constexpr double kEdgeSpreadMs = 0.4;

// How many pixels of st plain positions at either end of a scan the spread reaches.
int32_t edgePixels(double st) { return static_cast<int32_t>(std::lround(kEdgeSpreadMs / (0.5 * st))); }

// 0 for 1500 Hz, 255 for 2300 Hz, to the nearest level.
inline int levelOf(double hz) {
    const double v = (hz - 1500.0) * (255.0 / 800.0);
    if (!(v > 0.0)) return 0; // also nothing stored
    if (v >= 255.0) return 255;
    return static_cast<int>(v + 0.5);
}

// A sequential-RGB scan's pixel, plain positions: a third of the line after the sync, or
// for SC-2, whose scans are sent at their published length (the scans from red's start to
// green's), that length.
double rgbPitch(const SSTVMode& mode, int32_t width) {
    if (lineLayout(mode.colorType).encoding == LineEncoding::SC2) return 2 * (mode.timeC - mode.timeA) / width;
    return 2 * ((mode.lineTime - mode.syncTime) / width / 3);
}

// Where a sequential-RGB line's scans start, plain positions from the line's start.
struct RGBStarts {
    double red, green, blue;
};
RGBStarts rgbStarts(const SSTVMode& mode, int32_t width, bool contiguous) {
    if (!contiguous) return {2 * mode.timeA, 2 * mode.timeC, 2 * mode.timeB};
    const double scan = 2 * ((mode.lineTime - mode.syncTime) / width / 3) * width;
    if (lineLayout(mode.colorType).encoding == LineEncoding::RGBSyncBeforeRed) {
        // Scottie: green and blue straight before the sync, red after it where the table
        // starts it (the syncs place it), all of the same transmitted line.
        const double red = 2 * mode.timeA, blue = red - 2 * mode.syncTime - scan;
        return {red, blue - scan, blue};
    }
    const double green = 2 * mode.syncTime;
    return {green + 2 * scan, green, green + scan};
}

// Plain: every window summed one product at a time wherever it is read, its frequency taken
// as it is read, the turns taken off with std::remainder: what the painter is held to.
template <bool Plain>
struct Painter : PixelWriter {
    Canvas& canvas;
    const FineDemodulator& fine;
    const SSTVMode& mode;
    const LineLayout& layout;
    double phase, skew, lineTime;
    FineAveraging avg;
    int32_t width, painted, marginStart;
    double syncLead;
    RobotScans robotScans;

    // The lag products of a pixel centred at line-relative plain position u of the line at
    // pos, pixel length st (plain positions), over the averaging window placed where the
    // plain painter reads the pixel.
    FineProducts products(double pos, double u, double st) const {
        double from, to;
        windowOf(pos, u, st, &from, &to);
        if constexpr (Plain) return fine.productsOverReference(from, to, avg.lag);
        if (beyondStored(from)) return {};
        return fine.productsOver(from, to, avg.lag);
    }
    // Whether a window from `from` on lies wholly beyond what is stored (the line under way
    // painted half-way): a product there would need positions past the store's end, so the
    // window has none, and its products are those of no window.
    bool beyondStored(double from) const { return from > static_cast<double>(fine.stored()) + 2; }
    // That averaging window's ends in fine coordinates.
    void windowOf(double pos, double u, double st, double* from, double* to) const {
        const FineAveraging& a = avg;
        const double c = phase + (pos + u) * skew - kPhaseLagLevels;
        const double window = std::min(std::max(st * a.pixels, 2 * a.minimumMs), std::max(st, 2 * a.maximumMs));
        const double h = 0.5 * window * std::fabs(skew);
        *from = (c - h) * kFinePerLevel;
        *to = (c + h) * kFinePerLevel;
    }
    double frequencyOf(const FineProducts& p) const {
        if constexpr (Plain) return fine.frequencyOfReference(p, avg.lag);
        return fine.frequencyOf(p, avg.lag);
    }
    // Pixels 0 .. count - 1 of a line, kWindows windows each: windowsOf(j, ps) gives pixel
    // j's products, paint(j, hz) paints it from their frequencies. The fast way takes a run
    // of pixels' windows first and their frequencies together (the angles side by side),
    // the plain way each window's frequency as it is read: the same frequencies.
    template <int32_t kWindows, class WindowsOf, class Paint>
    void paintPixels(int32_t count, const WindowsOf& windowsOf, const Paint& paint) const {
        if constexpr (Plain) {
            for (int32_t j = 0; j < count; ++j) {
                FineProducts ps[kWindows];
                windowsOf(j, ps);
                double hz[kWindows];
                for (int32_t w = 0; w < kWindows; ++w) hz[w] = frequencyOf(ps[w]);
                paint(j, hz);
            }
        } else {
            constexpr int32_t kRun = 64;
            FineProducts ps[kRun * kWindows];
            double hz[kRun * kWindows];
            for (int32_t from = 0; from < count; from += kRun) {
                const int32_t n = std::min(kRun, count - from);
                for (int32_t i = 0; i < n; ++i) windowsOf(from + i, ps + i * kWindows);
                fine.frequenciesOf(ps, n * kWindows, avg.lag, hz);
                for (int32_t i = 0; i < n; ++i) paint(from + i, hz + i * kWindows);
            }
        }
    }
    // The pixel's products; with neighbouring lines `apart` transmitted lines away.
    FineProducts averaged(double pos, double u, double st, int32_t apart) const {
        return withLines(products(pos, u, st), apart, [&](int32_t side) { return products(pos + 2 * lineTime * side, u, st); });
    }
    // A pixel's own products p with those the same window reads `apart` transmitted lines
    // either side (lineAt(side)), where the averaging takes in neighbouring lines: each
    // line's products weighted by its share, whatever their power.
    template <class LineAt>
    FineProducts withLines(const FineProducts& p, int32_t apart, const LineAt& lineAt) const {
        if (!(avg.lineWeight > 0 && apart != 0 && p.weight > 0)) return p;
        FineProducts sum;
        sum.add(p, 1 / p.weight);
        for (const int32_t side : {-apart, apart}) {
            const FineProducts q = lineAt(side);
            if (q.weight > 0) sum.add(q, avg.lineWeight / q.weight);
        }
        return sum;
    }
    // averaged(pos, u, st, 1) for scan `scan`'s pixel j of the line painted at `row`: each
    // transmitted line's window from the memo where that line's window there was summed
    // before with the same ends (the line above and the line below read it too).
    FineProducts averagedAt(int64_t row, int32_t scan, int32_t j, double pos, double u, double st) const {
        if constexpr (Plain) return averaged(pos, u, st, 1);
        if (!(avg.lineWeight > 0) || j >= FineLineWindowMemo::kPixels) return averaged(pos, u, st, 1);
        const int64_t k = row / layout.rowsPerLine;
        return withLines(lineWindow(k, scan, j, pos, u, st), 1,
                         [&](int32_t side) { return lineWindow(k + side, scan, j, pos + 2 * lineTime * side, u, st); });
    }
    FineProducts lineWindow(int64_t k, int32_t scan, int32_t j, double pos, double u, double st) const {
        double from, to;
        windowOf(pos, u, st, &from, &to);
        FineWindow& slot = canvas.fineLineWindows.windows
                               [((k & (FineLineWindowMemo::kLines - 1)) * FineLineWindowMemo::kScans + scan) *
                                    FineLineWindowMemo::kPixels +
                                j];
        return remembered(slot, from, to);
    }
    // The window [from, to): the slot's when it was summed before with the same ends, else
    // summed, and kept in the slot once wholly stored.
    FineProducts remembered(FineWindow& slot, double from, double to) const {
        if (beyondStored(from)) return {};
        const int32_t lag = avg.lag;
        if (slot.a == from && slot.b == to && slot.lag == lag && slot.picture == fine.picture() && slot.store == &fine)
            return slot.products;
        const FineProducts p = fine.productsOver(from, to, lag);
        // Wholly stored: the last product it touches lies before the store's end.
        if (to + lag + 1 < static_cast<double>(fine.stored())) slot = {&fine, fine.picture(), from, to, lag, p};
        return p;
    }
    // The level of the mean of two frequencies (or of the one there is); false for neither.
    static bool meanLevel(double x, double y, int* level) {
        const bool haveX = !std::isnan(x), haveY = !std::isnan(y);
        if (!haveX && !haveY) return false;
        *level = levelOf(haveX && haveY ? (x + y) / 2 : haveX ? x : y);
        return true;
    }

    // The window of a colour-difference pixel (j) of transmitted line `line` at pos, from the
    // memo when that line's window there was summed before with the same ends.
    FineProducts diffWindow(int64_t line, int32_t j, double pos, double u, double st) const {
        double from, to;
        windowOf(pos, u, st, &from, &to);
        return memoWindow(line, j, from, to);
    }
    // The window [from, to) of pixel j of transmitted line `line`, from the memo when that
    // line's window there was summed before with the same ends.
    FineProducts memoWindow(int64_t line, int32_t j, double from, double to) const {
        return remembered(canvas.fineWindows.windows[(line & (FineWindowMemo::kLines - 1)) * FineWindowMemo::kPixels + j],
                          from, to);
    }
    // averaged(pos, u, st, 2) for a colour-difference pixel of Robot's alternating lines.
    FineProducts diffProducts(int64_t line, int32_t j, double pos, double u, double st) const {
        return withLines(diffWindow(line, j, pos, u, st), 2,
                         [&](int32_t side) { return diffWindow(line + side, j, pos + 2 * lineTime * side, u, st); });
    }

    // Where pixel j of a scan of `last` + 1 pixels is read: at most `edge` pixels from either end.
    static double readAt(int32_t j, int32_t edge, int32_t last) {
        if (last < 2 * edge) return j + 0.5;
        return std::clamp(j, edge, last - edge) + 0.5;
    }

    void paintMonochrome(double pos, int64_t line, bool afterSync) const {
        const double scan = afterSync ? lineTime - mode.syncTime : lineTime;
        const double start = afterSync ? 2 * mode.syncTime : 0.0, step = 2 * scan / width;
        const int32_t edge = edgePixels(step);
        paintPixels<1>(
            painted, [&](int32_t j, FineProducts* ps) { ps[0] = averagedAt(line, 0, j, pos, start + step * readAt(j, edge, painted - 1), step); },
            [&](int32_t j, const double* hz) {
                const auto v = static_cast<uint8_t>(levelOf(hz[0]));
                put(j, line, v, v, v);
            });
    }

    void paintRGB(double pos, int64_t line, bool contiguous) const {
        const double step = rgbPitch(mode, width);
        const RGBStarts s = rgbStarts(mode, width, contiguous);
        const double red = s.red, green = s.green, blue = s.blue;
        // Scottie: where the sync starts before the blue scan's end, the pixels it covers
        // hold the last blue pixel before it.
        int32_t lastBlue = painted - 1;
        if (layout.encoding == LineEncoding::RGBSyncBeforeRed && syncLead > 0) {
            // The last pixel that ends before the sync starts.
            const double covered = std::floor((red - syncLead - blue) / step - 1 + 1e-6);
            if (covered >= 0 && covered < lastBlue) lastBlue = static_cast<int32_t>(covered);
        }
        const int32_t edge = edgePixels(step);
        paintPixels<3>(
            painted,
            [&](int32_t j, FineProducts* ps) {
                if (j >= marginStart) {
                    ps[0] = ps[1] = ps[2] = FineProducts{};
                    return;
                }
                const double b = step * readAt(j, edge, painted - 1), bb = step * readAt(std::min(j, lastBlue), edge, lastBlue);
                ps[0] = averagedAt(line, 0, j, pos, b + red, step);
                ps[1] = averagedAt(line, 1, j, pos, b + green, step);
                ps[2] = averagedAt(line, 2, j, pos, bb + blue, step);
            },
            [&](int32_t j, const double* hz) {
                if (j >= marginStart) return putWhite(j, line);
                put(j, line, static_cast<uint8_t>(levelOf(hz[0])), static_cast<uint8_t>(levelOf(hz[1])),
                    static_cast<uint8_t>(levelOf(hz[2])));
            });
    }

    void paintRobotAlternating(double pos, int64_t line) const {
        const double lumaRate = robotScans.lumaRate, diffRate = robotScans.diffRate;
        const double lumaStart = robotScans.lumaStart, diffStart = robotScans.diffStart;
        const bool even = line % 2 == 0;
        const int32_t lumaEdge = edgePixels(lumaRate), diffEdge = edgePixels(diffRate);
        // The other difference from the lines above and below, where they belong to the
        // picture and are stored: only the one above while the one below is still to come,
        // none above the first line or below the last (what follows the picture is not).
        const bool aboveInPicture = pos > 0, belowInPicture = line + 1 < mode.numLines;
        // A difference at line-relative position u from the picture's lines that carry it,
        // first `nearest` lines away (0: the line's own) and then every two lines,
        // differenceLines of them either side, each weighted by its share whatever its power.
        // The lines two away are the own difference's nearest, as one away is luminance's:
        // they weigh twice a line's weight.
        const double differenceWindow = std::max(diffRate * avg.pixels, 2 * avg.minimumMs * avg.differenceWindowShare);
        const double diffHalf = 0.5 * std::min(differenceWindow, std::max(diffRate, 2 * avg.maximumMs)) * std::fabs(skew);
        auto differenceProducts = [&](double u, int32_t nearest, int32_t j) {
            FineProducts sum;
            auto add = [&](int64_t apart, double weight) {
                const int64_t l = line + apart;
                if (weight <= 0 || l < 0 || l >= mode.numLines) return;
                const double c = phase + (pos + 2 * lineTime * static_cast<double>(apart) + u) * skew - kPhaseLagLevels;
                const double from = (c - diffHalf) * kFinePerLevel, to = (c + diffHalf) * kFinePerLevel;
                FineProducts q;
                // Each line's window is read by the lines either side: summed once, kept.
                if constexpr (Plain)
                    q = fine.productsOverReference(from, to, avg.lag);
                else
                    q = memoWindow(l, j, from, to);
                if (q.weight > 0) sum.add(q, weight / q.weight);
            };
            if (nearest == 0) add(0, 1.0);
            for (int32_t k = 0; k < avg.differenceLines; ++k) {
                const int64_t apart = nearest + 2 * k + (nearest == 0 ? 2 : 0);
                const double weight = k > 0 ? avg.lineWeight : nearest != 0 ? 1.0 : std::min(1.0, 2 * avg.lineWeight);
                add(-apart, weight);
                add(apart, weight);
            }
            return sum;
        };
        auto lumaProducts = [&](int32_t j) { return averagedAt(line, 0, j, pos, lumaStart + lumaRate * readAt(j, lumaEdge, painted - 1), lumaRate); };
        // The neighbouring lines carry the other difference: the lines two away match.
        auto diffAt = [&](int32_t j) { return diffStart + diffRate * readAt(j, diffEdge, painted - 1); };
        // Pixel j from its luminance, its own difference and (when there is one) the other.
        auto paintPixel = [&](int32_t j, int Y, int c, bool haveOther, int other) {
            if (even) {
                canvas.redDiffLine[j] = redDifference(c);
                if (haveOther) canvas.blueDiffLine[j] = blueDifference(other);
            } else {
                canvas.blueDiffLine[j] = blueDifference(c);
                if (haveOther) canvas.redDiffLine[j] = redDifference(other);
            }
            if (j >= marginStart)
                putWhite(j, line);
            else
                putRobot(j, line, Y, canvas.redDiffLine[j], canvas.blueDiffLine[j]);
        };
        if (avg.differenceLines > 1) {
            // Many lines either side: each window summed once per pixel here. The mean of the
            // other difference's lines stands in for both.
            paintPixels<3>(
                painted,
                [&](int32_t j, FineProducts* ps) {
                    ps[0] = lumaProducts(j);
                    ps[1] = differenceProducts(diffAt(j), 0, j);
                    ps[2] = differenceProducts(diffAt(j), 1, j);
                },
                [&](int32_t j, const double* hz) {
                    int other = 0;
                    const bool haveOther = meanLevel(hz[2], hz[2], &other);
                    paintPixel(j, levelOf(hz[0]), levelOf(hz[1]), haveOther, other);
                });
            return;
        }
        // The pixel's luminance, its own difference, and the other from the lines above and below.
        auto windowsOf = [&](int32_t j, FineProducts* ps) {
            const double u = diffAt(j);
            ps[0] = lumaProducts(j);
            if constexpr (Plain) {
                ps[1] = averaged(pos, u, diffRate, 2);
                ps[2] = aboveInPicture ? products(pos - 2 * lineTime, u, diffRate) : FineProducts{};
                ps[3] = belowInPicture ? products(pos + 2 * lineTime, u, diffRate) : FineProducts{};
            } else {
                // Each line's window read by itself and by the lines either side, summed once.
                ps[1] = diffProducts(line, j, pos, u, diffRate);
                ps[2] = aboveInPicture ? diffWindow(line - 1, j, pos - 2 * lineTime, u, diffRate) : FineProducts{};
                ps[3] = belowInPicture ? diffWindow(line + 1, j, pos + 2 * lineTime, u, diffRate) : FineProducts{};
            }
        };
        paintPixels<4>(painted, windowsOf, [&](int32_t j, const double* hz) {
            int other = 0;
            const bool haveOther = meanLevel(hz[2], hz[3], &other);
            paintPixel(j, levelOf(hz[0]), levelOf(hz[1]), haveOther, other);
        });
    }

    void paintRobotFull(double pos, int64_t line) const {
        const double lumaRate = layout.lumaRate, diffRate = layout.diffRate;
        const double lumaStart = 2 * mode.timeA, redStart = 2 * mode.timeB, blueStart = 2 * mode.timeC;
        const int32_t lumaEdge = edgePixels(lumaRate), diffEdge = edgePixels(diffRate);
        paintPixels<3>(
            painted,
            [&](int32_t j, FineProducts* ps) {
                ps[0] = averagedAt(line, 0, j, pos, lumaStart + lumaRate * readAt(j, lumaEdge, painted - 1), lumaRate);
                const double d = diffRate * readAt(j, diffEdge, painted - 1);
                ps[1] = averagedAt(line, 1, j, pos, redStart + d, diffRate);
                ps[2] = averagedAt(line, 2, j, pos, blueStart + d, diffRate);
            },
            [&](int32_t j, const double* hz) {
                canvas.redDiffLine[j] = redDifference(levelOf(hz[1]));
                canvas.blueDiffLine[j] = blueDifference(levelOf(hz[2]));
                if (j >= marginStart)
                    putWhite(j, line);
                else
                    putRobot(j, line, levelOf(hz[0]), canvas.redDiffLine[j], canvas.blueDiffLine[j]);
            });
    }

    void paintMR(double pos, int64_t line) const {
        const double u = mode.timeB / 320;
        const double redStart = 2 * mode.timeB, blueStart = 3 * mode.timeB;
        paintPixels<3>(
            painted,
            [&](int32_t j, FineProducts* ps) {
                ps[0] = averagedAt(line, 0, j, pos, 2 * u * (j + 0.5), 2 * u);
                ps[1] = averagedAt(line, 1, j, pos, redStart + u * (j + 0.5), u);
                ps[2] = averagedAt(line, 2, j, pos, blueStart + u * (j + 0.5), u);
            },
            [&](int32_t j, const double* hz) {
                canvas.redDiffLine[j] = redDifference(levelOf(hz[1]));
                canvas.blueDiffLine[j] = blueDifference(levelOf(hz[2]));
                putRobot(j, line, levelOf(hz[0]), canvas.redDiffLine[j], canvas.blueDiffLine[j]);
            });
    }

    // MP pixels are read over a little less than their length, measured best on MP signals
    // of the test generator and of the plain transmitter alike.
    void paintMPPair(double pos, int64_t line) const {
        const double step = ((lineTime - mode.timeA - mode.syncTime) * 2 / width) * 0.25;
        const double S = width * step, st = step * 0.85;
        paintPixels<4>(
            painted,
            [&](int32_t j, FineProducts* ps) {
                const double b = step * (j + 0.5);
                for (int32_t k = 0; k < 4; ++k) ps[k] = averagedAt(line, k, j, pos, b + k * S, st);
            },
            [&](int32_t j, const double* hz) {
                canvas.redDiffLine[j] = redDifference(levelOf(hz[1]));
                canvas.blueDiffLine[j] = blueDifference(levelOf(hz[2]));
                putRobot(j, line, levelOf(hz[0]), canvas.redDiffLine[j], canvas.blueDiffLine[j]);
                putRobot(j, line + 1, levelOf(hz[3]), canvas.redDiffLine[j], canvas.blueDiffLine[j]);
            });
    }

    void paintPDPair(double pos, int64_t line) const {
        const double D = mode.timeB;
        const double step = 2 * D / width, y1 = 44.16, cr = 2 * (D + 22.08), cb = 2 * (2 * D + 22.08),
                     y2 = 2 * (3 * D + 22.08);
        const int32_t edge = edgePixels(step);
        paintPixels<4>(
            painted,
            [&](int32_t j, FineProducts* ps) {
                if (j >= marginStart) {
                    ps[0] = ps[1] = ps[2] = ps[3] = FineProducts{};
                    return;
                }
                const double b = step * readAt(j, edge, painted - 1);
                ps[0] = averagedAt(line, 0, j, pos, b + y1, step);
                ps[1] = averagedAt(line, 1, j, pos, b + cr, step);
                ps[2] = averagedAt(line, 2, j, pos, b + cb, step);
                ps[3] = averagedAt(line, 3, j, pos, b + y2, step);
            },
            [&](int32_t j, const double* hz) {
                if (j >= marginStart) {
                    putWhite(j, line);
                    putWhite(j, line + 1);
                    return;
                }
                const int r = levelOf(hz[1]) - 128, q = levelOf(hz[2]) - 128;
                putPD(j, line, levelOf(hz[0]), r, q);
                putPD(j, line + 1, levelOf(hz[3]), r, q);
            });
    }
};

bool saneTime(double t) { return std::fabs(t) <= kLargestTime; }

RobotScans tableScans(const SSTVMode& mode, const LineLayout& layout) {
    return {2 * mode.timeA, layout.lumaRate, 2 * mode.timeB, layout.diffRate};
}

bool sane(const RobotScans& s) {
    return s.lumaRate > 0 && s.diffRate > 0 && saneTime(s.lumaRate) && saneTime(s.diffRate) && saneTime(s.lumaStart) &&
           saneTime(s.diffStart);
}

// Robot 36C as senders send it, ms: a 9 ms sync, a 3 ms porch of black, the luminance, the
// separator and the porch before the colour difference, the difference.
struct SendersRobot {
    double lineTime, sync, porch, luma, beforeDiff, diff;
};
constexpr SendersRobot kSendersRobot36{150, 9, 3, 88, 4.5 + 1.5, 44};
// How near the measured lead must come to the senders' sync and porch (plain positions):
// nearer than to our own sync, 3 ms (six positions) shorter. Both read a little short
// (ours about 20 of 21, theirs 23 to 23.7 of 24 down to -3 dB SNR).
constexpr double kLeadWithin = 1.5;

} // namespace

RobotScans robotScansFor(const SSTVMode& mode, double syncLead) {
    const LineLayout& layout = lineLayout(mode.colorType);
    const SendersRobot& r = kSendersRobot36;
    const bool senders = layout.painting == LinePainting::RobotAlternating && mode.lineTime == r.lineTime &&
                         mode.pixelsPerLine > 0 && std::fabs(syncLead - 2 * (r.sync + r.porch)) < kLeadWithin;
    if (!senders) return tableScans(mode, layout);
    const double width = mode.pixelsPerLine;
    return {0, 2 * r.luma / width, 2 * (r.luma + r.beforeDiff), 2 * r.diff / width};
}

FineAveraging averagingFor(double snrDb) {
    // Clean: the shortest lag over one pixel, the sharpest picture (the line syncs place the
    // pixels to a fraction of their length). Weaker: a longer lag, a window of some
    // milliseconds whatever the pixel, and the neighbouring lines, trading sharpness for
    // less speckle; in between, the window and the lines' weight follow the SNR linearly.
    // Measured on photo-like pictures in white noise, the best at each point. A lag of 9
    // (0.82 ms) still tells 1138 from 2362 Hz apart.
    if (std::isnan(snrDb) || snrDb >= 35) return {1.0, 0.0, 1, 0.0};
    struct Point {
        double snrDb, windowMs, lineWeight;
    };
    static constexpr Point kPoints[] = {{35, 0, 0},     {20, 0.6, 0.15}, {12, 0.9, 0.3}, {6, 1.5, 0.6},
                                        {3, 3.2, 1.0}, {1, 4.5, 1.0},   {-1, 6.5, 1.0}};
    const int32_t lag = snrDb >= 20 ? 5 : 9;
    // With the longer lag, Robot 36C's colour differences take in four lines either side
    // over a shorter window (measured the same way: up to 2 dB at -3 dB SNR).
    const int32_t differenceLines = lag == 9 ? 4 : 1;
    const double differenceWindowShare = lag == 9 ? 0.65 : 1.0;
    if (snrDb <= kPoints[std::size(kPoints) - 1].snrDb) {
        const Point& p = kPoints[std::size(kPoints) - 1];
        return {1.0, p.lineWeight, lag, p.windowMs, 1e9, differenceLines, differenceWindowShare};
    }
    size_t i = 1;
    while (snrDb < kPoints[i].snrDb) ++i;
    const Point &hi = kPoints[i - 1], &lo = kPoints[i];
    const double t = (snrDb - lo.snrDb) / (hi.snrDb - lo.snrDb);
    return {1.0, lo.lineWeight + t * (hi.lineWeight - lo.lineWeight), lag, lo.windowMs + t * (hi.windowMs - lo.windowMs),
            1e9, differenceLines, differenceWindowShare};
}

int fineLevelOf(double hz) { return levelOf(hz); }

int fineLevelOf(const FineDemodulator& fine, const FineProducts& p, int32_t lag) { return levelOf(fine.frequencyOf(p, lag)); }

namespace {

template <bool Plain>
bool paintLines(Canvas& canvas, const FineDemodulator& fine, const SSTVMode& mode, const FinePaintRequest& request) {
    const int32_t width = mode.pixelsPerLine;
    const double lineTime = mode.lineTime, skew = request.skew;
    if (lineTime == 0 || width == 0 || skew == 0) return false;
    if (!(lineTime > 0) || !saneTime(lineTime) || !(std::fabs(skew) <= kLargestSkew) || width < 0) return false;
    if (!saneTime(mode.syncTime) || !saneTime(mode.timeA) || !saneTime(mode.timeB) || !saneTime(mode.timeC))
        return false;
    if (!(std::fabs(request.phase) <= kStoreEndLevels * 4)) return false;

    const LineLayout& layout = lineLayout(mode.colorType);
    std::lock_guard<std::mutex> hold(canvas.painterLock);
    canvas.paintMemo.valid = false;
    if (layout.painting == LinePainting::Nothing) return true;

    const int64_t line = request.firstLine < 0 ? 0 : request.firstLine;
    const int64_t advance = layout.rowsPerLine;
    // A line is painted while its start lies in what is stored (as the plain painter does).
    const double levels = std::min(static_cast<double>(fine.stored()) / kFinePerLevel, kStoreEndLevels);
    const int32_t painted = layout.usesDiffRows ? std::min(width, kDiffLineLength) : width;
    const Painter<Plain> painter{{canvas.pixels, &canvas.pdColours},
                          canvas,
                          fine,
                          mode,
                          layout,
                          request.phase,
                          skew,
                          lineTime,
                          request.averaging,
                          width,
                          painted,
                          layout.whiteRightMargin ? mode.pixelsPerLine - mode.rightMargin : INT32_MAX,
                          std::isfinite(request.syncLead) ? request.syncLead : 0.0,
                          sane(request.robotScans) ? request.robotScans : tableScans(mode, layout)};
    // Transmitted line k starts at plain position 2 k lineTime; monochrome lines are rows.
    for (int64_t k = line / advance; k * advance <= request.lastLine; ++k) {
        const double pos = static_cast<double>(k) * 2 * lineTime;
        if (pos >= levels && k * advance != line) break;
        if (pos > kStoreEndLevels) break;
        const int64_t row = k * advance;
        switch (layout.painting) {
        case LinePainting::Monochrome: painter.paintMonochrome(pos, row, request.scanAfterSync); break;
        case LinePainting::SequentialRGB:
            painter.paintRGB(pos, row,
                             request.contiguousScans && (layout.encoding == LineEncoding::RGBSyncFirst ||
                                                         layout.encoding == LineEncoding::RGBSyncBeforeRed));
            break;
        case LinePainting::RobotAlternating: painter.paintRobotAlternating(pos, row); break;
        case LinePainting::RobotFull: painter.paintRobotFull(pos, row); break;
        case LinePainting::MR: painter.paintMR(pos, row); break;
        case LinePainting::MPPair: painter.paintMPPair(pos, row); break;
        case LinePainting::PDPair: painter.paintPDPair(pos, row); break;
        case LinePainting::Nothing: break;
        }
        if (pos + 2 * lineTime >= levels) break;
    }
    return true;
}

} // namespace

bool paintFineLines(Canvas& canvas, const FineDemodulator& fine, const SSTVMode& mode, const FinePaintRequest& request) {
    return paintLines<false>(canvas, fine, mode, request);
}

bool paintFineLinesReference(Canvas& canvas, const FineDemodulator& fine, const SSTVMode& mode, const FinePaintRequest& request) {
    return paintLines<true>(canvas, fine, mode, request);
}

} // namespace corvilux

namespace corvilux {

namespace {

// A scan's frequency for the edge scores: clamped to the picture's range, black for none.
inline float scanFrequency(double f) { return std::isnan(f) ? 1500.0f : static_cast<float>(std::clamp(f, 1500.0, 2300.0)); }

template <bool Plain>
ScanFitScores scanScores(const FineDemodulator& fine, const SSTVMode& mode, double phase, double skew) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    constexpr ScanFitScores kNoScores{kNone, kNone};
    const LineLayout& layout = lineLayout(mode.colorType);
    const int32_t width = mode.pixelsPerLine;
    if ((layout.encoding != LineEncoding::RGBSyncFirst && layout.encoding != LineEncoding::RGBSyncBeforeRed) || width < 8 ||
        width > canvasWidth || !(mode.lineTime > 0) ||
        !saneTime(mode.lineTime) || !(std::fabs(skew) <= kLargestSkew) || skew == 0 || !(std::fabs(phase) <= kStoreEndLevels * 4))
        return kNoScores;
    constexpr int32_t kLinesLookedAt = 48;
    const double stored = static_cast<double>(fine.stored()) / kFinePerLevel;
    const int64_t lines = std::min<int64_t>(mode.numLines, static_cast<int64_t>(stored / (2 * mode.lineTime)) - 1);
    if (lines < 8) return kNoScores;
    const double step = rgbPitch(mode, width);
    // A line's frequencies of the three scans, pixel by pixel: the fast way a run of
    // pixels' windows first and their frequencies together, the plain way one by one.
    auto lineFrequencies = [&](double pos, const double* starts, double h, float (*now)[3]) {
        constexpr int32_t kRun = 64;
        FineProducts ps[3 * kRun];
        double hz[3 * kRun];
        for (int32_t from = 0; from < width; from += kRun) {
            const int32_t m = std::min(kRun, width - from);
            for (int32_t i = 0; i < m; ++i)
                for (int c = 0; c < 3; ++c) {
                    const double centre = phase + (pos + starts[c] + step * (from + i + 0.5)) * skew - kPhaseLagLevels;
                    const double a = (centre - h) * kFinePerLevel, b = (centre + h) * kFinePerLevel;
                    if constexpr (Plain)
                        hz[3 * i + c] = fine.frequencyOfReference(fine.productsOverReference(a, b, 1), 1);
                    else
                        ps[3 * i + c] = fine.productsOver(a, b, 1);
                }
            if constexpr (!Plain) fine.frequenciesOf(ps, 3 * m, 1, hz);
            for (int32_t i = 0; i < m; ++i)
                for (int c = 0; c < 3; ++c) now[from + i][c] = scanFrequency(hz[3 * i + c]);
        }
    };
    // How well the three scans' edges line up: the correlation of their differences from
    // pixel to pixel, over a spread of lines.
    auto score = [&](bool contiguous) {
        const RGBStarts s = rgbStarts(mode, width, contiguous);
        const double starts[3] = {s.green, s.blue, s.red};
        const double h = 0.5 * step * std::fabs(skew);
        double sum = 0;
        float now[canvasWidth][3];
        double gg = 0, bb = 0, rr = 0, gb = 0, gr = 0, br = 0;
        for (int32_t n = 0; n < kLinesLookedAt; ++n) {
            const int64_t line = 1 + (lines - 2) * n / kLinesLookedAt;
            const double pos = static_cast<double>(line) * 2 * mode.lineTime;
            lineFrequencies(pos, starts, h, now);
            for (int32_t j = 1; j < width; ++j) {
                const float* previous = now[j - 1];
                const double g = now[j][0] - previous[0], b = now[j][1] - previous[1], r = now[j][2] - previous[2];
                gg += g * g, bb += b * b, rr += r * r, gb += g * b, gr += g * r, br += b * r;
            }
        }
        auto correlation = [](double xy, double xx, double yy) { return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0; };
        sum = correlation(gb, gg, bb) + correlation(gr, gg, rr) + correlation(br, bb, rr);
        return sum;
    };
    const double contiguous = score(true);
    return {contiguous, score(false)};
}

} // namespace

ScanFitScores contiguousScanScores(const FineDemodulator& fine, const SSTVMode& mode, double phase, double skew) {
    return scanScores<false>(fine, mode, phase, skew);
}

ScanFitScores contiguousScanScoresReference(const FineDemodulator& fine, const SSTVMode& mode, double phase, double skew) {
    return scanScores<true>(fine, mode, phase, skew);
}

bool fitsContiguousScans(const FineDemodulator& fine, const SSTVMode& mode, double phase, double skew) {
    // Only on clear evidence (the three correlations summed, at most 3): broad gradients
    // with few edges tell little, and the mode table's starts are the published ones.
    constexpr double kClearEdgeScore = 1.0, kClearEdgeMargin = 0.3;
    const ScanFitScores s = contiguousScanScores(fine, mode, phase, skew);
    return s.contiguous > kClearEdgeScore && s.contiguous > s.table + kClearEdgeMargin;
}

} // namespace corvilux
