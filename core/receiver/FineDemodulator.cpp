// The fine demodulator: complex band filter on the real input (a low-pass moved to the band's
// centre, the same as mixing down, filtering and mixing back up), computed only at the
// kept inputs. The frequency is the phase step of lag products summed over a window:
// summing before taking the angle degrades gently in noise, where averaging angles clicks.
#include "receiver/FineDemodulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "common/ProcessorFeatures.h"
#include "receiver/LagAngle.h"

namespace corvilux {
namespace {

constexpr int32_t kLanes = 8;
static_assert(kFineSideTaps % kLanes == 0, "the band filter's pairs fill whole vectors");
// The inputs kept when the history moves to its front: all a band signal reaches back for.
constexpr int32_t kKeptInputs = kFineTaps - 1;
using Floats8 = float __attribute__((vector_size(32)));

// Hz per radian of phase step over kFineDecimation inputs.
constexpr double kHzPerRadian = kFineRateHz / (2 * std::numbers::pi);

// The eight lanes' partial sums added in one fixed order: neighbours, then neighbouring
// pairs, then the two halves.
inline float laneSum(const float* lanes) {
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// [a0 + a1, a2 + a3, b0 + b1, b2 + b3, a4 + a5, a6 + a7, b4 + b5, b6 + b7]
__attribute__((always_inline)) inline void neighbourSums(const Floats8& a, const Floats8& b, Floats8& out) {
    out = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14) + __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

// Lane k of sums is laneSum of v[k]: the same additions, eight sums a vector at a time.
__attribute__((always_inline)) inline void laneSumsOfEight(const Floats8* v, Floats8& sums) {
    Floats8 p[4], lo, hi;
    for (int32_t k = 0; k < 4; ++k) neighbourSums(v[2 * k], v[2 * k + 1], p[k]);
    // lo: lane k < 4 the first half of v[k] summed, lane k + 4 its second half; hi the same
    // of v[4 + k].
    neighbourSums(p[0], p[1], lo);
    neighbourSums(p[2], p[3], hi);
    sums = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 8, 9, 10, 11) + __builtin_shufflevector(lo, hi, 4, 5, 6, 7, 12, 13, 14, 15);
}

} // namespace

// Within four turns: |x| less two turns, then one at a time, each subtraction exact by
// Sterbenz (r - t is exact for t / 2 <= r <= 2 t: two turns off r in (2, 4] turns, one off r
// in (1/2, 2] turns); on a tie (a half turn left) the even count. The half turn is the turn
// halved, exactly.
double turnRemainder(double x) {
    constexpr double turn = 2 * std::numbers::pi, half = std::numbers::pi;
    const double m = std::fabs(x);
    if (!(m <= 4 * turn)) return std::remainder(x, turn);
    double v = m;
    int32_t k = 0;
    if (v > 2 * turn) {
        v -= 2 * turn;
        k = 2;
    }
    while (v > half) {
        v -= turn;
        ++k;
    }
    if (v == half && k % 2 != 0) v -= turn;
    // remainder(-x) = -remainder(x), a zero keeping x's sign.
    return std::signbit(x) ? -v : v;
}

FineDemodulator::FineDemodulator()
    : band_(new float[2 * kFineStoreSize]), sums_(new uint64_t[std::size(kFineSummedLags) * 2 * kSumEntries]) {
    designFilter(0, kFineHalfBandHz);
    tabulateSyncTurns();
    tabulateExpectedSteps();
    for (size_t l = 0; l < std::size(kFineSummedLags); ++l) sums_[2 * l * kSumEntries] = sums_[2 * l * kSumEntries + 1] = 0;
}

void FineDemodulator::designFilter(double offsetHz, double halfBandHz) {
    // Blackman-windowed sinc with its -6 dB point halfBandHz from the centre, unit gain at
    // the centre, designed by the distance d from the centre tap so that it is even exactly:
    // h[d] serves the inputs d before and d after the centre.
    constexpr int32_t m = kFineSideTaps;
    const double fc = halfBandHz / kSampleRateHz;
    const double w0 = 2 * std::numbers::pi * (kFineCentreHz + offsetHz) / kSampleRateHz;
    double h[m + 1];
    for (int32_t d = 0; d <= m; ++d) {
        const double sinc = d == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * d) / (std::numbers::pi * d);
        const double a = std::numbers::pi * d / m;
        h[d] = sinc * (0.42 + 0.5 * std::cos(a) + 0.08 * std::cos(2 * a));
    }
    double sum = h[0];
    for (int32_t d = 1; d <= m; ++d) sum += 2 * h[d];
    for (double& v : h) v /= sum;
    // Both sides' taps, d = -m .. m.
    auto tap = [&](int32_t d) { return h[d < 0 ? -d : d]; };
    double power = 0;
    for (int32_t d = -m; d <= m; ++d) power += tap(d) * tap(d);
    noiseShare_ = kSampleRateHz * power / 3000;
    double atSync = 0;
    const double toSync = 2 * std::numbers::pi * (1200 - kFineCentreHz) / kSampleRateHz;
    for (int32_t d = -m; d <= m; ++d) atSync += tap(d) * std::cos(toSync * d);
    syncGain_ = atSync * atSync;
    const double turn = 2 * std::numbers::pi * (kFineCentreHz - 1200) * kFineDecimation / kSampleRateHz;
    shareCount_ = -1;
    for (int32_t lag = 0; lag < kNoiseLags; ++lag) {
        double c = 0;
        for (int32_t d = lag * kFineDecimation - m; d <= m; ++d) c += tap(d) * tap(d - lag * kFineDecimation);
        noiseCorrelation_[lag] = c / power * std::cos(turn * lag);
    }
    // g[d] = h[d] e^{i w0 d} multiplies the input d before the centre: the pair d before and
    // d after gives h[d] cos(w0 d) (before + after) + i h[d] sin(w0 d) (before - after).
    tapCentre_ = static_cast<float>(h[0]);
    for (int32_t d = 1; d <= m; ++d) {
        tapsCos_[d - 1] = static_cast<float>(h[d] * std::cos(w0 * d));
        tapsSin_[d - 1] = static_cast<float>(h[d] * std::sin(w0 * d));
    }
}

