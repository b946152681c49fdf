// The fine painter against its plain way of painting: the test generator's pictures of every
// painting family, clean and in noise, read into the fine store and painted with every kind
// of averaging, on the store's own line clock and off it (a fractional phase, a slant, the
// layouts the line syncs can call for). The pixels and colour differences must be the same
// bits, and the Martin layout check's scores the same numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "modes/LineLayout.h"
#include "receiver/FineDemodulator.h"
#include "receiver/FinePainter.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

const SSTVModeTable kModes = test::filledModeTable();
constexpr double kAmplitude = 8000;
constexpr double kClean = 1000;

// The first lines of the generator's picture in `vis` (line pairs for the two-row families)
// in the fine store, plain store position 0 at the receiver's line clock's start.
// The noise's seed tells two stores of the same picture apart.
test::TestSignal noisySignal(int32_t vis, double snrDb, int lines, uint32_t seed) {
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    test::TestSignalOptions o;
    o.amplitude = kAmplitude;
    o.transmittedLines = lines;
    o.trailingSeconds = 0.2;
    test::TestSignal s = test::makeTestSignal(kModes, vis, test::photoCard(m.pixelsPerLine, m.numLines), o);
    if (snrDb < kClean) test::addNoise(s.samples, test::NoiseKind::White, test::whiteNoiseDbfs(kAmplitude, snrDb), seed);
    return s;
}

void storeAnew(FineDemodulator& fine, const test::TestSignal& s) {
    fine.beginPicture(fine.steps() + std::llround(s.pictureStartSeconds * kSampleRateHz), 0);
    fine.feed(s.samples.data(), static_cast<int32_t>(s.samples.size()));
}

std::unique_ptr<FineDemodulator> stored(int32_t vis, double snrDb, int lines) {
    auto fine = std::make_unique<FineDemodulator>();
    storeAnew(*fine, noisySignal(vis, snrDb, lines, 11));
    return fine;
}

bool sameCanvas(const Canvas& a, const Canvas& b) {
    return std::memcmp(a.pixels, b.pixels, kCanvasBytes) == 0 &&
           std::memcmp(a.redDiffLine, b.redDiffLine, sizeof a.redDiffLine) == 0 &&
           std::memcmp(a.blueDiffLine, b.blueDiffLine, sizeof a.blueDiffLine) == 0;
}

TEST(FinePainter, PaintsThePlainWaysPixels) {
    // B&W 24, Martin M1, Scottie S1, Robot 36C, 72C and 24C, MP73, MR73, PD 120, SC-2-180.
    const int32_t modes[] = {10, 44, 60, 8, 12, 4, 130, 134, 95, 55};
    // Clean (one pixel, lag 1), then the longer lags, windows and neighbouring lines.
    const double averagedAt[] = {std::nan(""), 25, 12, 3, -3};
    auto canvas = std::make_unique<Canvas>(), reference = std::make_unique<Canvas>();
    for (const int32_t vis : modes) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        for (const double snrDb : {kClean, 4.0, -3.0}) {
            const std::unique_ptr<FineDemodulator> fine = stored(vis, snrDb, 10);
            for (const double at : averagedAt) {
                const FineAveraging averaging = averagingFor(at);
                const FinePaintRequest requests[] = {
                    {0, m.numLines, 0.0, 1.0, averaging, true, false, 0.0},
                    // Off the store's clock, from the fourth line: the other scan layouts.
                    {3, m.numLines, 0.37, 1.0004, averaging, false, true, 2 * (m.syncTime + 1.5)},
                };
                for (const FinePaintRequest& r : requests) {
                    SCOPED_TRACE(testing::Message() << m.name << " at " << snrDb << " dB, averaged for " << at
                                                    << " dB, phase " << r.phase);
                    ASSERT_EQ(paintFineLines(*canvas, *fine, m, r), paintFineLinesReference(*reference, *fine, m, r));
                    ASSERT_TRUE(sameCanvas(*canvas, *reference));
                }
            }
        }
    }
}

