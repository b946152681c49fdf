// The fine demodulator's front end on tones: frequencies to a fraction of a hertz on the
// fine time base, with the header's offset removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "receiver/FineDemodulator.h"
#include "receiver/FinePainter.h"
#include "receiver/ReceiverTestSupport.h"
#include "receiver/SyncTracker.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

TEST(FineDemodulator, TonesReadTrueWithTheOffsetTakenOut) {
    struct Case {
        double hz, offsetHz;
    };
    for (const Case c : {Case{1200, 0}, Case{1500, 0}, Case{1900, 0}, Case{2300, 0}, Case{1580, 80}, Case{2100, -150}}) {
        test::Tones t;
        t.tone(c.hz + c.offsetHz, 200);
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(0, c.offsetHz);
        fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
        ASSERT_GT(fine->stored(), 2000);
        for (int64_t j = 100; j < fine->stored(); j += 97) EXPECT_NEAR(fine->frequencyAt(j), c.hz, 0.5) << c.hz << " at " << j;
    }
}

// The band filter's gain: a tone at the band's centre (the offset's centre when one is set)
// comes out at half its amplitude (the analytic signal's share of a real tone), with the
// wide filter and the narrow one; a tone well outside the narrow band (beyond its edge's roll-off) is cut by it.
TEST(FineDemodulator, TheBandCentreHasUnitGain) {
    struct Case {
        double hz, offsetHz;
        bool narrow;
        double low, high; // the band signal's magnitude, as a share of the tone's amplitude
    };
    const Case cases[] = {{1750, 0, false, 0.4995, 0.5005}, {1690, -60, false, 0.4995, 0.5005},
                          {1750, 0, true, 0.4995, 0.5005},  {1840, 90, true, 0.4995, 0.5005},
                          {1200, 0, false, 0.45, 0.5005},   {3700, 0, true, 0, 0.001}};
    for (const Case& c : cases) {
        test::Tones t;
        t.tone(c.hz, 100, 10000);
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(0, c.offsetHz);
        if (c.narrow) fine->narrowBand();
        fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
        ASSERT_GT(fine->stored(), 1000);
        const float* z = fine->band();
        for (int64_t j = 100; j < fine->stored(); j += 37) {
            const double share = std::hypot(z[2 * j], z[2 * j + 1]) / 10000;
            EXPECT_GE(share, c.low) << c.hz << " Hz at " << j;
            EXPECT_LE(share, c.high) << c.hz << " Hz at " << j;
        }
    }
}