void FineDemodulator::beginPicture(int64_t originStep, double offsetHz, int64_t headPositions) {
    if (!(std::fabs(offsetHz) < 1000)) offsetHz = 0;
    offsetHz_ = offsetHz;
    tabulateSyncTurns();
    tabulateExpectedSteps();
    designFilter(offsetHz, kFineHalfBandHz);
    wideNoiseShare_ = noiseShare_;
    wideSyncGain_ = syncGain_;
    std::copy(std::begin(noiseCorrelation_), std::end(noiseCorrelation_), std::begin(wideNoiseCorrelation_));
    narrowFrom_ = kNoPicture;
    // The head's first position may not lie before the next step fed.
    const int64_t room = std::max<int64_t>(originStep - steps_, 0) / kFineDecimation;
    head_ = std::clamp<int64_t>(headPositions, 0, std::min(room, kFineMostHead));
    nextKept_ = originStep - kFineDecimation * head_ + kFineDelay;
    stored_ = 0;
    // Numbered across every store in the process: a store made where a freed one was cannot
    // take over what a canvas keeps of the old one's pictures.
    static std::atomic<uint64_t> picturesBegun{0};
    picture_ = picturesBegun.fetch_add(1, std::memory_order_relaxed) + 1;
    std::fill(std::begin(summed_), std::end(summed_), 0);
    std::fill(std::begin(runRe_), std::end(runRe_), 0);
    std::fill(std::begin(runIm_), std::end(runIm_), 0);
    envelopeFrom_ = envelopeTo_ = 0;
    clearSyncs();
}

namespace {

// The band filter's taps, by distance from the centre tap.
struct BandTaps {
    const float* cos;
    const float* sin;
    float centre;
};

// The band signal about the input at centre[0]: after[i] = centre[1 + i] are the inputs
// after it and before[i] the inputs before it, nearest first. Lane l adds the pairs
// d = l + 1, l + 9, l + 17, ... nearest first, starting from the first product; the lanes
// are added in one fixed order and the centre's product last. The same lane arithmetic
// whatever the vector width the processor has (separate products and sums, no contraction).
template <int Dummy>
__attribute__((always_inline)) inline void bandOfBody(const float* centre, const float* before, const BandTaps& taps,
                                                      float& re, float& im) {
    Floats8 accRe, accIm;
    for (int32_t t = 0; t < kFineSideTaps; t += kLanes) {
        Floats8 b, a, cr, ci;
        std::memcpy(&b, before + t, sizeof b);
        std::memcpy(&a, centre + 1 + t, sizeof a);
        std::memcpy(&cr, taps.cos + t, sizeof cr);
        std::memcpy(&ci, taps.sin + t, sizeof ci);
        const Floats8 pr = cr * (b + a), pi = ci * (b - a);
        accRe = t == 0 ? pr : accRe + pr;
        accIm = t == 0 ? pi : accIm + pi;
    }
    float lanesRe[kLanes], lanesIm[kLanes];
    std::memcpy(lanesRe, &accRe, sizeof lanesRe);
    std::memcpy(lanesIm, &accIm, sizeof lanesIm);
    re = laneSum(lanesRe) + taps.centre * centre[0];
    im = laneSum(lanesIm);
}

void bandOfBase(const float* centre, const float* before, const BandTaps& taps, float& re, float& im) {
    bandOfBody<0>(centre, before, taps, re, im);
}

// Four band signals kFineDecimation inputs apart (the first about centre[0], its inputs
// before it from before[0] on), each with bandOfBody's arithmetic exactly, into z as re and
// im interleaved; side by side, one's additions need not wait for the one before.
constexpr int32_t kSideBySide = 4;

template <int Dummy>
__attribute__((always_inline)) inline void bandOfFourBody(const float* centre, const float* before, const BandTaps& taps,
                                                          float* z) {
    Floats8 accRe[kSideBySide], accIm[kSideBySide];
    // One pass over the taps, the four side by side within it (kept a loop, so that the
    // four sums stay interleaved).
    auto pass = [&](int32_t t, bool first) __attribute__((always_inline)) {
        Floats8 cr, ci;
        std::memcpy(&cr, taps.cos + t, sizeof cr);
        std::memcpy(&ci, taps.sin + t, sizeof ci);
        for (int32_t i = 0; i < kSideBySide; ++i) {
            Floats8 b, a;
            std::memcpy(&b, before - i * kFineDecimation + t, sizeof b);
            std::memcpy(&a, centre + i * kFineDecimation + 1 + t, sizeof a);
            const Floats8 pr = cr * (b + a), pi = ci * (b - a);
            accRe[i] = first ? pr : accRe[i] + pr;
            accIm[i] = first ? pi : accIm[i] + pi;
        }
    };
    pass(0, true);
#pragma GCC unroll 1
    for (int32_t t = kLanes; t < kFineSideTaps; t += kLanes) pass(t, false);
    const Floats8 sums[2 * kSideBySide] = {accRe[0], accRe[1], accRe[2], accRe[3],
                                            accIm[0], accIm[1], accIm[2], accIm[3]};
    Floats8 all;
    laneSumsOfEight(sums, all);
    // The centres' products to the real parts; adding -0 leaves the imaginary ones as they are.
    const Floats8 centres = {centre[0], centre[kFineDecimation], centre[2 * kFineDecimation], centre[3 * kFineDecimation],
                             0, 0, 0, 0};
    const Floats8 centreTaps = {taps.centre, taps.centre, taps.centre, taps.centre, -0.0f, -0.0f, -0.0f, -0.0f};
    all = all + centreTaps * centres;
    const Floats8 pairs = __builtin_shufflevector(all, all, 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(z, &pairs, sizeof pairs);
}

void bandOfFourBase(const float* centre, const float* before, const BandTaps& taps, float* z) {
    bandOfFourBody<0>(centre, before, taps, z);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void bandOfAvx2(const float* centre, const float* before, const BandTaps& taps,
                                                float& re, float& im) {
    bandOfBody<1>(centre, before, taps, re, im);
}

__attribute__((target("avx2"))) void bandOfFourAvx2(const float* centre, const float* before, const BandTaps& taps,
                                                    float* z) {
    bandOfFourBody<1>(centre, before, taps, z);
}

const bool kFineAvx2 = processorHasAvx2();
#endif

inline void bandOf(const float* centre, const float* before, const BandTaps& taps, float& re, float& im) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kFineAvx2) return bandOfAvx2(centre, before, taps, re, im);
#endif
    bandOfBase(centre, before, taps, re, im);
}

inline void bandOfFour(const float* centre, const float* before, const BandTaps& taps, float* z) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kFineAvx2) return bandOfFourAvx2(centre, before, taps, z);
#endif
    bandOfFourBase(centre, before, taps, z);
}

