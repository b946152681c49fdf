// The fine demodulator's front end on tones: frequencies to a fraction of a hertz on the
// fine time base, with the header's offset removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "receiver/FineDemodulator.h"
#include "receiver/ReceiverTestSupport.h"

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

// Windows of lag products from the sums kept ahead against the one-by-one reference: the
// same bits for every lag the painter uses (and one it does not), short and long windows,
// fractional ends, windows reaching past either end of the store; and both within a
// millionth of the products added in plain floating point (the whole 1/256ths lose nothing
// that matters).
TEST(FineDemodulator, WindowSumsKeptAheadEqualTheOneByOneSums) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> hz(1100.0, 2300.0);
    test::Tones t;
    for (int k = 0; k < 400; ++k) t.tone(hz(rng), 2.5);
    auto fine = std::make_unique<FineDemodulator>();
    fine->beginPicture(0, 0);
    fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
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

} // namespace
} // namespace corvilux