// The fast feed (the history in chunks, four band signals side by side, the inputs before a
// centre read from the mirrored history) against the plain one, input by input: the same
// bits and the same count, on full-scale random inputs and on the generator's picture in
// noise, fed in pieces of every size (single inputs, odd pieces, pieces longer than the
// history), through the history's moves to its front, a head kept, an offset, the narrow
// filter taken up part-way, and on past the end of the store. Fast and plain feeds may also
// take turns on one demodulator.
TEST(FineDemodulator, TheFastFeedIsThePlainFeedBitForBit) {
    const SSTVModeTable modes = test::filledModeTable();
    const SSTVMode& martin = modes[44];
    test::TestSignalOptions o;
    o.transmittedLines = 12;
    test::TestSignal picture = test::makeTestSignal(modes, 44, test::photoCard(martin.pixelsPerLine, martin.numLines), o);
    test::addNoise(picture.samples, test::NoiseKind::White, test::whiteNoiseDbfs(16000, 3), 7);
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> fullScale(-32768, 32767);
    std::vector<int16_t> random(300000);
    for (int16_t& v : random) v = static_cast<int16_t>(fullScale(rng));
    // Past the end of the store (the last band signals are not kept, side by side or not).
    std::vector<int16_t> filling(static_cast<size_t>(kFineDecimation * kFineStoreSize + 5000));
    for (size_t i = 0; i < filling.size(); ++i) filling[i] = random[i % random.size()];
    struct Case {
        const std::vector<int16_t>* samples;
        int64_t origin, head;
        double offsetHz;
        size_t narrowAt; // the input from which the narrow filter is used (none past the end)
        int32_t longest; // the longest piece fed at once
        bool takingTurns;
    };
    const Case cases[] = {{&random, 0, 0, 0, SIZE_MAX, 1, false},
                          {&random, 5000, 1000, 37.5, 150001, 9000, false},
                          {&random, 3, 0, -210, 77777, 700, true},
                          {&picture.samples, 20000, 24576, 0, 200000, 4096, false},
                          {&picture.samples, 1, 0, 80, SIZE_MAX, 5000, true},
                          {&filling, 2, 0, 0, SIZE_MAX, 20000, false}};
    for (const Case& c : cases) {
        auto fast = std::make_unique<FineDemodulator>(), plain = std::make_unique<FineDemodulator>();
        for (FineDemodulator* f : {fast.get(), plain.get()}) f->beginPicture(c.origin, c.offsetHz, c.head);
        const std::vector<int16_t>& x = *c.samples;
        std::uniform_int_distribution<int32_t> piece(1, c.longest);
        bool fastTurn = true;
        for (size_t at = 0; at < x.size();) {
            if (at >= c.narrowAt) {
                fast->narrowBand();
                plain->narrowBand();
            }
            size_t n = std::min(static_cast<size_t>(piece(rng)), x.size() - at);
            if (at < c.narrowAt) n = std::min(n, c.narrowAt - at);
            if (fastTurn) fast->feed(x.data() + at, static_cast<int32_t>(n));
            else fast->feedReference(x.data() + at, static_cast<int32_t>(n));
            plain->feedReference(x.data() + at, static_cast<int32_t>(n));
            fastTurn = !c.takingTurns || !fastTurn;
            at += n;
        }
        ASSERT_EQ(fast->steps(), plain->steps());
        ASSERT_EQ(fast->head(), plain->head());
        ASSERT_EQ(fast->stored(), plain->stored());
        ASSERT_GT(fast->stored(), 10000);
        const size_t floats = 2 * static_cast<size_t>(fast->stored() + fast->head());
        const float* a = fast->band() - 2 * fast->head();
        const float* b = plain->band() - 2 * plain->head();
        for (size_t i = 0; i < floats; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << "origin " << c.origin << " at " << i;
    }
}

// A frequency step lands where the fine time base puts it: position j is step 4 j after the
// origin, the filter's delay taken out; a head kept before the origin holds negative
// positions on the same time base (as many as the steps before the origin allow), and the
// store's count leaves it out.
TEST(FineDemodulator, AStepSitsAtItsTimeOnTheFineTimeBase) {
    test::Tones t;
    t.tone(1500, 100);
    const size_t stepAt = t.samples.size();
    t.tone(2300, 100);
    struct Case {
        int64_t origin, head, headKept;
    };
    for (const Case c : {Case{1000, 0, 0}, Case{6000, 1000, 1000}, Case{1000, 5000, 250}}) {
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(c.origin, 0, c.head);
        fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
        ASSERT_EQ(fine->head(), c.headKept);
        EXPECT_EQ(fine->stored(), (static_cast<int64_t>(t.samples.size()) - c.origin - kFineDelay + 3) / kFineDecimation);
        // The mean of both tones is crossed at the step (between two inputs), to a tenth of a
        // fine position.
        const double expected = (static_cast<double>(stepAt) - 0.5 - c.origin) / kFineDecimation;
        int64_t j = -c.headKept + 1;
        while (j + 1 < fine->stored() && fine->frequencyAt(j + 1) < 1900) ++j;
        const double a = fine->frequencyAt(j), b = fine->frequencyAt(j + 1);
        const double crossing = j + (1900 - a) / (b - a);
        EXPECT_NEAR(crossing, expected, 0.1) << "origin " << c.origin << ", head " << c.head;
    }
}

// A fine store of `tones` random tones of 2.5 ms each (1100 to 2300 Hz) from rng, the
// picture starting at the first input.
std::unique_ptr<FineDemodulator> storeOfRandomTones(std::mt19937& rng, int tones) {
    std::uniform_real_distribution<double> hz(1100.0, 2300.0);
    test::Tones t;
    for (int k = 0; k < tones; ++k) t.tone(hz(rng), 2.5);
    auto fine = std::make_unique<FineDemodulator>();
    fine->beginPicture(0, 0);
    fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
    return fine;
}

// The generator's photo-like card in mode vis, its first `lines` lines and a little after,
// offsetHz off tune, in white noise of snrDb (none from 100 dB up; the noise from seed).
test::TestSignal firstLinesOf(const SSTVModeTable& modes, int32_t vis, int32_t lines, double offsetHz, double snrDb,
                              uint64_t seed) {
    const SSTVMode& m = modes[static_cast<size_t>(vis)];
    test::TestSignalOptions o;
    o.amplitude = 8000;
    o.transmittedLines = lines;
    o.trailingSeconds = 0.2;
    o.frequencyOffsetHz = offsetHz;
    test::TestSignal s = test::makeTestSignal(modes, vis, test::photoCard(m.pixelsPerLine, m.numLines), o);
    if (snrDb < 100) test::addNoise(s.samples, test::NoiseKind::White, test::whiteNoiseDbfs(8000, snrDb), seed);
    return s;
}

// Windows of lag products from the sums kept ahead against the one-by-one reference: the
// same bits for every lag the painter uses (and one it does not), short and long windows,
// fractional ends, windows reaching past either end of the store; and both within a
// millionth of the products added in plain floating point (the whole 1/256ths lose nothing
// that matters).
TEST(FineDemodulator, WindowSumsKeptAheadEqualTheOneByOneSums) {
    std::mt19937 rng(17);
    const std::unique_ptr<FineDemodulator> fine = storeOfRandomTones(rng, 400);
    const int64_t stored = fine->stored();
    ASSERT_GT(stored, 10000);
    const float* z = fine->band();
    std::uniform_real_distribution<double> where(-50.0, static_cast<double>(stored) + 50.0), length(0.0, 400.0);
    for (const int32_t lag : {1, 3, 5, 9}) {
        for (int k = 0; k < 3000; ++k) {
            const double a = where(rng), b = a + (k % 3 == 0 ? length(rng) / 40 : length(rng));
            const FineProducts fast = fine->productsOver(a, b, lag), plain = fine->productsOverReference(a, b, lag);
            ASSERT_EQ(fast.re, plain.re) << lag << " " << a << " " << b;
            ASSERT_EQ(fast.im, plain.im) << lag << " " << a << " " << b;
            ASSERT_EQ(fast.weight, plain.weight) << lag << " " << a << " " << b;
            double re = 0, im = 0, magnitude = 0;
            for (int64_t j = std::max<int64_t>(lag, static_cast<int64_t>(std::floor(a))); j < stored && j < b + 0.5 * lag + 1; ++j) {
                const double c = static_cast<double>(j) - 0.5 * lag;
                const double w = std::min(b, c + 0.5) - std::max(a, c - 0.5);
                if (!(w > 0)) continue;
                const double zr = z[2 * j], zi = z[2 * j + 1], pr = z[2 * (j - lag)], pi = z[2 * (j - lag) + 1];
                re += w * (zr * pr + zi * pi);
                im += w * (zi * pr - zr * pi);
                magnitude += w * std::hypot(zr, zi) * std::hypot(pr, pi);
            }
            ASSERT_NEAR(plain.re, re, 1e-6 * magnitude + 1.0) << lag << " " << a << " " << b;
            ASSERT_NEAR(plain.im, im, 1e-6 * magnitude + 1.0) << lag << " " << a << " " << b;
        }
    }
}

// Windows whose ends fall exactly on the edges of the products' positions (c +- 0.5), a
// hair either side of them, or within one position, at the store's start (where the first
// lag positions hold no product) and its end, each as long as a pixel, a level, or the
// runs the kept sums take over (every offset from their blocks): the same bits as the one
// by one sums.
TEST(FineDemodulator, WindowsEndingOnPositionEdgesWeighAsTheOneByOneSums) {
    std::mt19937 rng(29);
    const std::unique_ptr<FineDemodulator> fine = storeOfRandomTones(rng, 40);
    const auto stored = static_cast<double>(fine->stored());
    ASSERT_GT(stored, 1000);
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nudges[] = {0.0, 1e-9, -1e-9, 0.25, 0.5};
    const double lengths[] = {0.3, 1.0, 2.0, 3.2, kFinePerLevel, 6.0, 15.0, 16.0, 17.0, 17.5, 18.0, 23.0, 24.0, 72.3};
    for (const int32_t lag : {1, 5, 6, 9}) {
        const double half = 0.5 * lag;
        std::vector<double> edges;
        for (int64_t j = 0; j < 48; ++j) edges.push_back(static_cast<double>(j) - half - 0.5);
        for (int64_t j = 0; j < 48; ++j) edges.push_back(stored - static_cast<double>(j) - half - 0.5);
        for (const double edge : edges)
            for (const double nudge : nudges)
                for (const double length : lengths)
                    for (const bool exactEnd : {false, true}) {
                        const double a = edge + nudge;
                        // The far end on an edge too, or a hair short of one.
                        const double b = exactEnd ? edge + length : std::nextafter(edge + length, -inf);
                        const FineProducts fast = fine->productsOver(a, b, lag), plain = fine->productsOverReference(a, b, lag);
                        ASSERT_TRUE(fast.re == plain.re && fast.im == plain.im && fast.weight == plain.weight)
                            << "lag " << lag << " [" << a << ", " << b << ")";
                    }
        // Ends far beyond the store, where whole numbers no longer hold them.
        struct Far {
            double a, b;
        };
        for (const Far w : {Far{-inf, 10.5}, Far{stored - 30.25, inf}, Far{-inf, inf}, Far{-1e300, 1e300}, Far{-0x1p53, 40.0},
                            Far{20.0, 0x1p53}, Far{0x1p53, 0x1p54}, Far{std::nan(""), 40.0}, Far{20.0, std::nan("")}}) {
            const FineProducts fast = fine->productsOver(w.a, w.b, lag), plain = fine->productsOverReference(w.a, w.b, lag);
            ASSERT_TRUE(fast.re == plain.re && fast.im == plain.im && fast.weight == plain.weight)
                << "lag " << lag << " [" << w.a << ", " << w.b << ")";
        }
    }
}

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b)); }