// to[i] = from[n - 1 - i]: four at a time, each four turned round in a register.
inline void mirrorInputs(const float* from, float* to, int32_t n) {
    using Floats4 = float __attribute__((vector_size(16)));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 v;
        std::memcpy(&v, from + i, sizeof v);
        const Floats4 r = __builtin_shufflevector(v, v, 3, 2, 1, 0);
        std::memcpy(to + n - 4 - i, &r, sizeof r);
    }
    for (; i < n; ++i) to[n - 1 - i] = from[i];
}

} // namespace

void FineDemodulator::keep(float re, float im) {
    if (stored_ < kFineStoreSize) {
        band_[2 * stored_] = re;
        band_[2 * stored_ + 1] = im;
        ++stored_;
    }
    nextKept_ += kFineDecimation;
}

// Truncated to whole 1/256ths: for 16-bit input through a unit-gain filter a product is about
// 2^30 at most, some 2^38 in 1/256ths, so it is held in 64 bits.
void FineDemodulator::product(int64_t j, int32_t lag, int64_t* re, int64_t* im) const {
    const float* z = band_.get();
    const double zr = z[2 * j], zi = z[2 * j + 1];
    const double pr = z[2 * (j - lag)], pi = z[2 * (j - lag) + 1];
    *re = static_cast<int64_t>((zr * pr + zi * pi) * kFineProductScale);
    *im = static_cast<int64_t>((zi * pr - zr * pi) * kFineProductScale);
}

int64_t FineDemodulator::productRe(int64_t j, int32_t lag) const {
    int64_t re, im;
    product(j, lag, &re, &im);
    return re;
}

int64_t FineDemodulator::productIm(int64_t j, int32_t lag) const {
    int64_t re, im;
    product(j, lag, &re, &im);
    return im;
}

void FineDemodulator::sumUpTo(int32_t l, int64_t n) const {
    const int32_t lag = kFineSummedLags[l];
    uint64_t re = runRe_[l], im = runIm_[l];
    uint64_t* entries = sums_.get() + 2 * l * kSumEntries;
    for (int64_t j = summed_[l]; j < n; ++j) {
        if (j >= lag) {
            int64_t pr, pi;
            product(j, lag, &pr, &pi);
            re += static_cast<uint64_t>(pr);
            im += static_cast<uint64_t>(pi);
        }
        if ((j + 1) % kFineSumBlock == 0) {
            entries[2 * ((j + 1) / kFineSumBlock)] = re;
            entries[2 * ((j + 1) / kFineSumBlock) + 1] = im;
        }
    }
    runRe_[l] = re;
    runIm_[l] = im;
    summed_[l] = std::max(summed_[l], n);
}

void FineDemodulator::wholeSum(int32_t l, int64_t from, int64_t to, int64_t* re, int64_t* im) const {
    const int32_t lag = kFineSummedLags[l];
    // The kept sums nearest either end (whole blocks of the store, the first lag positions
    // left out as the kept sums leave them out), then the positions between each end and
    // its kept sum added or taken off: at most half a block at either end. Integer sums
    // (modulo 2^64): any order, and any way round, gives the same.
    int64_t firstEntry = (from + kFineSumBlock / 2) / kFineSumBlock, lastEntry = (to + kFineSumBlock / 2) / kFineSumBlock;
    if (lastEntry * kFineSumBlock > stored_) lastEntry = to / kFineSumBlock;
    if (firstEntry > lastEntry) firstEntry = lastEntry;
    if (summed_[l] < lastEntry * kFineSumBlock) sumUpTo(l, lastEntry * kFineSumBlock);
    const uint64_t* entries = sums_.get() + 2 * l * kSumEntries;
    uint64_t sumRe = entries[2 * lastEntry] - entries[2 * firstEntry];
    uint64_t sumIm = entries[2 * lastEntry + 1] - entries[2 * firstEntry + 1];
    auto add = [&](int64_t j) {
        int64_t pr, pi;
        product(j, lag, &pr, &pi);
        sumRe += static_cast<uint64_t>(pr);
        sumIm += static_cast<uint64_t>(pi);
    };
    auto takeOff = [&](int64_t j) {
        if (j < lag) return;
        int64_t pr, pi;
        product(j, lag, &pr, &pi);
        sumRe -= static_cast<uint64_t>(pr);
        sumIm -= static_cast<uint64_t>(pi);
    };
    for (int64_t j = from; j < firstEntry * kFineSumBlock; ++j) add(j);
    for (int64_t j = firstEntry * kFineSumBlock; j < from; ++j) takeOff(j);
    for (int64_t j = lastEntry * kFineSumBlock; j < to; ++j) add(j);
    for (int64_t j = to; j < lastEntry * kFineSumBlock; ++j) takeOff(j);
    *re = static_cast<int64_t>(sumRe);
    *im = static_cast<int64_t>(sumIm);
}