// Painted as the store fills, as a watched picture is: from the line above the one under
// way at the last painting. Windows summed while the store ended inside them must not be
// taken for the whole windows when their lines are painted again.
TEST(FinePainter, PaintingAsTheStoreFillsGivesThePlainWaysPixels) {
    // Robot 36C and 24C, Martin M1, MP73, PD 120.
    for (const int32_t vis : {8, 4, 44, 130, 95}) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        test::TestSignalOptions o;
        o.amplitude = kAmplitude;
        o.transmittedLines = 12;
        test::TestSignal s = test::makeTestSignal(kModes, vis, test::photoCard(m.pixelsPerLine, m.numLines), o);
        test::addNoise(s.samples, test::NoiseKind::White, test::whiteNoiseDbfs(kAmplitude, 3), 5);
        for (const double at : {std::nan(""), 3.0}) {
            SCOPED_TRACE(testing::Message() << m.name << " averaged for " << at << " dB");
            auto fine = std::make_unique<FineDemodulator>();
            fine->beginPicture(std::llround(s.pictureStartSeconds * kSampleRateHz), 0);
            auto canvas = std::make_unique<Canvas>(), reference = std::make_unique<Canvas>();
            const int32_t block = 1531; // about 35 ms: the store ends inside lines at every phase
            int32_t underWay = 0;
            for (size_t i = 0; i < s.samples.size(); i += block) {
                fine->feed(s.samples.data() + i, static_cast<int32_t>(std::min<size_t>(block, s.samples.size() - i)));
                const FinePaintRequest r{std::max(underWay - 1, 0), m.numLines, 0.0, 1.0, averagingFor(at), true, false, 0.0};
                paintFineLines(*canvas, *fine, m, r);
                paintFineLinesReference(*reference, *fine, m, r);
                ASSERT_TRUE(sameCanvas(*canvas, *reference)) << "at sample " << i;
                underWay = static_cast<int32_t>(static_cast<double>(fine->stored()) / kFinePerLevel / (2 * m.lineTime));
            }
        }
    }
}

// A weak picture's windows are kept for the neighbouring lines and for repaints: they must
// be taken again only for the same store, picture, lag and ends. Painted into one canvas in
// turn: the whole picture, again, from a later line, with a moved alignment; then from the
// fifth line (whose windows the whole picture's last lines left with the same ends) with
// another lag, from a second store of the same picture in other noise (its first picture
// too), and from a new picture begun in the first store.
TEST(FinePainter, RepaintingAWeakPictureGivesThePlainWaysPixels) {
    // B&W 24, Martin M1, Scottie S1, Robot 36C and 72C, MP73, MR73, PD 120.
    for (const int32_t vis : {10, 44, 60, 8, 12, 130, 134, 95}) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        SCOPED_TRACE(m.name);
        auto first = std::make_unique<FineDemodulator>(), second = std::make_unique<FineDemodulator>();
        storeAnew(*first, noisySignal(vis, 3, 8, 5));
        storeAnew(*second, noisySignal(vis, 3, 8, 6));
        auto canvas = std::make_unique<Canvas>(), reference = std::make_unique<Canvas>();
        const FineAveraging weak = averagingFor(3);
        FineAveraging shorterLag = weak;
        shorterLag.lag = 5;
        const int32_t fifth = 4 * lineLayout(m.colorType).rowsPerLine;
        struct Paint {
            const char* what;
            bool anew; // a new picture in the first store before painting
            const FineDemodulator* fine;
            FinePaintRequest request;
        };
        const Paint paints[] = {
            {"whole", false, first.get(), {0, m.numLines, 0.0, 1.0, weak}},
            {"again", false, first.get(), {0, m.numLines, 0.0, 1.0, weak}},
            {"from the fourth line", false, first.get(), {3, m.numLines, 0.0, 1.0, weak}},
            {"moved", false, first.get(), {0, m.numLines, 0.25, 1.0003, weak}},
            {"another lag", false, first.get(), {fifth, m.numLines, 0.25, 1.0003, shorterLag}},
            {"moved again", false, first.get(), {0, m.numLines, 0.25, 1.0003, weak}},
            {"another store", false, second.get(), {fifth, m.numLines, 0.25, 1.0003, weak}},
            {"the first store again", false, first.get(), {fifth, m.numLines, 0.25, 1.0003, weak}},
            {"a new picture", true, first.get(), {fifth, m.numLines, 0.25, 1.0003, weak}},
        };
        for (const Paint& p : paints) {
            SCOPED_TRACE(p.what);
            if (p.anew) storeAnew(*first, noisySignal(vis, 3, 8, 7));
            ASSERT_TRUE(paintFineLines(*canvas, *p.fine, m, p.request));
            ASSERT_TRUE(paintFineLinesReference(*reference, *p.fine, m, p.request));
            ASSERT_TRUE(sameCanvas(*canvas, *reference));
        }
    }
}