// Windows taken in runs along the store against each summed on its own: levels' windows
// side by side (as the sync tracker reads them), overlapping ones, ones with gaps between
// them, windows too short to hold a product or too long for the run's kept products, one
// starting before the one before it, and windows past either end of the store, for the
// tracker's lag and the painter's: the same bits.
TEST(FineDemodulator, WindowsTakenInRunsAreTheOneByOneWindows) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::unique_ptr<FineDemodulator> fine = storeOfRandomTones(rng, 200);
    const auto stored = static_cast<double>(fine->stored());
    struct Case {
        const char* what;
        double step, length, jitter; // between window starts, each window's length, at random up to
    };
    const Case cases[] = {{"levels side by side", kFinePerLevel, kFinePerLevel, 0},
                          {"overlapping", 2.0, 7.5, 1.0},
                          {"with gaps", 9.0, 3.0, 2.0},
                          {"shorter than a position", 0.7, 0.3, 0.2},
                          {"longer than the run keeps", 40.0, 90.0, 10.0},
                          {"mixed lengths", 4.0, 20.0, 60.0}};
    for (const Case& c : cases)
        for (const int32_t lag : {1, 6, 9}) {
            // From before the store's start to past its end, in runs of up to 64 windows.
            constexpr int32_t kMost = 64;
            double a[kMost], b[kMost];
            FineProducts run[kMost];
            double start = -20;
            while (start < stored + 20) {
                const auto n = static_cast<int32_t>(1 + unit(rng) * (kMost - 1));
                for (int32_t k = 0; k < n; ++k, start += c.step) {
                    a[k] = start + c.jitter * unit(rng);
                    b[k] = a[k] + c.length + c.jitter * unit(rng);
                }
                // Now and then a window that starts before the one before it.
                if (n > 2) a[n / 2] = a[n / 2 - 1] - c.step;
                fine->productsOverRun(a, b, n, lag, run);
                for (int32_t k = 0; k < n; ++k) {
                    const FineProducts plain = fine->productsOverReference(a[k], b[k], lag);
                    ASSERT_TRUE(run[k].re == plain.re && run[k].im == plain.im && run[k].weight == plain.weight)
                        << c.what << ", lag " << lag << " [" << a[k] << ", " << b[k] << ")";
                }
            }
        }
}