void FineDemodulator::feed(const int16_t* x, int32_t n) {
    constexpr int32_t capacity = kFineHistoryCapacity;
    const BandTaps taps{tapsCos_, tapsSin_, tapCentre_};
    int32_t k = 0;
    while (k < n) {
        if (fill_ == capacity) {
            std::memmove(history_, history_ + capacity - kKeptInputs, sizeof(float) * kKeptInputs);
            std::memmove(mirror_ + capacity - kKeptInputs, mirror_, sizeof(float) * kKeptInputs);
            fill_ = kKeptInputs;
        }
        const int32_t chunk = std::min(n - k, capacity - fill_);
        for (int32_t i = 0; i < chunk; ++i) history_[fill_ + i] = static_cast<float>(x[k + i]);
        mirrorInputs(history_ + fill_, mirror_ + capacity - fill_ - chunk, chunk);
        // The kept steps within this chunk: steps_ .. steps_ + chunk - 1.
        const int64_t end = steps_ + chunk;
        // A kept step's band signal is about the input kFineDelay before it; the inputs
        // before that centre read forwards in the mirror.
        auto centreOf = [&] { return fill_ + static_cast<int32_t>(nextKept_ - steps_) - kFineDelay; };
        // Four kept steps at a time while the chunk holds them.
        while (nextKept_ + (kSideBySide - 1) * kFineDecimation < end && nextKept_ >= steps_) {
            const int32_t c = centreOf();
            if (stored_ + kSideBySide <= kFineStoreSize) {
                bandOfFour(history_ + c, mirror_ + capacity - c, taps, band_.get() + 2 * stored_);
                stored_ += kSideBySide;
                nextKept_ += kSideBySide * kFineDecimation;
            } else {
                float z[2 * kSideBySide];
                bandOfFour(history_ + c, mirror_ + capacity - c, taps, z);
                for (int32_t i = 0; i < kSideBySide; ++i) keep(z[2 * i], z[2 * i + 1]);
            }
        }
        while (nextKept_ < end && nextKept_ >= steps_) {
            const int32_t c = centreOf();
            float re, im;
            bandOf(history_ + c, mirror_ + capacity - c, taps, re, im);
            keep(re, im);
        }
        fill_ += chunk;
        steps_ = end;
        k += chunk;
    }
}

void FineDemodulator::feedReference(const int16_t* x, int32_t n) {
    constexpr int32_t capacity = kFineHistoryCapacity;
    for (int32_t i = 0; i < n; ++i) {
        if (fill_ == capacity) {
            for (int32_t t = 0; t < kKeptInputs; ++t) {
                history_[t] = history_[capacity - kKeptInputs + t];
                mirror_[capacity - 1 - t] = history_[t];
            }
            fill_ = kKeptInputs;
        }
        history_[fill_] = static_cast<float>(x[i]);
        mirror_[capacity - 1 - fill_] = history_[fill_];
        if (steps_ == nextKept_) {
            // The pairs d either side of the centre, lane (d - 1) % 8 taking d = 1, 9, 17, ...
            // from its first product on, as the vectors do.
            const int32_t c = fill_ - kFineDelay;
            float lanesRe[kLanes], lanesIm[kLanes];
            for (int32_t d = 1; d <= kFineSideTaps; ++d) {
                const float before = history_[c - d], after = history_[c + d];
                const float pr = tapsCos_[d - 1] * (before + after), pi = tapsSin_[d - 1] * (before - after);
                const int32_t l = (d - 1) % kLanes;
                lanesRe[l] = d <= kLanes ? pr : lanesRe[l] + pr;
                lanesIm[l] = d <= kLanes ? pi : lanesIm[l] + pi;
            }
            keep(laneSum(lanesRe) + tapCentre_ * history_[c], laneSum(lanesIm));
        }
        ++fill_;
        ++steps_;
    }
}

void FineDemodulator::narrowBand() {
    if (narrow()) return;
    designFilter(offsetHz_, kFineNarrowHalfBandHz);
    narrowFrom_ = stored_;
}

namespace {

// The positions a window of lag products touches: product j's centre is j - lag / 2 and its
// position covers half a position either side. Empty when first > last.
struct Touched {
    int64_t first, last;
    double half;
};

// floor(x) and ceil(x) as whole numbers, for |x| < 2^52 (where truncation and the way back
// to double are exact); false beyond.
inline bool wholeFloor(double x, int64_t* out) {
    if (!(std::fabs(x) < 0x1p52)) return false;
    const auto i = static_cast<int64_t>(x);
    *out = static_cast<double>(i) > x ? i - 1 : i;
    return true;
}
inline bool wholeCeil(double x, int64_t* out) {
    if (!(std::fabs(x) < 0x1p52)) return false;
    const auto i = static_cast<int64_t>(x);
    *out = static_cast<double>(i) < x ? i + 1 : i;
    return true;
}

inline Touched touched(double a, double b, int32_t lag, int64_t stored) {
    const double half = 0.5 * lag;
    // In whole numbers where the window's ends allow (the same positions the doubles give).
    int64_t below, above;
    if (wholeFloor(a + half - 0.5, &below) && wholeCeil(b + half + 0.5, &above)) {
        const int64_t first = std::max<int64_t>(below + 1, lag), last = std::min(above - 1, stored - 1);
        if (!(first <= last)) return {1, 0, half};
        return {first, last, half};
    }
    const double first = std::max(std::floor(a + half - 0.5) + 1, static_cast<double>(lag));
    const double last = std::min(std::ceil(b + half + 0.5) - 1, static_cast<double>(stored - 1));
    if (!(first <= last)) return {1, 0, half};
    return {static_cast<int64_t>(first), static_cast<int64_t>(last), half};
}

// How much of product j's position [c - 0.5, c + 0.5) the window [a, b) covers.
inline double coverOf(int64_t j, double half, double a, double b) {
    const double c = static_cast<double>(j) - half;
    return std::min(b, c + 0.5) - std::max(a, c - 0.5);
}

// The whole positions' integer sums and the partial ones' weighted sums, into the window's products.
FineProducts productsFrom(int64_t wholeRe, int64_t wholeIm, int64_t whole, double partRe, double partIm, double partWeight) {
    FineProducts p;
    p.re = (static_cast<double>(wholeRe) + partRe) / kFineProductScale;
    p.im = (static_cast<double>(wholeIm) + partIm) / kFineProductScale;
    p.weight = static_cast<double>(whole) + partWeight;
    return p;
}

// Below this many whole positions the products are added one by one.
constexpr int64_t kShortestSummedRun = 2 * kFineSumBlock;

// The positions window [a, b) covers wholly among those it touches, lo .. hi (none when
// hi < lo): c - 0.5 >= a and c + 0.5 <= b, both held exactly (c is a whole or half number),
// so their cover is (c + 0.5) - (c - 0.5), 1 exactly, as the reference finds it.
inline void wholePositions(const Touched& t, double a, double b, int64_t* lo, int64_t* hi) {
    int64_t l = t.first, h = t.last;
    while (l <= t.last && static_cast<double>(l) - t.half - 0.5 < a) ++l;
    while (h >= l && static_cast<double>(h) - t.half + 0.5 > b) --h;
    *lo = l;
    *hi = h;
}

// A window's sums as its products are added: the wholly covered positions as integers, the
// partly covered ones weighed by their cover (none where it is not above 0).
struct WindowSums {
    int64_t wholeRe = 0, wholeIm = 0, whole = 0;
    double partRe = 0, partIm = 0, partWeight = 0;
    void add(double w, int64_t pr, int64_t pi) {
        if (w == 1.0) {
            wholeRe += pr;
            wholeIm += pi;
            ++whole;
        } else {
            partRe += w * static_cast<double>(pr);
            partIm += w * static_cast<double>(pi);
            partWeight += w;
        }
    }
    FineProducts products() const { return productsFrom(wholeRe, wholeIm, whole, partRe, partIm, partWeight); }
};

} // namespace

