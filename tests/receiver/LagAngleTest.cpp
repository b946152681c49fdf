// The lag product's angle against the library's atan2 and the true angle, and its lanes
// against its scalar.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "receiver/LagAngle.h"

namespace corvilux {
namespace {

struct Product {
    double im, re;
};

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Inputs where an angle routine goes wrong: the axes, zeros of either sign and the
// diagonals in every quadrant, at every size from the smallest subnormal to the largest
// double (and parts of near sizes, whose sum would overflow there); one part tiny and the
// other huge; either side of tan(pi / 8), where the angle is
// measured from the other end of its octant; either side of the diagonal; and at random
// over every direction and a wide range of sizes.
std::vector<Product> hardProducts() {
    constexpr double kMax = std::numeric_limits<double>::max(), kTiny = std::numeric_limits<double>::denorm_min();
    std::vector<Product> ps;
    const double sizes[] = {kTiny, 3e-320, 1e-310, 2.2250738585072014e-308, 1e-150, 1e-3, 1.0, 3.5e7, 2.7e38,
                            1e150, 0x1p1020, 0x1p1021, 1e308, kMax};
    for (const double m : sizes)
        for (const double a : {m, -m})
            for (const double b : {0.0, -0.0, m, -m, 0.6 * m, -0.45 * m}) {
                ps.push_back({a, b});
                ps.push_back({b, a});
            }
    for (const double a : {0.0, -0.0})
        for (const double b : {0.0, -0.0}) ps.push_back({a, b});
    for (const double small : {kTiny, 1e-300, 1.0})
        for (const double big : {1e300, kMax})
            for (const double si : {1.0, -1.0})
                for (const double sr : {1.0, -1.0}) {
                    ps.push_back({si * small, sr * big});
                    ps.push_back({si * big, sr * small});
                }
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-60.0, 60.0), wide(-1000.0, 1000.0);
    std::uniform_int_distribution<int> quadrant(0, 3);
    for (const double slope : {0.41421356237309503, 1.0})
        for (int k = 0; k < 20000; ++k) {
            const double t = slope * (1 + (k % 2 == 0 ? 1e-15 : 1e-9) * unit(rng)), scale = std::exp2(exponent(rng));
            const int q = quadrant(rng);
            const double im = (q & 1 ? -t : t) * scale, re = (q & 2 ? -1.0 : 1.0) * scale;
            ps.push_back(k % 4 < 2 ? Product{im, re} : Product{re, im});
        }
    for (int k = 0; k < 400000; ++k) {
        const double scale = std::exp2(k % 10 == 0 ? wide(rng) : exponent(rng));
        ps.push_back({scale * unit(rng), scale * unit(rng)});
    }
    return ps;
}

// Within the bound of std::atan2 (itself within a unit in the last place of the true angle)
// and of the true angle (in extended precision), never NaN or infinite, on the same side of
// zero; exactly std::atan2's on the axes, at zeros and on the diagonals.
TEST(LagAngle, StaysWithinItsBoundOfTheTrueAngle) {
    for (const Product& p : hardProducts()) {
        const double a = lagAngle(p.im, p.re), library = std::atan2(p.im, p.re);
        const long double truth = std::atan2(static_cast<long double>(p.im), static_cast<long double>(p.re));
        ASSERT_TRUE(std::isfinite(a)) << p.im << " " << p.re;
        ASSERT_LE(std::fabs(a - library), kLagAngleBound) << p.im << " " << p.re;
        ASSERT_LE(std::fabs(static_cast<long double>(a) - truth), kLagAngleBound) << p.im << " " << p.re;
        ASSERT_EQ(std::signbit(a), std::signbit(library)) << p.im << " " << p.re;
        const bool onAxisOrDiagonal = p.im == 0 || p.re == 0 || std::fabs(p.im) == std::fabs(p.re);
        if (onAxisOrDiagonal) {
            ASSERT_TRUE(sameBits(a, library)) << p.im << " " << p.re << ": " << a << " " << library;
        }
    }
}

// The fit's own error where it is largest: a dense sweep of the directions of the first
// octant and just past it, against the true angle.
TEST(LagAngle, TheFitHoldsOverEveryDirection) {
    constexpr int kSteps = 2000000;
    double worst = 0;
    for (int k = 0; k <= kSteps; ++k) {
        const double t = 1.0 * k / kSteps;
        const double a = lagAngle(t, 1.0);
        worst = std::max(worst, static_cast<double>(std::fabs(static_cast<long double>(a) - std::atan(static_cast<long double>(t)))));
    }
    EXPECT_LE(worst, kLagAngleBound);
}

// Angles taken side by side, four lanes or two, over runs of every length up to past a few
// vectors (the odd ones end in the scalar): the scalar's bits.
TEST(LagAngle, LanesGiveTheScalarsBits) {
    const std::vector<Product> ps = hardProducts();
    std::vector<double> im, re;
    for (const Product& p : ps) {
        im.push_back(p.im);
        re.push_back(p.re);
    }
    for (const bool wide : {true, false}) {
        std::vector<double> angles(ps.size() + 1, -7.0);
        // Runs of 0, 1, 2, ... 17 products, then the rest at once.
        size_t at = 0;
        for (int32_t n = 0; n < 18; at += static_cast<size_t>(n), ++n)
            lagAngles(im.data() + at, re.data() + at, n, angles.data() + at, wide);
        lagAngles(im.data() + at, re.data() + at, static_cast<int32_t>(ps.size() - at), angles.data() + at, wide);
        for (size_t k = 0; k < ps.size(); ++k)
            ASSERT_TRUE(sameBits(angles[k], lagAngle(ps[k].im, ps[k].re))) << wide << " " << k << " " << ps[k].im << " " << ps[k].re;
        ASSERT_EQ(angles[ps.size()], -7.0) << "written past the run";
    }
}

} // namespace
} // namespace corvilux