// The envelope's SNR from the kept block sums against the one-by-one sums over the same
// stretch, asked at the end of every piece fed as the receiver asks it (and over stretches
// shorter than a block, longer than the kept blocks reach, and of the whole store): the
// generator's pictures clean and in noise, with silence inside, the band narrowed part way,
// and a second picture on the same demodulator (whose blocks are not the first's). Within a
// millionth of a dB of each other, and the same NaN for too little stored.
TEST(FineDemodulator, EnvelopeSnrFromKeptBlocksIsTheOneByOneSnr) {
    const SSTVModeTable modes = test::filledModeTable();
    struct Case {
        int32_t vis;
        double snrDb, offsetHz;
        bool narrowHalfWay;
    };
    const Case cases[] = {{44, 100, 0, false}, {8, 20, 50, true}, {95, 10, 0, false}, {44, 0, -30, true}, {8, -5, 0, false}};
    std::mt19937 rng(43);
    std::uniform_int_distribution<int32_t> piece(1, 6000);
    auto fine = std::make_unique<FineDemodulator>();
    for (const Case& c : cases) {
        test::TestSignal s = firstLinesOf(modes, c.vis, 30, c.offsetHz, c.snrDb, 11);
        // Silence a third of the way in (as after a header), kept out of the moments.
        std::fill(s.samples.begin() + static_cast<std::ptrdiff_t>(s.samples.size() / 3),
                  s.samples.begin() + static_cast<std::ptrdiff_t>(s.samples.size() / 3 + 8000), int16_t{0});
        fine->beginPicture(fine->steps() + std::llround(s.pictureStartSeconds * kSampleRateHz), c.offsetHz, 500);
        int32_t asked = 0;
        for (size_t at = 0; at < s.samples.size();) {
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece(rng)), s.samples.size() - at));
            fine->feed(s.samples.data() + at, n);
            at += static_cast<size_t>(n);
            if (c.narrowHalfWay && at > s.samples.size() / 2) fine->narrowBand();
            for (const int64_t positions : {static_cast<int64_t>(kFineRateHz), int64_t{40}, int64_t{100}, int64_t{5000},
                                            int64_t{70000}, int64_t{1} << 40}) {
                const double fast = fine->envelopeSnrDb(positions), plain = fine->envelopeSnrDbReference(positions);
                ASSERT_EQ(std::isnan(fast), std::isnan(plain)) << "vis " << c.vis << " at " << at << ", " << positions;
                if (std::isnan(plain)) continue;
                ASSERT_NEAR(fast, plain, 1e-6) << "vis " << c.vis << " at " << at << ", " << positions;
                if (positions == static_cast<int64_t>(kFineRateHz)) ++asked;
            }
        }
        EXPECT_GT(asked, 10) << "vis " << c.vis;
    }
}