FineProducts FineDemodulator::productsOverReference(double a, double b, int32_t lag) const {
    const auto h = static_cast<double>(head_);
    return productsOverStoredReference(a + h, b + h, lag);
}

FineProducts FineDemodulator::productsOver(double a, double b, int32_t lag) const {
    const auto h = static_cast<double>(head_);
    return productsOverStored(a + h, b + h, lag);
}

FineProducts FineDemodulator::productsOverStoredReference(double a, double b, int32_t lag) const {
    if (!(b > a) || lag < 1) return {};
    const Touched t = touched(a, b, lag, stored_);
    if (t.first > t.last) return {};
    int64_t wholeRe = 0, wholeIm = 0, whole = 0;
    double partRe = 0, partIm = 0, partWeight = 0;
    for (int64_t j = t.first; j <= t.last; ++j) {
        const double w = coverOf(j, t.half, a, b);
        if (w == 1.0) {
            wholeRe += productRe(j, lag);
            wholeIm += productIm(j, lag);
            ++whole;
        } else if (w > 0) {
            partRe += w * static_cast<double>(productRe(j, lag));
            partIm += w * static_cast<double>(productIm(j, lag));
            partWeight += w;
        }
    }
    return productsFrom(wholeRe, wholeIm, whole, partRe, partIm, partWeight);
}

FineProducts FineDemodulator::productsOverStored(double a, double b, int32_t lag) const {
    if (!(b > a) || lag < 1) return {};
    const Touched t = touched(a, b, lag, stored_);
    if (t.first > t.last) return {};
    // The positions wholly inside the window, lo .. hi; the rest (one or two at either end)
    // are weighed as the reference weighs them, in the same order.
    int64_t lo, hi;
    wholePositions(t, a, b, &lo, &hi);
    WindowSums sums;
    auto addEnd = [&](int64_t j) {
        const double w = coverOf(j, t.half, a, b);
        if (!(w > 0)) return;
        int64_t pr, pi;
        product(j, lag, &pr, &pi);
        sums.add(w, pr, pi);
    };
    for (int64_t j = t.first; j < lo && j <= t.last; ++j) addEnd(j);
    if (hi >= lo) {
        int32_t l = 0;
        while (l < static_cast<int32_t>(std::size(kFineSummedLags)) && kFineSummedLags[l] != lag) ++l;
        const bool summed = l < static_cast<int32_t>(std::size(kFineSummedLags));
        int64_t re = 0, im = 0;
        if (summed && hi - lo + 1 >= kShortestSummedRun) {
            wholeSum(l, lo, hi + 1, &re, &im);
        } else {
            for (int64_t j = lo; j <= hi; ++j) {
                int64_t pr, pi;
                product(j, lag, &pr, &pi);
                re += pr;
                im += pi;
            }
        }
        sums.wholeRe += re;
        sums.wholeIm += im;
        sums.whole += hi - lo + 1;
    }
    for (int64_t j = std::max(hi + 1, lo); j <= t.last; ++j) addEnd(j);
    return sums.products();
}

void FineDemodulator::productsOverRun(const double* a, const double* b, int32_t n, int32_t lag, FineProducts* out) const {
    // The products of store positions from .. to - 1 (at most kMostRunPositions of them),
    // position j at j modulo kMostRunPositions.
    constexpr int64_t mask = kMostRunPositions - 1;
    static_assert((kMostRunPositions & mask) == 0);
    int64_t keptRe[kMostRunPositions], keptIm[kMostRunPositions];
    int64_t from = 0, to = 0;
    const auto h = static_cast<double>(head_);
    for (int32_t k = 0; k < n; ++k) {
        const double wa = a[k] + h, wb = b[k] + h;
        out[k] = {};
        if (!(wb > wa) || lag < 1) continue;
        const Touched t = touched(wa, wb, lag, stored_);
        if (t.first > t.last) continue;
        if (t.last - t.first + 1 > kMostRunPositions) {
            out[k] = productsOverStored(wa, wb, lag);
            continue;
        }
        // Keep the products from this window's first on (those before it are not read again).
        if (t.first < from || t.first > to) from = to = t.first;
        for (; to <= t.last; ++to) product(to, lag, &keptRe[to & mask], &keptIm[to & mask]);
        from = std::max(from, to - kMostRunPositions);
        // As productsOverStored: the whole positions from the window's ends, the rest weighed
        // in order.
        int64_t lo, hi;
        wholePositions(t, wa, wb, &lo, &hi);
        WindowSums sums;
        auto addEnd = [&](int64_t j) {
            const double w = coverOf(j, t.half, wa, wb);
            if (w > 0) sums.add(w, keptRe[j & mask], keptIm[j & mask]);
        };
        for (int64_t j = t.first; j < lo && j <= t.last; ++j) addEnd(j);
        for (int64_t j = lo; j <= hi; ++j) {
            sums.wholeRe += keptRe[j & mask];
            sums.wholeIm += keptIm[j & mask];
        }
        sums.whole += std::max<int64_t>(hi - lo + 1, 0);
        for (int64_t j = std::max(hi + 1, lo); j <= t.last; ++j) addEnd(j);
        out[k] = sums.products();
    }
}

void FineDemodulator::tabulateExpectedSteps() {
    const double centre = kFineCentreHz + offsetHz_;
    for (int32_t lag = 0; lag < kTabulatedLags; ++lag) expectedSteps_[lag] = 2 * std::numbers::pi * centre * lag / kFineRateHz;
}

