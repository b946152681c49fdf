// The lag product's angle, written once for a plain double and for vectors of them: every
// step is an exact select or an IEEE operation, so a lane gives what the scalar gives.
//
// The error, all of it bounded:
// - big = max(|re|, |im|), small = min(|re|, |im|): the angle is atan(t), t = small / big in
//   [0, 1], turned into its octant and quadrant. Past tan(pi / 8) it is measured from the
//   diagonal: atan(t) = pi / 4 + atan(s), s = (small - big) / (small + big). Either way
//   |s| <= tan(pi / 8) (to a rounding: the threshold's product is rounded), s^2 < 0.1716.
// - atan(s) = s + s^3 P(s^2), P of degree 5 fitted minimax (Remez exchange in extended
//   precision) to atan over |s|^2 <= 0.1716: off by at most 5.2e-12.
// - Rounding: s within 1.5 units in its last place (the numerator, denominator and
//   quotient each rounded once), 1.4e-16 at most; the polynomial and its sum with s within
//   1e-16; the octant's pi / 4, the quadrant's pi / 2 and pi (each rounded to a double) and
//   the turns into them within 6e-16. Together below 1e-15.
// So the angle is within 5.3e-12 of the true one: kLagAngleBound (1e-11) holds with a
// margin for the rounding where it is used.
// Zeros and very large parts: both zero gives 0, turned to +-0 or +-pi as std::atan2 turns
// it; parts beyond 2^1020 are scaled by 2^-8 first (the ratio kept, the sum kept finite).
#include "receiver/LagAngle.h"

#include <cstring>

#include "common/ProcessorFeatures.h"

namespace corvilux {
namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr double kTanEighth = 0.41421356237309503; // tan(pi / 8)
constexpr double kQuarter = 0.78539816339744830962, kHalf = 1.57079632679489661923, kWhole = 3.14159265358979323846;
constexpr double kHuge = 0x1p1020, kShrink = 0x1p-8;
// P's coefficients, z^0 first.
constexpr double kP0 = -3.333333179092302130792e-01, kP1 = 1.999985609932699948208e-01,
                 kP2 = -1.428088336691666889665e-01, kP3 = 1.103270185738969176437e-01,
                 kP4 = -8.416860620961491150664e-02, kP5 = 4.632836400936355845939e-02;

// V is double or a vector of doubles, B the unsigned integers of the same size. Selects are
// written `c ? a : b` with both sides of type V (a lane-wise blend for vectors).
template <class V, class B> __attribute__((always_inline)) inline void angleOf(const V& im, const V& re, V& angle) {
    const V zero = V{} + 0.0;
    const B reBits = __builtin_bit_cast(B, re), imBits = __builtin_bit_cast(B, im);
    const V ar = __builtin_bit_cast(V, reBits & ~kSignBit), ai = __builtin_bit_cast(V, imBits & ~kSignBit);
    const auto swapped = ai > ar;
    V big = swapped ? ai : ar;
    V small = swapped ? ar : ai;
    const V shrink = big > zero + kHuge ? zero + kShrink : zero + 1.0;
    big = big * shrink;
    small = small * shrink;
    const auto fromDiagonal = small > big * kTanEighth;
    const V num = fromDiagonal ? small - big : small;
    const V sum = small + big;
    V den = fromDiagonal ? sum : big;
    den = den > zero ? den : zero + 1.0; // both zero: s = 0
    const V s = num / den;
    const V z = s * s;
    // P in pairs (Estrin's order): a shorter chain of dependent steps than Horner's.
    const V z2 = z * z;
    const V p01 = z * kP1 + kP0, p23 = z * kP3 + kP2, p45 = z * kP5 + kP4;
    const V p = (p01 + z2 * p23) + (z2 * z2) * p45;
    V a = s + (s * z) * p;
    a = fromDiagonal ? a + kQuarter : a;
    a = swapped ? kHalf - a : a;
    const V turned = kWhole - a;
    // re's sign bit, so that -0 turns the angle as std::atan2 turns it.
    const auto leftward = (reBits & kSignBit) != 0;
    a = leftward ? turned : a;
    // a is never below +0: im's sign goes onto it.
    angle = __builtin_bit_cast(V, __builtin_bit_cast(B, a) | (imBits & kSignBit));
}

using Doubles2 = double __attribute__((vector_size(16)));
using Bits2 = uint64_t __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Bits4 = uint64_t __attribute__((vector_size(32)));

template <class V, class B>
__attribute__((always_inline)) inline void anglesBody(const double* im, const double* re, int32_t n, double* angles) {
    constexpr int32_t lanes = static_cast<int32_t>(sizeof(V) / sizeof(double));
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        V i, r;
        std::memcpy(&i, im + k, sizeof i);
        std::memcpy(&r, re + k, sizeof r);
        V a;
        angleOf<V, B>(i, r, a);
        std::memcpy(angles + k, &a, sizeof a);
    }
    for (; k < n; ++k) angleOf<double, uint64_t>(im[k], re[k], angles[k]);
}

void anglesBase(const double* im, const double* re, int32_t n, double* angles) {
    anglesBody<Doubles2, Bits2>(im, re, n, angles);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void anglesAvx2(const double* im, const double* re, int32_t n, double* angles) {
    anglesBody<Doubles4, Bits4>(im, re, n, angles);
}

const bool kAngleAvx2 = processorHasAvx2();
#endif

} // namespace

double lagAngle(double im, double re) {
    double a;
    angleOf<double, uint64_t>(im, re, a);
    return a;
}

void lagAngles(const double* im, const double* re, int32_t n, double* angles, bool wideVectors) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (wideVectors && kAngleAvx2) return anglesAvx2(im, re, n, angles);
#endif
    (void)wideVectors;
    anglesBase(im, re, n, angles);
}

} // namespace corvilux