// The syncs' coherent sums at their places taken four places side by side against one place
// after another: windows at random along the generator's pictures (clean and in noise, off
// tune, a head kept, the band narrowed part way), as short as a sync may be and as long as
// the tone's tabulated turns reach and beyond, and ones too near either end of the store to
// be taken: every place's signal and noise, the count and the SNR the same bits.
TEST(FineDemodulator, SyncPlacesSideBySideAreTheOnesTakenOneByOne) {
    const SSTVModeTable modes = test::filledModeTable();
    struct Case {
        int32_t vis;
        double snrDb, offsetHz;
        int64_t head;
        bool narrowHalfWay;
    };
    const Case cases[] = {{44, 100, 0, 0, false}, {8, 10, 60, 3000, true}, {95, 0, -40, 0, false}, {55, -3, 0, 1000, true}};
    std::mt19937 rng(47);
    for (const Case& c : cases) {
        test::TestSignal s = firstLinesOf(modes, c.vis, 8, c.offsetHz, c.snrDb, 5);
        auto fast = std::make_unique<FineDemodulator>(), plain = std::make_unique<FineDemodulator>();
        const int64_t origin = std::llround(s.pictureStartSeconds * kSampleRateHz);
        const auto half = static_cast<int32_t>(s.samples.size() / 2);
        for (FineDemodulator* f : {fast.get(), plain.get()}) {
            f->beginPicture(origin, c.offsetHz, c.head);
            f->feed(s.samples.data(), half);
            if (c.narrowHalfWay) f->narrowBand();
            f->feed(s.samples.data() + half, static_cast<int32_t>(s.samples.size()) - half);
        }
        const auto stored = static_cast<double>(fast->stored());
        const auto head = static_cast<double>(fast->head());
        std::uniform_real_distribution<double> where(-head - 50, stored + 50), length(5.0, 1300.0);
        for (int k = 0; k < 400; ++k) {
            const double a = where(rng), b = a + (k % 4 == 0 ? length(rng) : 9 + length(rng) / 20);
            fast->addSync(a, b);
            plain->addSyncReference(a, b);
            ASSERT_EQ(fast->syncsSeen(), plain->syncsSeen()) << "vis " << c.vis << " [" << a << ", " << b << ")";
            for (int32_t place = 0; place < FineDemodulator::kSyncPlaces; ++place) {
                ASSERT_TRUE(sameBits(fast->syncSignalAt(place), plain->syncSignalAt(place)) &&
                            sameBits(fast->syncNoiseAt(place), plain->syncNoiseAt(place)))
                    << "vis " << c.vis << " place " << place << " [" << a << ", " << b << ")";
            }
            ASSERT_TRUE(sameBits(fast->snrDb(), plain->snrDb())) << "vis " << c.vis;
        }
        EXPECT_GT(fast->syncsSeen(), 100) << "vis " << c.vis;
    }
}