double FineDemodulator::frequencyOfReference(const FineProducts& p, int32_t lag) const {
    // No window, or silence (the zeros inserted after a header): no frequency, black.
    if (!(p.weight > 0) || lag < 1 || (p.re == 0 && p.im == 0)) return std::nan("");
    // The phase step over the lag against the band centre's, within half a turn of it.
    const double centre = kFineCentreHz + offsetHz_;
    const double expected = 2 * std::numbers::pi * centre * lag / kFineRateHz;
    const double d = std::remainder(lagAngle(p.im, p.re) - expected, 2 * std::numbers::pi);
    return centre + d * kHzPerRadian / lag - offsetHz_;
}

double FineDemodulator::frequencyOfAngle(const FineProducts& p, double angle, int32_t lag) const {
    if (!(p.weight > 0) || lag < 1 || (p.re == 0 && p.im == 0)) return std::nan("");
    const double centre = kFineCentreHz + offsetHz_;
    const double d = turnRemainder(angle - expectedStep(lag));
    return centre + d * kHzPerRadian / lag - offsetHz_;
}

double FineDemodulator::frequencyOf(const FineProducts& p, int32_t lag) const {
    return frequencyOfAngle(p, lagAngle(p.im, p.re), lag);
}

namespace {

// What frequencyOfAngle does after the angle, lane by lane: turnRemainder's steps for a
// phase step within four turns (the larger turns off first, then at most two more), with
// selects for its branches, and the same arithmetic to Hz. V is double or a vector of them,
// B the unsigned integers of its size.
struct HzOfTurn {
    double expected, centre, lag, offset;
};

template <class V, class B>
__attribute__((always_inline)) inline void hzLanes(const double* angle, const double* re, const double* im,
                                                   const double* weight, const HzOfTurn& c, double* hz) {
    constexpr double turn = 2 * std::numbers::pi, half = std::numbers::pi;
    constexpr uint64_t kSignBit = uint64_t{1} << 63;
    const V zero = V{} + 0.0;
    V a, r, i, w;
    std::memcpy(&a, angle, sizeof a);
    std::memcpy(&r, re, sizeof r);
    std::memcpy(&i, im, sizeof i);
    std::memcpy(&w, weight, sizeof w);
    const V x = a - c.expected;
    const B xBits = __builtin_bit_cast(B, x);
    V v = __builtin_bit_cast(V, xBits & ~kSignBit);
    v = v > 2 * turn ? v - 2 * turn : v;
    const auto first = v > half;
    v = first ? v - turn : v;
    const auto second = v > half;
    v = second ? v - turn : v;
    // A tie (half a turn left) after an odd count of turns: the even count.
    const auto tie = (v == half) & (first != second);
    v = tie ? v - turn : v;
    const V d = __builtin_bit_cast(V, __builtin_bit_cast(B, v) ^ (xBits & kSignBit));
    const V f = c.centre + d * kHzPerRadian / c.lag - c.offset;
    const V none = zero + std::numeric_limits<double>::quiet_NaN();
    const auto some = (w > zero) & ((r != zero) | (i != zero));
    const V out = some ? f : none;
    std::memcpy(hz, &out, sizeof out);
}

using Doubles2 = double __attribute__((vector_size(16)));
using Bits2 = uint64_t __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Bits4 = uint64_t __attribute__((vector_size(32)));

template <class V, class B>
__attribute__((always_inline)) inline void hzBody(const double* angle, const double* re, const double* im,
                                                  const double* weight, int32_t n, const HzOfTurn& c, double* hz) {
    constexpr int32_t lanes = static_cast<int32_t>(sizeof(V) / sizeof(double));
    for (int32_t k = 0; k + lanes <= n; k += lanes) hzLanes<V, B>(angle + k, re + k, im + k, weight + k, c, hz + k);
}

void hzBase(const double* angle, const double* re, const double* im, const double* weight, int32_t n,
            const HzOfTurn& c, double* hz) {
    hzBody<Doubles2, Bits2>(angle, re, im, weight, n, c, hz);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void hzAvx2(const double* angle, const double* re, const double* im,
                                            const double* weight, int32_t n, const HzOfTurn& c, double* hz) {
    hzBody<Doubles4, Bits4>(angle, re, im, weight, n, c, hz);
}
#endif

// The lanes hzBody fills: whole vectors.
int32_t hzOfTurns(const double* angle, const double* re, const double* im, const double* weight, int32_t n,
                  const HzOfTurn& c, double* hz, bool wideVectors) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (wideVectors && kFineAvx2) {
        hzAvx2(angle, re, im, weight, n, c, hz);
        return n / 4 * 4;
    }
#endif
    (void)wideVectors;
    hzBase(angle, re, im, weight, n, c, hz);
    return n / 2 * 2;
}

} // namespace

void FineDemodulator::frequenciesOf(const FineProducts* p, int32_t n, int32_t lag, double* hz, bool wideVectors) const {
    // The angles a run at a time, side by side, and so the turns and Hz where every phase
    // step lies within four turns (an angle is within half a turn of 0); the rest one by one
    // as frequencyOf has it.
    constexpr int32_t kRun = 64;
    alignas(32) double re[kRun], im[kRun], weight[kRun], angle[kRun], out[kRun];
    const bool sideBySide = lag >= 1 && std::fabs(expectedStep(lag)) + 4 <= 8 * std::numbers::pi;
    const HzOfTurn turns{expectedStep(lag), kFineCentreHz + offsetHz_, static_cast<double>(lag), offsetHz_};
    for (int32_t from = 0; from < n; from += kRun) {
        const int32_t m = std::min(kRun, n - from);
        for (int32_t k = 0; k < m; ++k) {
            re[k] = p[from + k].re;
            im[k] = p[from + k].im;
            weight[k] = p[from + k].weight;
        }
        lagAngles(im, re, m, angle, wideVectors);
        const int32_t done = sideBySide ? hzOfTurns(angle, re, im, weight, m, turns, out, wideVectors) : 0;
        std::copy(out, out + done, hz + from);
        for (int32_t k = done; k < m; ++k) hz[from + k] = frequencyOfAngle(p[from + k], angle[k], lag);
    }
}