// A store made where a freed one was (a picture numbered as the old one's) must not be
// taken for it: the windows the canvas kept of the old store's last lines are not its own
// (painted from the fifth line, the fourth line's are read from what was kept).
TEST(FinePainter, AStoreMadeWhereAFreedOneWasIsNotTakenForIt) {
    const SSTVMode& m = kModes[44];
    auto canvas = std::make_unique<Canvas>(), reference = std::make_unique<Canvas>();
    constexpr std::align_val_t alignment{alignof(FineDemodulator)};
    void* place = ::operator new(sizeof(FineDemodulator), alignment);
    for (const uint32_t seed : {5u, 6u}) {
        const FinePaintRequest request{seed == 5u ? 0 : 4, m.numLines, 0.0, 1.0, averagingFor(3)};
        auto* fine = new (place) FineDemodulator;
        storeAnew(*fine, noisySignal(44, 3, 8, seed));
        EXPECT_TRUE(paintFineLines(*canvas, *fine, m, request));
        EXPECT_TRUE(paintFineLinesReference(*reference, *fine, m, request));
        EXPECT_TRUE(sameCanvas(*canvas, *reference)) << "seed " << seed;
        fine->~FineDemodulator();
    }
    ::operator delete(place, alignment);
}

// The painter leaves out the windows that start more than two positions past the store's
// end (the line under way painted half-way): they must hold no products at all, as summed,
// for every lag and wherever the store ends, with a head or without.
TEST(FinePainter, WindowsPastTheStoresEndHoldNothing) {
    const test::TestSignal s = noisySignal(8, 3, 3, 5);
    for (const int64_t head : {int64_t{0}, int64_t{300}}) {
        FineDemodulator fine;
        const int64_t origin = std::llround(s.pictureStartSeconds * kSampleRateHz);
        fine.beginPicture(origin, 0, head);
        for (size_t i = 0; i < s.samples.size(); i += 997) {
            fine.feed(s.samples.data() + i, static_cast<int32_t>(std::min<size_t>(997, s.samples.size() - i)));
            const auto end = static_cast<double>(fine.stored());
            for (const int32_t lag : {1, 5, 9})
                for (const double past : {2.0000001, 2.25, 2.5, 3.0, 7.75})
                    for (const double length : {0.3, 1.0, 4.5, 72.0}) {
                        const FineProducts p = fine.productsOver(end + past, end + past + length, lag);
                        ASSERT_EQ(p.weight, 0.0) << "lag " << lag << " at " << past << " past " << end;
                        ASSERT_EQ(p.re, 0.0);
                        ASSERT_EQ(p.im, 0.0);
                    }
            // Two positions past the end, and nearer, a window still reaches the last
            // products stored: where the painter must sum it.
            if (fine.stored() > 20) {
                ASSERT_GT(fine.productsOver(end - 1.5, end + 2, 1).weight, 0.0);
            }
        }
    }
}

TEST(FinePainter, TheMartinLayoutScoresAreThePlainWaysScores) {
    for (const int32_t vis : {44, 40}) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        for (const double snrDb : {kClean, 3.0}) {
            const std::unique_ptr<FineDemodulator> fine = stored(vis, snrDb, 14);
            for (const double phase : {0.0, 0.61}) {
                const ScanFitScores fast = contiguousScanScores(*fine, m, phase, 1.0002);
                const ScanFitScores plain = contiguousScanScoresReference(*fine, m, phase, 1.0002);
                ASSERT_FALSE(std::isnan(plain.contiguous)) << m.name;
                EXPECT_EQ(fast.contiguous, plain.contiguous) << m.name << " at " << snrDb << " dB";
                EXPECT_EQ(fast.table, plain.table) << m.name << " at " << snrDb << " dB";
            }
        }
    }
}

} // namespace
} // namespace corvilux