// The sync tracker's levels from the fine store against the one-window-at-a-time way, on the
// test generator's pictures of several families, clean and in noise, on tune and off it,
// with a head kept before the store's start, taken as the store fills block by block: every
// level's phase step and sync evidence the same bits.
TEST(SyncTracker, FineLevelsAreTheOneByOneWindows) {
    const SSTVModeTable modes = test::filledModeTable();
    struct Case {
        int32_t vis;
        double snrDb, offsetHz;
        int64_t head;
    };
    const Case cases[] = {{44, 100, 0, 0}, {8, 100, 60, 3000}, {95, 6, -40, 0}, {55, 0, 0, 1000}, {60, 12, 0, 0}};
    for (const Case& c : cases) {
        const SSTVMode& m = modes[static_cast<size_t>(c.vis)];
        test::TestSignal s = firstLinesOf(modes, c.vis, 12, c.offsetHz, c.snrDb, 7);
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(std::llround(s.pictureStartSeconds * kSampleRateHz), c.offsetHz, c.head);
        auto fast = std::make_unique<SyncTracker>(), plain = std::make_unique<SyncTracker>();
        fast->start(m, c.offsetHz);
        plain->start(m, c.offsetHz);
        constexpr size_t kBlock = 1024;
        for (size_t i = 0; i < s.samples.size(); i += kBlock) {
            fine->feed(s.samples.data() + i, static_cast<int32_t>(std::min(kBlock, s.samples.size() - i)));
            const auto levels = static_cast<int64_t>(static_cast<double>(i + kBlock) / kSamplesPerLevel);
            ASSERT_EQ(fast->takeFine(*fine, levels), plain->takeFineReference(*fine, levels)) << m.name;
        }
        const int64_t taken = plain->takeFineReference(*fine, kLevelStoreSize);
        ASSERT_GT(taken, 1000) << m.name;
        for (int64_t k = 0; k < taken; ++k) {
            const SyncTracker::LevelEvidence f = fast->levelEvidence(k), p = plain->levelEvidence(k);
            ASSERT_TRUE(sameBits(f.stepRe, p.stepRe) && sameBits(f.stepIm, p.stepIm) && sameBits(f.sync, p.sync))
                << m.name << " level " << k;
        }
    }
}


// The sync tracker's scan with its edge filters' kept sums against the one taking every sum
// afresh, on the test generator's pictures of several families, clean and in noise, on tune
// and off it, with and without the fine store: the levels come in block by block (the sums
// near the last level in change as more arrive), a forced look to the end part-way, and at
// the picture's end. Every sync the same (start, end, clean and fine-timed), and the fits.
TEST(SyncTracker, ScanWithKeptSumsFindsThePlainScansSyncs) {
    const SSTVModeTable modes = test::filledModeTable();
    struct Case {
        int32_t vis;
        double snrDb, offsetHz;
        bool fineStore;
        size_t block;
    };
    const Case cases[] = {{44, 100, 0, true, 1024},  {44, 3, 0, true, 4410},   {8, 100, 60, true, 1024},
                          {8, 0, 0, true, 2048},     {95, 100, 0, true, 1024},  {95, 6, -40, true, 1024},
                          {60, 100, 0, true, 3000},  {60, 10, 25, false, 1024}, {55, 12, 0, true, 1024},
                          {12, 100, 0, false, 1500}, {4, -2, 0, true, 1024},    {130, 100, 0, true, 1024}};
    int32_t timedInTheFineStore = 0;
    for (const Case& c : cases) {
        const SSTVMode& m = modes[static_cast<size_t>(c.vis)];
        SCOPED_TRACE(testing::Message() << m.name << " at " << c.snrDb << " dB, " << c.offsetHz << " Hz off"
                                        << (c.fineStore ? "" : ", plain front end only"));
        test::TestSignal s = firstLinesOf(modes, c.vis, 20, c.offsetHz, c.snrDb, 11);
        const int64_t origin = std::llround(s.pictureStartSeconds * kSampleRateHz);
        // The levels' frequencies as the plain front end would store them: here each level's
        // own from the whole picture's fine store (offset put back, the plain front end's lag
        // behind it), enough to show clean and weak syncs alike.
        auto whole = std::make_unique<FineDemodulator>();
        whole->beginPicture(origin, c.offsetHz);
        whole->feed(s.samples.data(), static_cast<int32_t>(s.samples.size()));
        const auto total = static_cast<int64_t>(static_cast<double>(whole->stored()) / kFinePerLevel) - 1;
        ASSERT_GT(total, 1000);
        auto fast = std::make_unique<SyncTracker>(), plain = std::make_unique<SyncTracker>();
        for (int64_t k = 0; k < total; ++k) {
            const double a = (static_cast<double>(k) - kFinePhaseLagLevels) * kFinePerLevel;
            const FineProducts p = whole->productsOver(a, a + kFinePerLevel, 1);
            const double hz = whole->frequencyOf(p, 1);
            fast->freqs[k] = plain->freqs[k] = std::isnan(hz) ? 1500.0f : static_cast<float>(hz + c.offsetHz);
        }
        fast->start(m, c.offsetHz);
        plain->start(m, c.offsetHz);
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(origin, c.offsetHz);
        int32_t blocks = 0;
        for (size_t i = 0; i < s.samples.size(); i += c.block, ++blocks) {
            const auto n = static_cast<int32_t>(std::min(c.block, s.samples.size() - i));
            fine->feed(s.samples.data() + i, n);
            const double fed = static_cast<double>(static_cast<int64_t>(i) + n - origin) / kSamplesPerLevel;
            int64_t levels = std::clamp<int64_t>(static_cast<int64_t>(fed), 0, total);
            if (c.fineStore) {
                levels = fast->takeFine(*fine, levels);
                ASSERT_EQ(plain->takeFine(*fine, levels), levels);
            }
            const bool force = blocks == 150;
            ASSERT_EQ(fast->update(levels, force), plain->updateReference(levels, force)) << "block " << blocks;
        }
        ASSERT_EQ(fast->update(total, true), plain->updateReference(total, true));
        ASSERT_GT(plain->syncCount(), 10);
        ASSERT_EQ(fast->syncCount(), plain->syncCount());
        int32_t clean = 0, fineTimed = 0;
        for (int32_t i = 0; i < plain->syncCount(); ++i) {
            const SyncTracker::FoundSync f = fast->foundSync(i), p = plain->foundSync(i);
            ASSERT_TRUE(sameBits(f.start, p.start) && sameBits(f.end, p.end) && f.clean == p.clean &&
                        f.fineTimed == p.fineTimed)
                << "sync " << i << " at " << p.start << " and " << f.start;
            clean += p.clean;
            fineTimed += p.fineTimed;
        }
        const SyncFit &ff = fast->fit(), &pf = plain->fit();
        EXPECT_TRUE(ff.valid == pf.valid && sameBits(ff.period, pf.period) && sameBits(ff.origin, pf.origin) &&
                    ff.inliers == pf.inliers && sameBits(ff.rms, pf.rms));
        EXPECT_TRUE(sameBits(fast->skew(), plain->skew()) && fast->phase() == plain->phase() &&
                    sameBits(fast->finePhase(), plain->finePhase()) && sameBits(fast->lead(), plain->lead()));
        // The clean pictures' syncs are timed from their edges (Scottie's, PD's and SC-2's again
        // in the fine store), so those paths are held too.
        if (c.snrDb >= 100) {
            EXPECT_GT(clean, 0);
        }
        timedInTheFineStore += fineTimed;
    }
    EXPECT_GT(timedInTheFineStore, 0);
}