double FineDemodulator::syncShift(int32_t place) {
    const double step = kSyncPlaceStepMs * kFineRateHz / 1000;
    return (place - (kSyncPlaces - 1) / 2) * step;
}

bool FineDemodulator::syncFits(double a, double b) const {
    const double reach = -syncShift(0);
    return !(std::ceil(a - reach) < 1 || std::floor(b + reach) >= static_cast<double>(stored_) || b - a < 9);
}

void FineDemodulator::addSyncReference(double a, double b) {
    a += static_cast<double>(head_);
    b += static_cast<double>(head_);
    if (syncFits(a, b)) addSyncPlaceByPlace(a, b);
}

void FineDemodulator::addSyncPlaceByPlace(double a, double b) {
    for (int32_t place = 0; place < kSyncPlaces; ++place) addSyncAt(place, a + syncShift(place), b + syncShift(place));
    ++syncCount_;
}

namespace {

// Four sync windows' coherent sums side by side over their first `common` positions (window
// i's from z[i] on), each lane the plain sums' arithmetic in their order; lanes of the
// vector type V, L of them at a time (two where the processor has no AVX2, so that the sums
// stay in registers).
template <class V, int L>
__attribute__((always_inline)) inline void syncSumsBody(const float* const* z, int64_t common, const double* cosines,
                                                        const double* sines, double* cr, double* ci, double* power) {
    for (int32_t from = 0; from < 4; from += L) {
        V r = {}, im = {}, p = {};
        for (int64_t k = 0; k < common; ++k) {
            V zr, zi;
            for (int32_t i = 0; i < L; ++i) {
                zr[i] = z[from + i][2 * k];
                zi[i] = z[from + i][2 * k + 1];
            }
            const double cs = cosines[k], sn = sines[k];
            r += zr * cs + zi * sn;
            im += zi * cs - zr * sn;
            p += zr * zr + zi * zi;
        }
        for (int32_t i = 0; i < L; ++i) {
            cr[from + i] = r[i];
            ci[from + i] = im[i];
            power[from + i] = p[i];
        }
    }
}

using SyncDoubles2 = double __attribute__((vector_size(16)));
using SyncDoubles4 = double __attribute__((vector_size(32)));

void syncSumsBase(const float* const* z, int64_t common, const double* cosines, const double* sines, double* cr, double* ci,
                  double* power) {
    syncSumsBody<SyncDoubles2, 2>(z, common, cosines, sines, cr, ci, power);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void syncSumsAvx2(const float* const* z, int64_t common, const double* cosines,
                                                  const double* sines, double* cr, double* ci, double* power) {
    syncSumsBody<SyncDoubles4, 4>(z, common, cosines, sines, cr, ci, power);
}
#endif

inline void syncSums(const float* const* z, int64_t common, const double* cosines, const double* sines, double* cr, double* ci,
                     double* power) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kFineAvx2) return syncSumsAvx2(z, common, cosines, sines, cr, ci, power);
#endif
    syncSumsBase(z, common, cosines, sines, cr, ci, power);
}

} // namespace

void FineDemodulator::addSync(double a, double b) {
    a += static_cast<double>(head_);
    b += static_cast<double>(head_);
    if (!syncFits(a, b)) return;
    // Each place's window from its first position on, four places side by side: lane by
    // lane the same products added in the same order as addSyncAt adds them (the tone's
    // turns the same for all, counted from each window's first position).
    constexpr int32_t kGroup = 4, kGroups = (kSyncPlaces + kGroup - 1) / kGroup;
    int64_t first[kGroups * kGroup], count[kGroups * kGroup];
    int64_t most = 0;
    for (int32_t place = 0; place < kSyncPlaces; ++place) {
        const double shift = syncShift(place);
        first[place] = static_cast<int64_t>(std::ceil(a + shift));
        count[place] = static_cast<int64_t>(std::floor(b + shift)) - first[place] + 1;
        most = std::max(most, count[place]);
    }
    if (most > kSyncTurns) return addSyncPlaceByPlace(a, b);
    // The lanes past the last place: a copy of it (summed, not taken).
    for (int32_t place = kSyncPlaces; place < kGroups * kGroup; ++place) {
        first[place] = first[kSyncPlaces - 1];
        count[place] = count[kSyncPlaces - 1];
    }
    for (int32_t g = 0; g < kGroups; ++g) {
        const int64_t* f = first + g * kGroup;
        const int64_t* c = count + g * kGroup;
        const float* z[kGroup];
        for (int32_t i = 0; i < kGroup; ++i) z[i] = band_.get() + 2 * f[i];
        // The positions all four windows hold side by side, then each longer one's last on
        // its own.
        const int64_t common = std::min(std::min(c[0], c[1]), std::min(c[2], c[3]));
        double cr[kGroup], ci[kGroup], power[kGroup];
        syncSums(z, common, syncCos_, syncSin_, cr, ci, power);
        for (int32_t i = 0; i < kGroup; ++i) {
            const int32_t place = g * kGroup + i;
            if (place >= kSyncPlaces) continue;
            double r = cr[i], im = ci[i], p = power[i];
            for (int64_t k = common; k < c[i]; ++k) {
                const double zr = z[i][2 * k], zi = z[i][2 * k + 1];
                r += zr * syncCos_[k] + zi * syncSin_[k];
                im += zi * syncCos_[k] - zr * syncSin_[k];
                p += zr * zr + zi * zi;
            }
            takeSyncAt(place, f[i], c[i], keptSyncNoiseShare(c[i], f[i] >= narrowFrom_), r, im, p);
        }
    }
    ++syncCount_;
}

void FineDemodulator::clearSyncs() {
    std::fill(std::begin(syncSignal_), std::end(syncSignal_), 0.0);
    std::fill(std::begin(syncNoise_), std::end(syncNoise_), 0.0);
    syncCount_ = 0;
}

void FineDemodulator::tabulateSyncTurns() {
    const double w = syncTurn();
    for (int32_t k = 0; k < kSyncTurns; ++k) {
        syncCos_[k] = std::cos(w * static_cast<double>(k));
        syncSin_[k] = std::sin(w * static_cast<double>(k));
    }
}