// The turns taken off exactly as std::remainder takes them: the same bits at zeros of either
// sign, half turns (ties go to the even count), whole turns, the edge of the fast range and
// beyond it, and at random within and near half turns.
TEST(FineDemodulator, TurnsTakenOffAsTheRemainderTakesThem) {
    constexpr double turn = 2 * std::numbers::pi, half = std::numbers::pi, inf = std::numeric_limits<double>::infinity();
    std::vector<double> xs = {0.0,      -0.0,      half,      -half,      turn,       -turn,      3 * half, -3 * half,
                              5 * half, -5 * half, 7 * half,  -7 * half,  2 * turn,   4 * turn,   -4 * turn, 1e-300,
                              1e10,     -1e10,     inf,       -inf,       std::nan(""), std::nextafter(4 * turn, inf),
                              std::nextafter(-4 * turn, -inf)};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> wide(-30.0, 30.0);
    std::uniform_int_distribution<int> halves(-9, 9), ulps(-3, 3);
    for (int k = 0; k < 200000; ++k) xs.push_back(wide(rng));
    for (int k = 0; k < 20000; ++k) {
        double x = halves(rng) * half;
        for (int u = ulps(rng); u != 0; u += u > 0 ? -1 : 1) x = std::nextafter(x, u > 0 ? inf : -inf);
        xs.push_back(x);
    }
    for (const double x : xs) ASSERT_TRUE(sameBits(turnRemainder(x), std::remainder(x, turn))) << x;
}