void FineDemodulator::addSyncAt(int32_t place, double a, double b) {
    const int64_t first = static_cast<int64_t>(std::ceil(a)), last = static_cast<int64_t>(std::floor(b));
    const double w = syncTurn();
    double cr = 0, ci = 0, power = 0;
    for (int64_t j = first; j <= last; ++j) {
        const double zr = band_[2 * j], zi = band_[2 * j + 1];
        const int64_t k = j - first;
        const double c = k < kSyncTurns ? syncCos_[k] : std::cos(w * static_cast<double>(k));
        const double sn = k < kSyncTurns ? syncSin_[k] : std::sin(w * static_cast<double>(k));
        cr += zr * c + zi * sn;
        ci += zi * c - zr * sn;
        power += zr * zr + zi * zi;
    }
    takeSyncAt(place, first, last - first + 1, syncNoiseShare(last - first + 1, first >= narrowFrom_), cr, ci, power);
}

double FineDemodulator::syncNoiseShare(int64_t count, bool narrowed) const {
    // The coherent power holds the tone and a share of the noise: 1 / n of it were the
    // positions' noise independent, more as the band makes neighbours alike.
    const auto n = static_cast<double>(count);
    const double* rho = narrowed ? noiseCorrelation_ : wideNoiseCorrelation_;
    double share = n;
    for (int32_t d = 1; d < kNoiseLags && d < n; ++d) share += 2 * (n - d) * rho[d];
    return share / (n * n);
}

double FineDemodulator::keptSyncNoiseShare(int64_t count, bool narrowed) {
    if (count != shareCount_ || narrowed != shareNarrowed_) {
        share_ = syncNoiseShare(count, narrowed);
        shareCount_ = count;
        shareNarrowed_ = narrowed;
    }
    return share_;
}

void FineDemodulator::takeSyncAt(int32_t place, int64_t first, int64_t count, double share, double cr, double ci, double power) {
    const auto n = static_cast<double>(count);
    const bool narrowed = first >= narrowFrom_;
    const double coherent = (cr * cr + ci * ci) / (n * n), total = power / n;
    const double noise = std::max(total - coherent, 0.0) / std::max(1 - share, 1e-3);
    // Each sync's noise in terms of the input's noise in 3 kHz, by the filter it went through.
    syncSignal_[place] += std::max(coherent - noise * share, 0.0) / (narrowed ? syncGain_ : wideSyncGain_);
    syncNoise_[place] += noise / (narrowed ? noiseShare_ : wideNoiseShare_);
}

void FineDemodulator::addEnvelope(int64_t from, int64_t to, EnvelopeMoments* m) const {
    // In locals, so that the sums stay in registers.
    const float* z = band_.get();
    double m2 = m->m2, m4 = m->m4;
    int64_t n = m->n;
    for (int64_t j = from; j < to; ++j) {
        const double p = static_cast<double>(z[2 * j]) * z[2 * j] + static_cast<double>(z[2 * j + 1]) * z[2 * j + 1];
        if (p == 0) continue; // silence
        m2 += p;
        m4 += p * p;
        ++n;
    }
    *m = {m2, m4, n};
}

double FineDemodulator::envelopeSnrDbOf(const EnvelopeMoments& moments) const {
    if (moments.n < 64) return std::nan("");
    const double m2 = moments.m2 / static_cast<double>(moments.n), m4 = moments.m4 / static_cast<double>(moments.n);
    // A steady tone of power S in complex noise of power N: m2 = S + N, m4 = S^2 + 4SN + 2N^2.
    const double signal = std::sqrt(std::max(2 * m2 * m2 - m4, 0.0));
    const double noise = std::max(m2 - signal, 1e-12 * m2);
    const bool narrowed = narrowFrom_ < stored_;
    const double db = 10 * std::log10(std::max(signal / (noise / (narrowed ? noiseShare_ : wideNoiseShare_)), 1e-6));
    return std::clamp(db, -30.0, 60.0);
}

double FineDemodulator::envelopeSnrDbReference(int64_t positions) const {
    EnvelopeMoments m;
    addEnvelope(std::max<int64_t>(0, stored_ - positions), stored_, &m);
    return envelopeSnrDbOf(m);
}

double FineDemodulator::envelopeSnrDb(int64_t positions) const {
    const int64_t first = std::max<int64_t>(0, stored_ - positions);
    // The whole blocks within the stretch, from the kept ones (those not yet kept summed
    // now); the positions before the first and after the last one by one.
    const int64_t firstBlock = (first + kEnvelopeBlock - 1) / kEnvelopeBlock, endBlock = stored_ / kEnvelopeBlock;
    EnvelopeMoments m;
    if (endBlock - firstBlock < 1 || endBlock - firstBlock > kEnvelopeBlocks) {
        addEnvelope(first, stored_, &m);
        return envelopeSnrDbOf(m);
    }
    if (firstBlock < envelopeFrom_ || firstBlock > envelopeTo_) envelopeFrom_ = envelopeTo_ = firstBlock;
    for (; envelopeTo_ < endBlock; ++envelopeTo_) {
        EnvelopeMoments& b = envelopeBlocks_[envelopeTo_ % kEnvelopeBlocks];
        b = {};
        addEnvelope(envelopeTo_ * kEnvelopeBlock, (envelopeTo_ + 1) * kEnvelopeBlock, &b);
    }
    envelopeFrom_ = std::max(envelopeFrom_, envelopeTo_ - kEnvelopeBlocks);
    addEnvelope(first, firstBlock * kEnvelopeBlock, &m);
    for (int64_t c = firstBlock; c < endBlock; ++c) {
        const EnvelopeMoments& b = envelopeBlocks_[c % kEnvelopeBlocks];
        m.m2 += b.m2;
        m.m4 += b.m4;
        m.n += b.n;
    }
    addEnvelope(endBlock * kEnvelopeBlock, stored_, &m);
    return envelopeSnrDbOf(m);
}

double FineDemodulator::snrDb() const {
    if (syncCount_ == 0) return std::nan("");
    double ratio = 0;
    for (int32_t place = 0; place < kSyncPlaces; ++place)
        ratio = std::max(ratio, syncSignal_[place] / std::max(syncNoise_[place], 1e-30 + 1e-12 * syncSignal_[place]));
    const double db = 10 * std::log10(std::max(ratio, 1e-6));
    return std::clamp(db, -30.0, 60.0);
}

} // namespace corvilux