// Frequencies and levels the fast way against the plain way, on products at random (every
// direction and size, lags the painter uses and others, offsets either way, half a turn from
// the centre's phase step) and on a picture signal's own windows, clean and in noise: the
// same bits.
TEST(FineDemodulator, FastFrequenciesAndLevelsAreTheExactOnes) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-10.0, 40.0);
    auto check = [&](const FineDemodulator& fine, const FineProducts& p, int32_t lag) {
        const double exact = fine.frequencyOfReference(p, lag);
        ASSERT_TRUE(sameBits(fine.frequencyOf(p, lag), exact)) << p.re << " " << p.im << " lag " << lag;
        ASSERT_EQ(fineLevelOf(fine, p, lag), fineLevelOf(exact)) << p.re << " " << p.im << " lag " << lag;
    };
    for (const double offsetHz : {0.0, 73.5, -160.0}) {
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(0, offsetHz);
        for (const int32_t lag : {1, 3, 5, 9, 40}) {
            check(*fine, FineProducts{}, lag);
            check(*fine, FineProducts{0, 0, 1}, lag);
            // Half a turn from the centre's phase step, where the frequency wraps from the
            // top of the band to the bottom.
            const double expected = 2 * std::numbers::pi * (kFineCentreHz + offsetHz) * lag / kFineRateHz;
            for (const double delta : {-1e-8, -1e-9, -1e-10, 0.0, 1e-10, 1e-9, 1e-8}) {
                const double angle = std::remainder(expected + std::numbers::pi + delta, 2 * std::numbers::pi);
                check(*fine, FineProducts{1e6 * std::cos(angle), 1e6 * std::sin(angle), 1}, lag);
            }
            for (int k = 0; k < 100000; ++k) {
                const double size = std::exp2(exponent(rng));
                check(*fine, FineProducts{size * unit(rng), size * unit(rng), 1 + unit(rng)}, lag);
            }
        }
    }
    std::uniform_real_distribution<double> hz(1400.0, 2400.0);
    for (const double snrDb : {100.0, 6.0, -3.0}) {
        test::Tones t;
        for (int k = 0; k < 2000; ++k) t.tone(hz(rng), 0.5);
        if (snrDb < 100) test::addNoise(t.samples, test::NoiseKind::White, test::whiteNoiseDbfs(16000, snrDb), 3);
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(0, 0);
        fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
        std::uniform_real_distribution<double> where(0.0, static_cast<double>(fine->stored())), length(0.5, 40.0);
        for (const int32_t lag : {1, 5, 9})
            for (int k = 0; k < 30000; ++k) {
                const double a = where(rng);
                check(*fine, fine->productsOver(a, a + length(rng), lag), lag);
            }
    }
}

// Frequencies taken many at a time against one at a time: the same bits, in four lanes and
// in two, for runs shorter and longer than the side-by-side run, with products that have no
// frequency (no weight, silence) among them and products half a turn from the centre's
// phase step (where the turns taken off change), for the lags the painter uses, one whose
// phase steps reach past two turns and one past four (taken one by one), and an offset
// either way.
TEST(FineDemodulator, FrequenciesTakenTogetherAreTheOnesTakenSingly) {
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-10.0, 40.0), hz(1400.0, 2400.0);
    test::Tones t;
    for (int k = 0; k < 400; ++k) t.tone(hz(rng), 0.5);
    for (const double offsetHz : {0.0, 73.5, -160.0}) {
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(0, offsetHz);
        fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
        std::uniform_real_distribution<double> where(0.0, static_cast<double>(fine->stored())), length(0.5, 40.0);
        for (const int32_t lag : {1, 5, 9, 15, 40}) {
            const double expected = 2 * std::numbers::pi * (kFineCentreHz + offsetHz) * lag / kFineRateHz;
            std::vector<FineProducts> ps;
            for (int k = 0; k < 3000; ++k) {
                const double a = where(rng);
                switch (k % 8) {
                case 0: ps.push_back(FineProducts{}); break;
                case 1: ps.push_back(FineProducts{0, 0, 2}); break;
                case 7: {
                    const double angle = std::remainder(expected + std::numbers::pi + 1e-9 * unit(rng), 2 * std::numbers::pi);
                    ps.push_back(FineProducts{1e6 * std::cos(angle), 1e6 * std::sin(angle), 1});
                    break;
                }
                case 2: {
                    const double size = std::exp2(exponent(rng));
                    ps.push_back(FineProducts{size * unit(rng), size * unit(rng), 1 + unit(rng)});
                    break;
                }
                default: ps.push_back(fine->productsOver(a, a + length(rng), lag));
                }
            }
            for (const bool wide : {true, false})
                for (const int32_t n : {0, 1, 3, 63, 64, 65, 130, 3000}) {
                    std::vector<double> together(static_cast<size_t>(n) + 1, -1.0);
                    fine->frequenciesOf(ps.data(), n, lag, together.data(), wide);
                    for (int32_t k = 0; k < n; ++k)
                        ASSERT_TRUE(sameBits(together[k], fine->frequencyOf(ps[k], lag)))
                            << "lag " << lag << ", " << k << " of " << n << (wide ? ", four lanes" : ", two lanes");
                    ASSERT_EQ(together[n], -1.0) << "written past " << n;
                }
        }
    }
}

} // namespace
} // namespace corvilux
