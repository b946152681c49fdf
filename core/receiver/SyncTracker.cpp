// Line-sync tracking. A sync is a run of levels whose frequency sits near 1200 Hz, below
// black (1500 Hz): its start is found to a fraction of a level from how much of the first
// level the sync covers. The starts are fitted against the line number by least squares,
// with syncs far from the line dropped and the fit repeated, so that noise, missing and
// false syncs do not pull it.
#include "receiver/SyncTracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/ProcessorFeatures.h"
#include "modes/LineLayout.h"
#include "receiver/FineDemodulator.h"
#include "receiver/FinePainter.h"

namespace corvilux {
namespace {

// The evidence of kWindowBlock neighbouring windows of w levels from e on, each summed in
// order from the first level as SyncTracker::evidenceOver sums it (each lane its own chain).
constexpr int32_t kWindowBlock = 32;
inline void windowSumsBody(const float* e, int32_t w, float* out) {
    float sums[kWindowBlock]{};
    for (int32_t j = 0; j < w; ++j)
        for (int32_t i = 0; i < kWindowBlock; ++i) sums[i] += e[i + j];
    std::copy(sums, sums + kWindowBlock, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void windowSumsAvx2(const float* e, int32_t w, float* out) { windowSumsBody(e, w, out); }
const bool kTrackerAvx2 = processorHasAvx2();
#endif

void windowSums(const float* e, int32_t w, float* out) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kTrackerAvx2) return windowSumsAvx2(e, w, out);
#endif
    windowSumsBody(e, w, out);
}

constexpr double kBlackHz = 1500, kSyncHz = 1200;
// Fits are refined once this many syncs have come in since the last one.
constexpr int32_t kRefitEvery = 4;
// A fit is taken from about this many lines on.
constexpr double kFirstFitLines = 8;
// No sender's clock is this far off; a fit beyond it has locked onto something else.
constexpr double kLargestClockError = 0.02;
constexpr double kSameClock = 1.5e-6;
// The matched filters sum the evidence over this share of the nominal sync on either side of
// an edge: a sync a little shorter than the mode's (Robot senders differ) still fills it.
constexpr double kEdgeWidthShare = 0.7;
// An edge is taken for a sync's start when the evidence rises by this share of the filter's
// width, the levels after it look like sync by at least kSyncShare on average (clean syncs
// give 1, weak ones far less) and by kAboveBackground more than the levels before them, and
// their phase steps summed read below black by kLooksShare of the way to the sync tone (in
// a weak signal the sum of a sync's steps wanders by a hundred hertz or more). Noise passes
// now and then; the fit drops what it makes up.
constexpr float kEdgeShare = 0.25f;
constexpr float kSyncShare = 0.3f;
constexpr float kLooksShare = 0.2f;
// Noise alone reads below black a quarter of the time, a picture at -3 dB SNR a tenth: in
// noise the evidence a sync must bring is raised with what the levels before it read, the
// last half second's.
constexpr float kAboveBackground = 0.2f;
constexpr int64_t kBackgroundLevels = 1000;
// The plain front end's delay (16 inputs), in levels: a level's mean stands for the half
// millisecond this much before its store position.
constexpr double kPlainDelayLevels = 16 / kSamplesPerLevel;
// The fine store's frequencies are taken from products of band samples this far apart: the
// band's noise is nearly uncorrelated over it, so that in a weak signal it does not pull the
// estimate towards the band's centre (as it does one position apart), and the phase step
// still tells 1200 from 2300 Hz (within 919 Hz of the centre).
constexpr int32_t kFineLag = 6;
// The levels' phase steps are kept against this frequency's, over kFineLag fine positions.
constexpr double kCentreHz = 1750;
constexpr double kHzPerStepRadian = kFineRateHz / (2 * std::numbers::pi * kFineLag);
// A porch's levels, averaged over the picture, read black within this.
constexpr double kPorchWithinHz = 60;
// How much earlier the measured end of a sync reads than its start does, store positions.
constexpr double kEndEdgeLead = 0.41;
// The longest tone a sender holds between the header and its first line, in lines and in
// store positions (2 s).
constexpr int32_t kMostLeadInLines = 16;
constexpr double kMostLeadInLevels = 4000;
// A first line's sync that ends this close before the store's start still counts as cut by it.
constexpr double kCutSyncLevels = 4;
// In a weak signal the whole-sync filter's fall reads about a level early: the black after
// the sync reads partly as sync tone in the noise.
constexpr double kWeakEndLead = 1.0;
// A sync's edges in the fine store: the level either side of an edge is read this many fine
// positions (0.36 ms) outside the crossing, beyond the band filter's transition and within
// a porch or the pixel next to the sync; the sync tone this far inside the sync's edge as
// the plain frequencies put it, and the crossing looked for at most kFineEdgeReach
// positions outside that.
constexpr int32_t kFineEdgeSide = 4;
constexpr int32_t kFineEdgeInside = 8;
constexpr int32_t kFineEdgeReach = 16;
// What the level beside a sync must read above the sync tone, Hz: a picture's black is 300.
constexpr double kFineEdgeStepHz = 150;
// A start's crossing read from a bright level: this many fine positions inside it the
// frequency has fallen below black, where a separator of black before the sync holds it.
constexpr int32_t kFineStartInside = 3;

// How much a level looks like sync: 0 at black and above, 1 at the sync tone and below,
// in proportion between (a level half covered by sync reads one half).
inline float syncness(float hz, double offsetHz) {
    const double a = (kBlackHz + offsetHz - hz) / (kBlackHz - kSyncHz);
    return static_cast<float>(std::clamp(a, 0.0, 1.0));
}

} // namespace

double syncStartMs(const SSTVMode& mode) {
    switch (mode.colorType) {
    case ColorType::ScottieRGB: return mode.timeA - 1.5 - mode.syncTime; // sync, 1.5 ms porch, red
    case ColorType::RobotAlternating:
    case ColorType::Robot72:
    case ColorType::Robot24:
    case ColorType::MPPairs:
    case ColorType::MR: return -mode.syncTime; // the line starts after sync and porch
    default: return 0;
    }
}

double firstSyncAfterHeaderMs(const SSTVMode& mode) {
    constexpr double kScottieStartingSyncMs = 9;
    if (mode.colorType == ColorType::ScottieRGB) return kScottieStartingSyncMs + syncStartMs(mode);
    return 0;
}

void SyncTracker::start(const SSTVMode& mode, double offsetHz, double firstSync) {
    firstSync_ = firstSync;
    fine_ = nullptr;
    // Scottie's, PD's and SC-2's syncs follow a scan's last pixels directly: their starts in
    // the plain frequencies lean by what those hold, and are timed in the fine store. The
    // other families' pictures come out best on the plain times the phase relation was
    // measured on (measured on the test generator's pictures and our own stations').
    fineEdgesHere_ = mode.colorType == ColorType::ScottieRGB || mode.colorType == ColorType::PDPairs ||
                     mode.colorType == ColorType::SC2RGB;
    fitByEnd_ = mode.colorType == ColorType::ScottieRGB;
    // Martin's sync follows the red scan's last pixel directly in the mode table's layout:
    // its plain start leans late by what that pixel holds, line by line (a slant and a
    // phase a tenth of a level or more off), and is timed in the fine store where the pixel
    // is brighter than black (where it is black the plain start does not lean).
    fineStartHere_ = mode.colorType == ColorType::MartinRGB;
    porchAfterSync_ = false;
    leadInToLineClock_ = lineLayout(mode.colorType).leadInMicroseconds == kLeadInToLineClock;
    const ColorType type = mode.colorType;
    scanAfterSync_ = type == ColorType::ScottieRGB || type == ColorType::RobotAlternating ||
                     type == ColorType::Robot72 || type == ColorType::Robot24;
    scanStart_ = 2 * mode.timeA;
    porchLevels_ = type == ColorType::ScottieRGB ? 3 : 6; // 1.5 ms, 3 ms
    measuredLength_ = type != ColorType::ScottieRGB;
    fixedLength_ = !(type == ColorType::RobotAlternating || type == ColorType::Robot72 || type == ColorType::Robot24);
    lead_ = 0;
    lineLevels_ = 2 * mode.lineTime;
    syncLevels_ = 2 * mode.syncTime;
    syncStart_ = 2 * syncStartMs(mode);
    offsetHz_ = offsetHz;
    scanned_ = 0;
    phased_ = 0;
    summed_ = 0;
    edgeWidth_ = std::max(2, static_cast<int32_t>(std::lround(kEdgeWidthShare * syncLevels_)));
    quietUntil_ = 0;
    backgroundFrom_ = backgroundTo_ = 0;
    backgroundSum_ = 0;
    count_ = 0;
    lastFitCount_ = 0;
    fit_ = SyncFit{};
    skew_ = 1;
    phase_ = 0;
    finePhase_ = 0;
}

template <bool Plain>
void SyncTracker::scan(int64_t levels, bool toTheEnd) {
    if constexpr (!Plain) sumEdges();
    const double L = syncLevels_;
    const int32_t W = edgeWidth_;
    // A sync's end is looked for up to 1.6 of its nominal length after its start.
    const auto lookahead = static_cast<int64_t>(std::ceil(1.6 * L)) + 2 * W + 4;
    const int64_t limit = toTheEnd ? levels - W - 1 : levels - lookahead;
    const auto gap = static_cast<int64_t>(std::lround(0.6 * L));
    int64_t t = std::max<int64_t>(scanned_, 1);
    for (; t < limit; ++t) {
        if (t < quietUntil_) {
            t = quietUntil_ - 1;
            continue;
        }
        if (rise<Plain>(t) < kEdgeShare * W) continue;
        // The strongest rise within the filter's width, where the sync's start lies.
        int64_t best = t;
        float strongest = rise<Plain>(t);
        for (int64_t u = t + 1; u <= t + W && u + W <= levels; ++u) {
            const float r = rise<Plain>(u);
            if (r > strongest) {
                strongest = r;
                best = u;
            }
        }
        quietUntil_ = best + std::max<int64_t>(gap, 1);
        const float after = Plain ? evidenceOver(best, best + W) : edgeSum(best);
        if (after < std::max(kSyncShare, background(best) + kAboveBackground) * W ||
            !looksLikeSync(best, best + W) || count_ >= kMaxSyncs)
            continue;
        const double start = peakOf<Plain>(best, true);
        // Its end: the strongest fall where a sync of 0.6 to 1.6 times the nominal length ends.
        const auto first = static_cast<int64_t>(std::floor(start + 0.6 * L - 1));
        const auto last = std::min(static_cast<int64_t>(std::ceil(start + 1.6 * L + 2)), levels - W);
        int64_t endAt = -1;
        float steepest = kEdgeShare * W;
        for (int64_t u = first; u <= last; ++u) {
            const float f = -rise<Plain>(u);
            if (f > steepest) {
                steepest = f;
                endAt = u;
            }
        }
        double syncStart = start, syncEnd = endAt >= 0 ? peakOf<Plain>(endAt, false) : start + L;
        // A clean sync, one run of levels at the sync tone with sharp edges, is timed by where
        // its edges cross halfway (to a fraction of a level, as the plain front end shows them).
        clean_[count_] = plainEdges(best, L, levels, syncStart, syncEnd);
        fineTimed_[count_] = clean_[count_] && fineEdgesHere_ && fineEdges(syncStart, syncEnd);
        if (clean_[count_] && fineStartHere_) fineStart(syncStart);
        // A weak sync of a length the mode fixes is timed by both its edges at once, and
        // dropped when no fall follows its rise a sync's length later.
        if (!clean_[count_] && fixedLength_) {
            float answer = 0;
            syncStart = bothEdges<Plain>(best, levels, syncStart, answer);
            if (!(answer > 0)) continue;
        }
        times_[count_] = syncStart;
        ends_[count_] = syncEnd;
        inlier_[count_] = false;
        ++count_;
    }
    scanned_ = std::max(scanned_, t);
}

bool SyncTracker::update(int64_t levels, bool force) { return updateLevels<false>(levels, force); }

bool SyncTracker::updateReference(int64_t levels, bool force) { return updateLevels<true>(levels, force); }

template <bool Plain>
bool SyncTracker::updateLevels(int64_t levels, bool force) {
    if (!(lineLevels_ > 0)) return false;
    levels = std::min<int64_t>(levels, kLevelStoreSize);
    phaseSteps(levels);
    scan<Plain>(levels, force);
    if (!force) {
        if (static_cast<double>(levels) < kFirstFitLines * lineLevels_) return false;
        if (count_ - lastFitCount_ < kRefitEvery && fit_.valid) return false;
        if (count_ == lastFitCount_) return false;
    }
    const SyncFit before = fit_;
    const int32_t beforePhase = phase_;
    const double beforeSkew = skew_;
    refit();
    lastFitCount_ = count_;
    return fit_.valid != before.valid || phase_ != beforePhase || skew_ != beforeSkew;
}

bool SyncTracker::looksLikeSync(int64_t from, int64_t to) const {
    // The window's frequency from the sum of its levels' phase steps: in a weak signal the
    // noise averages out of the sum before the frequency is read (a mean of the levels' own
    // frequencies, each far off, would not tell a sync).
    double re = 0, im = 0;
    const int64_t a = std::max<int64_t>(from, 0), b = std::min<int64_t>(to, phased_);
    for (int64_t k = a; k < b; ++k) {
        re += stepRe_[k];
        im += stepIm_[k];
    }
    if (!(re * re + im * im > 0)) return false;
    const double hz = kCentreHz + offsetHz_ + std::atan2(im, re) * kHzPerStepRadian;
    return syncness(static_cast<float>(hz), offsetHz_) >= kLooksShare;
}

float SyncTracker::evidenceOver(int64_t from, int64_t to) const {
    float sum = 0;
    for (int64_t k = std::max<int64_t>(from, 0); k < to && k < phased_; ++k) sum += evidence_[k];
    return sum;
}

void SyncTracker::sumEdges() {
    const int32_t W = edgeWidth_;
    // Windows [k, k + W) wholly in for k < end; their evidence never changes.
    const int64_t end = phased_ - W + 1;
    // A block of neighbouring windows at a time, side by side.
    for (; summed_ + kWindowBlock <= end; summed_ += kWindowBlock) windowSums(evidence_ + summed_, W, edgeSums_ + summed_);
    for (; summed_ < end; ++summed_) edgeSums_[summed_] = evidenceOver(summed_, summed_ + W);
}

void SyncTracker::phaseSteps(int64_t levels) {
    // Levels whose frequency alone is known: a phase step of unit weight.
    for (; phased_ < levels; ++phased_) {
        const double turn = (freqs[phased_] - kCentreHz - offsetHz_) / kHzPerStepRadian;
        stepRe_[phased_] = static_cast<float>(std::cos(turn));
        stepIm_[phased_] = static_cast<float>(std::sin(turn));
        evidence_[phased_] = syncness(freqs[phased_], offsetHz_);
    }
}

bool SyncTracker::plainEdges(int64_t near, double L, int64_t levels, double& start, double& end) const {
    auto a = [&](int64_t k) { return k >= 0 && k < levels ? syncness(freqs[k], offsetHz_) : 0.0f; };
    for (int64_t k = near - 3; k <= near + 3; ++k) {
        const float before = a(k - 1), at = a(k);
        if (!(before < 0.5f && at >= 0.5f) || a(k - 2) >= 0.5f) continue;
        // The run: every level at the sync tone until it ends, 0.6 to 1.6 times the nominal length.
        int64_t j = k + 1;
        while (j < levels && a(j) >= 0.5f) ++j;
        const double length = static_cast<double>(j - k);
        if (j >= levels || length < 0.6 * L - 1 || length > 1.6 * L + 2) return false;
        const float last = a(j - 1), after = a(j);
        start = (k - 1) + (0.5f - before) / (at - before) + 0.5;
        end = (j - 1) + (last - 0.5f) / (last - after) + 0.5;
        return true;
    }
    return false;
}

double SyncTracker::fineEdge(double near, int32_t inward, double* outsideHz) const {
    // The edge whose sync side lies towards `inward` (+1: a start, -1: an end) of fine
    // position `near`: walked out from inside the sync to where the frequency crosses
    // halfway to the level outside; read again with the level outside that crossing.
    const FineDemodulator& f = *fine_;
    const int64_t stored = f.stored();
    const auto inside = static_cast<int64_t>(std::lround(near)) + inward * kFineEdgeInside;
    const int64_t lo = inside - kFineEdgeReach - kFineEdgeSide - 1, hi = inside + kFineEdgeReach + kFineEdgeSide + 1;
    double x = std::numeric_limits<double>::quiet_NaN();
    if (lo < 1 || hi >= stored) return x;
    const double tone = f.frequencyAt(inside);
    double outsideAt = near;
    for (int pass = 0; pass < 2; ++pass) {
        const double outside = f.frequencyAt(std::lround(outsideAt) - inward * kFineEdgeSide);
        if (!(outside - tone > kFineEdgeStepHz) || !(std::fabs(tone - kSyncHz) < kFineEdgeStepHz)) return x;
        const double half = 0.5 * (outside + tone);
        int64_t j = inside;
        double now = tone, next = 0;
        for (;; j -= inward) {
            next = f.frequencyAt(j - inward);
            if (!(next < half)) break;
            if (std::abs(j - inside) >= kFineEdgeReach) return std::numeric_limits<double>::quiet_NaN();
            now = next;
        }
        // Between j (below halfway) and the position outside it (at or above).
        x = static_cast<double>(j) - inward * (half - now) / (next - now);
        outsideAt = x;
        if (outsideHz != nullptr) *outsideHz = outside;
    }
    return x;
}

bool SyncTracker::fineEdges(double& start, double& end) const {
    if (fine_ == nullptr) return false;
    // Plain store positions as the plain frequencies show a clean edge (kFinePhaseLagLevels
    // after the signal's, the end kEndEdgeLead before that).
    const double a = fineEdge((start - kFinePhaseLagLevels) * kFinePerLevel, 1, nullptr);
    const double b = fineEdge((end - kFinePhaseLagLevels) * kFinePerLevel, -1, nullptr);
    if (std::isnan(a) || std::isnan(b) || !(b > a)) return false;
    start = a / kFinePerLevel + kFinePhaseLagLevels;
    end = b / kFinePerLevel + kFinePhaseLagLevels - kEndEdgeLead;
    return true;
}

bool SyncTracker::fineStart(double& start) const {
    if (fine_ == nullptr) return false;
    double outside = 0;
    const double a = fineEdge((start - kFinePhaseLagLevels) * kFinePerLevel, 1, &outside);
    if (std::isnan(a)) return false;
    // Brighter than black straight before the sync, and no black between it and the sync
    // tone (a separator of black, as senders of the published layout put there, is too short
    // to read its level beside the edge clear of the band filter's transition: the plain
    // start does not lean there). The fine store's frequencies are corrected for the offset.
    if (!(outside - kBlackHz > kFineEdgeStepHz)) return false;
    const double within = fine_->frequencyAt(static_cast<int64_t>(std::lround(a)) + kFineStartInside);
    if (!(within < kBlackHz - kFineEdgeStepHz)) return false;
    start = a / kFinePerLevel + kFinePhaseLagLevels;
    return true;
}

template <bool Plain>
double SyncTracker::bothEdges(int64_t near, int64_t levels, double fallback, float& answerAt) const {
    // The matched filter of the whole sync: the rise at its start and the fall a sync's
    // length later. Each edge alone wanders by a few levels in noise; their sum by less.
    const auto length = static_cast<int64_t>(std::lround(syncLevels_));
    const int32_t W = edgeWidth_;
    auto answer = [&](int64_t u) { return rise<Plain>(u) - rise<Plain>(u + length); };
    const int64_t from = std::max<int64_t>(near - W, W + 1), to = std::min<int64_t>(near + W, levels - length - W - 2);
    answerAt = 0;
    if (from > to) return fallback;
    int64_t best = from;
    float strongest = answer(from);
    for (int64_t u = from + 1; u <= to; ++u) {
        const float a = answer(u);
        if (a > strongest) {
            strongest = a;
            best = u;
        }
    }
    answerAt = strongest;
    const double before = answer(best - 1), top = strongest, after = answer(best + 1);
    const double fall = after >= before ? top - before : top - after;
    const double peak = fall > 0 ? static_cast<double>(best) + std::clamp((after - before) / (2 * fall), -0.5, 0.5)
                                 : static_cast<double>(best);
    // The filter's start sits half the rounding of its length from the sync's, and half what
    // the fall reads early.
    return peak + 0.5 * (static_cast<double>(length) - syncLevels_) + 0.5 * kWeakEndLead;
}

float SyncTracker::background(int64_t t) {
    // A window sliding along with the candidates, which come in order.
    const int64_t from = std::max<int64_t>(t - kBackgroundLevels, 0), to = std::min<int64_t>(t, phased_);
    if (from < backgroundFrom_ || to < backgroundTo_ || from > backgroundTo_) {
        backgroundFrom_ = backgroundTo_ = from;
        backgroundSum_ = 0;
    }
    for (; backgroundTo_ < to; ++backgroundTo_) backgroundSum_ += evidence_[backgroundTo_];
    for (; backgroundFrom_ < from; ++backgroundFrom_) backgroundSum_ -= evidence_[backgroundFrom_];
    const int64_t n = backgroundTo_ - backgroundFrom_;
    return n > 0 ? static_cast<float>(backgroundSum_ / static_cast<double>(n)) : 0.0f;
}

template <bool Plain>
float SyncTracker::rise(int64_t t) const {
    if constexpr (Plain) return evidenceOver(t, t + edgeWidth_) - evidenceOver(t - edgeWidth_, t);
    return edgeSum(t) - edgeSum(t - edgeWidth_);
}

template <bool Plain>
double SyncTracker::peakOf(int64_t t, bool rising) const {
    // The filters' answer to a clean edge is a triangle, peaking where the edge lies: its
    // top from the three values around the strongest.
    const double sign = rising ? 1 : -1;
    const double before = sign * rise<Plain>(t - 1), top = sign * rise<Plain>(t), after = sign * rise<Plain>(t + 1);
    const double fall = after >= before ? top - before : top - after;
    if (!(fall > 0)) return static_cast<double>(t);
    return static_cast<double>(t) + std::clamp((after - before) / (2 * fall), -0.5, 0.5);
}

template <bool Plain>
int64_t SyncTracker::takeFineLevels(const FineDemodulator& fine, int64_t levels) {
    fine_ = &fine;
    levels = std::min<int64_t>(levels, kLevelStoreSize);
    // Level k of the plain store is the mean over [k, k + 1), seen through a front end that
    // delays it by kPlainDelayLevels.
    // The products' phase against the centre's (offset included) over the lag.
    const double centre = 2 * std::numbers::pi * (kCentreHz + offsetHz_) * kFineLag / kFineRateHz;
    const double cr = std::cos(centre), ci = -std::sin(centre);
    // The levels' windows follow one another along the store: a run of them at a time, the
    // products two neighbours share taken once (the plain way: one window at a time).
    constexpr int32_t kRun = 64;
    double as[kRun], bs[kRun], hzs[kRun];
    FineProducts ps[kRun];
    while (phased_ < levels) {
        int32_t n = 0;
        for (; n < kRun && phased_ + n < levels; ++n) {
            const double a = (static_cast<double>(phased_ + n) - kPlainDelayLevels) * kFinePerLevel;
            const double b = a + kFinePerLevel;
            if (b + 1 >= static_cast<double>(fine.stored())) break;
            as[n] = a;
            bs[n] = b;
        }
        if constexpr (Plain) {
            for (int32_t k = 0; k < n; ++k) {
                ps[k] = fine.productsOverReference(as[k], bs[k], kFineLag);
                hzs[k] = fine.frequencyOf(ps[k], kFineLag);
            }
        } else {
            // The run's frequencies taken together, their angles side by side.
            fine.productsOverRun(as, bs, n, kFineLag, ps);
            fine.frequenciesOf(ps, n, kFineLag, hzs);
        }
        for (int32_t k = 0; k < n; ++k, ++phased_) {
            const FineProducts& p = ps[k];
            stepRe_[phased_] = static_cast<float>(p.re * cr - p.im * ci);
            stepIm_[phased_] = static_cast<float>(p.re * ci + p.im * cr);
            const double hz = hzs[k];
            evidence_[phased_] = std::isnan(hz) ? 0.0f : syncness(static_cast<float>(hz + offsetHz_), offsetHz_);
        }
        if (n < kRun) break;
    }
    return phased_;
}

int64_t SyncTracker::takeFine(const FineDemodulator& fine, int64_t levels) { return takeFineLevels<false>(fine, levels); }

int64_t SyncTracker::takeFineReference(const FineDemodulator& fine, int64_t levels) {
    return takeFineLevels<true>(fine, levels);
}

double SyncTracker::fitTime(int32_t i) const {
    // Scottie's sync follows the blue scan, whose last pixels pull its start edge by what
    // they hold, line by line (a slope the fit reads as a clock error); where a porch of
    // black follows its end on every line, the start is counted back from a clean end.
    if (fitByEnd_ && porchAfterSync_ && clean_[i]) return ends_[i] - syncLevels_ + kEndEdgeLead;
    return times_[i];
}

void SyncTracker::refit() {
    const double P0 = lineLevels_;
    double origin = syncStart_, period = P0;
    if (!fit_.valid) {
        // Where the syncs sit within the line: the offset shared by the most of them.
        auto residual = [&](double t) {
            const double r = t - syncStart_;
            return r - P0 * std::round(r / P0);
        };
        const int32_t n = std::min(count_, 256);
        const double window = 0.03 * P0 + 1;
        int32_t best = -1, bestSupport = 0;
        for (int32_t i = 0; i < n; ++i) {
            const double ri = residual(fitTime(i));
            int32_t support = 0;
            for (int32_t j = 0; j < n; ++j) {
                double d = std::fabs(residual(fitTime(j)) - ri);
                d = std::min(d, P0 - d);
                support += d < window;
            }
            if (support > bestSupport) {
                bestSupport = support;
                best = i;
            }
        }
        if (best < 0) return;
        origin = syncStart_ + residual(fitTime(best));
        // The line through the syncs that share that offset, from medians (of the slopes
        // between every two of them, then of where they put line 0): in a weak signal a
        // quarter of them are noise's, and a least-squares line through those tilts so far
        // that the picture's own syncs fall off it.
        int32_t k = 0;
        for (int32_t i = 0; i < n && k < kMaxSupporters; ++i) {
            const double line = std::round((fitTime(i) - origin) / P0);
            const double r = fitTime(i) - (origin + P0 * line);
            if (std::fabs(r) >= window) continue;
            lines_[k] = line;
            offsets_[k] = r;
            ++k;
        }
        int32_t pairs = 0;
        for (int32_t i = 0; i < k; ++i)
            for (int32_t j = i + 1; j < k; ++j)
                if (lines_[j] != lines_[i]) slopes_[pairs++] = (offsets_[j] - offsets_[i]) / (lines_[j] - lines_[i]);
        if (pairs > 0) {
            std::nth_element(slopes_, slopes_ + pairs / 2, slopes_ + pairs);
            const double slope = slopes_[pairs / 2];
            for (int32_t i = 0; i < k; ++i) slopes_[i] = offsets_[i] - slope * lines_[i];
            std::nth_element(slopes_, slopes_ + k / 2, slopes_ + k);
            origin += slopes_[k / 2];
            period = P0 + slope;
        }
    } else {
        origin = fit_.origin;
        period = fit_.period;
    }

    double tolerance = fit_.valid ? 0.04 * P0 + 2 : 3 * onTheClock();
    SyncFit f;
    double spreadN = 0; // sum of the squared line numbers about their mean
    for (int pass = 0; pass < 6; ++pass) {
        // Least squares of start against line number over the syncs near their line.
        double sn = 0, st = 0, snn = 0, snt = 0;
        int32_t m = 0;
        for (int32_t i = 0; i < count_; ++i) {
            const double line = std::round((fitTime(i) - origin) / period);
            const double r = fitTime(i) - (origin + period * line);
            inlier_[i] = std::fabs(r) <= tolerance;
            if (!inlier_[i]) continue;
            sn += line;
            st += fitTime(i);
            snn += line * line;
            snt += line * fitTime(i);
            ++m;
        }
        if (m < 3) return;
        const double meanN = sn / m, meanT = st / m;
        const double varN = snn / m - meanN * meanN;
        if (!(varN > 0)) return;
        period = (snt / m - meanN * meanT) / varN;
        origin = meanT - period * meanN;
        double ss = 0;
        for (int32_t i = 0; i < count_; ++i) {
            if (!inlier_[i]) continue;
            const double r = fitTime(i) - (origin + period * std::round((fitTime(i) - origin) / period));
            ss += r * r;
        }
        spreadN = varN * m;
        if (!std::isnan(firstSync_)) origin = numberedFromFirstLine(origin, period);
        f.period = period;
        f.origin = origin;
        f.inliers = m;
        f.rms = std::sqrt(ss / m);
        tolerance = std::max(std::min(4 * f.rms, 0.5 * tolerance), onTheClock());
    }
    f.valid = f.inliers >= 6 && std::fabs(f.period / P0 - 1) < kLargestClockError;
    if (!f.valid) {
        for (int32_t i = 0; i < count_; ++i) inlier_[i] = false;
        fit_ = SyncFit{};
        return;
    }
    fit_ = f;
    // A clock this close to ours is ours: a factor a hair below 1 would make the painter's
    // truncation read every pixel that starts on a whole store position one level early.
    // Within what the syncs can tell apart from ours (three standard errors of the slope).
    const double slopeError = f.rms / std::sqrt(std::max(spreadN, 1.0)) / P0;
    skew_ = std::fabs(f.period / P0 - 1) < std::max(kSameClock, 3 * slopeError) ? 1.0 : f.period / P0;
    double phase = 0;
    if (scanAfterSync_) {
        measureLead();
        phase = f.origin + lead_ - skew_ * scanStart_;
    } else {
        phase = f.origin - skew_ * syncStart_;
    }
    phase_ = static_cast<int32_t>(std::lround(phase));
    // A measured sync end is found halfway between the sync tone and what follows it, where
    // a start reads later: the fine phase is counted as from the start.
    finePhase_ = scanAfterSync_ && measuredLength_ ? phase + kEndEdgeLead : phase;
}

double SyncTracker::numberedFromFirstLine(double origin, double period) const {
    // Line 0 is the first sync due at or after where the sender's first line is due (less a
    // little: the header's end is known to a level or two, the syncs' starts lean): the same
    // clock numbered from there, whatever the mode's line clock says.
    const double early = std::max(8.0, 0.1 * lineLevels_);
    origin += period * std::ceil((firstSync_ - early - origin) / period);
    // A sender may hold a tone after the header before its first line: while no sync shows
    // where one is due and a later one does, the first line is that later one. The sync's
    // levels summed tell even in a weak signal; a sync that overlaps the stop bit still reads
    // as one.
    // A sync that ends before the store's start (where the mode's line clock starts well
    // after the header) shows only in the fine store's head. Stations of this design send
    // these families' first line on the receiver's line clock, after a lead-in of black: the
    // first line stored is their first unless the head holds a sync where one is due (other
    // senders' first line follows the header); without a head, the lines stored stay in
    // place. One the store's start cuts (the clock may start inside the first sync) is taken
    // as shown.
    for (int32_t k = 0; k < kMostLeadInLines && k * period < kMostLeadInLevels; ++k) {
        const double at = origin + k * period;
        if (at + syncLevels_ < -kCutSyncLevels) {
            if (leadInToLineClock_ && !headShowsSync(at)) continue;
            return at;
        }
        const int64_t from = std::max<int64_t>(static_cast<int64_t>(std::ceil(at + 1)), 0);
        const auto to = static_cast<int64_t>(std::floor(at + syncLevels_ - 1));
        if (to > phased_) break; // not stored yet
        if (to - from < 2 || looksLikeSync(from, to)) return at;
    }
    return origin;
}

bool SyncTracker::headShowsSync(double at) const {
    // The sync's interior, clear of the band filter's transitions at its edges, mapped as
    // takeFine maps levels; its lag products summed read the sync tone at least halfway from
    // black (a lead-in's black, or the stop bit's edge, does not).
    constexpr double kEdgeLevels = 3, kHalfway = 0.5;
    if (fine_ == nullptr || fine_->head() == 0) return false;
    const double from = at + kEdgeLevels, to = at + syncLevels_ - kEdgeLevels;
    if (!(to - from >= 2)) return false;
    const double a = (from - kPlainDelayLevels) * kFinePerLevel, b = (to - kPlainDelayLevels) * kFinePerLevel;
    if (a < static_cast<double>(kFineLag - fine_->head()) || b > 0) return false;
    const double hz = fine_->frequencyOf(fine_->productsOver(a, b, kFineLag), kFineLag);
    return !std::isnan(hz) && syncness(static_cast<float>(hz + offsetHz_), offsetHz_) >= kHalfway;
}

double SyncTracker::settledEnd(double end) const {
    // Where the frequency crosses halfway from the sync tone to what follows it: the end as
    // first found leans early when bright picture follows the sync directly.
    const auto k0 = static_cast<int64_t>(std::floor(end));
    if (k0 < 3 || k0 + 4 >= phased_) return end;
    const double after = 0.5 * (freqs[k0 + 2] + freqs[k0 + 3]);
    const double threshold = 0.5 * (kSyncHz + offsetHz_ + after);
    if (!(after > kSyncHz + offsetHz_ + 100)) return end;
    for (int64_t k = k0 - 2; k <= k0 + 2; ++k) {
        if (freqs[k] >= threshold && freqs[k - 1] < threshold) {
            const double x = (k - 1) + (threshold - freqs[k - 1]) / (freqs[k] - freqs[k - 1]);
            return x + 0.5;
        }
    }
    return end;
}

void SyncTracker::measureLead() {
    // The sync's length, and whether black follows it: the median of the black levels
    // straight after each sync.
    constexpr int32_t kLook = 8;
    int32_t histogram[kLook + 1]{};
    double lengths = 0;
    int32_t m = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (!inlier_[i]) continue;
        // The end as the matched filter finds it in a weak signal; a clean one settled.
        lengths += (clean_[i] && !fineTimed_[i] ? settledEnd(ends_[i]) : ends_[i]) - times_[i];
        ++m;
        const auto first = static_cast<int64_t>(std::ceil(ends_[i]));
        int32_t black = 0;
        while (black < kLook && first + black < phased_ && first + black >= 0 &&
               std::fabs(freqs[first + black] - (kBlackHz + offsetHz_)) < 50)
            ++black;
        ++histogram[black];
    }
    if (m == 0) return;
    int32_t median = 0;
    for (int32_t seen = 0; median <= kLook; ++median) {
        seen += histogram[median];
        if (2 * seen > m) break;
    }
    // In noise few levels read black, though the porch is there: the phase steps of the
    // porch's levels summed over all syncs read near black then.
    double re = 0, im = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (!inlier_[i]) continue;
        // A weak sync's end as the fall search finds it wanders; one of the mode's length
        // ends where its start says.
        const double end = !clean_[i] && fixedLength_ ? times_[i] + syncLevels_ : ends_[i];
        const auto from = static_cast<int64_t>(std::ceil(end + 0.5));
        const auto to = static_cast<int64_t>(std::floor(end + porchLevels_ - 0.5));
        for (int64_t k = std::max<int64_t>(from, 0); k < to && k < phased_; ++k) {
            re += stepRe_[k];
            im += stepIm_[k];
        }
    }
    const bool blackAfter = re * re + im * im > 0 &&
                            std::fabs(kCentreHz + std::atan2(im, re) * kHzPerStepRadian - kBlackHz) < kPorchWithinHz;
    const bool porch = median >= porchLevels_ * 2 / 3 || blackAfter;
    porchAfterSync_ = porch;
    // Scottie's sync runs from blue to red or to the porch, and is taken at its nominal
    // length; a Robot sync's length differs from sender to sender and is measured.
    double length = measuredLength_ ? lengths / m : syncLevels_;
    // A Robot sync's end wanders in noise, and the clean runs noise leaves end early: unless
    // nearly every sync is clean, the end is read from all of them at once.
    int32_t clean = 0;
    for (int32_t i = 0; i < count_; ++i) clean += inlier_[i] && clean_[i];
    bool porchAfter = porch;
    if (!fixedLength_ && measuredLength_ && 20 * clean < 19 * m) {
        double porchHz = std::nan("");
        const double end = profiledEnd(porchHz);
        if (std::isfinite(end)) length = end;
        // The porch as all the syncs show it after that end: the ends each sync shows spread
        // its levels into the scan after it.
        if (std::fabs(porchHz - (kBlackHz + offsetHz_)) < kPorchWithinHz) porchAfter = true;
    }
    lead_ = length + (porchAfter ? porchLevels_ : 0);
}

double SyncTracker::profiledEnd(double& porchHz) const {
    // The phase steps of every sync on the clock summed at each place from the fitted start:
    // in a weak signal the noise averages out of the sums, and the end reads where the
    // levels' share of sync tone falls to a half.
    constexpr int32_t kMost = 64;
    const double L = syncLevels_;
    const auto last = std::min<int64_t>(static_cast<int64_t>(std::ceil(1.6 * L)) + 6, kMost - 1);
    double re[kMost]{}, im[kMost]{};
    for (int32_t i = 0; i < count_; ++i) {
        if (!inlier_[i]) continue;
        const double at = fit_.origin + fit_.period * std::round((fitTime(i) - fit_.origin) / fit_.period);
        const auto k0 = static_cast<int64_t>(std::floor(at));
        const double w = at - static_cast<double>(k0);
        if (k0 < 0 || k0 + last + 1 >= phased_) continue;
        for (int64_t x = 0; x <= last; ++x) {
            re[x] += (1 - w) * stepRe_[k0 + x] + w * stepRe_[k0 + x + 1];
            im[x] += (1 - w) * stepIm_[k0 + x] + w * stepIm_[k0 + x + 1];
        }
    }
    auto hzOf = [&](double r, double q) { return kCentreHz + offsetHz_ + std::atan2(q, r) * kHzPerStepRadian; };
    double hz[kMost];
    for (int64_t x = 0; x <= last; ++x) hz[x] = hzOf(re[x], im[x]);
    // The sync tone as its middle reads.
    double sr = 0, si = 0;
    int32_t n = 0;
    for (auto x = static_cast<int64_t>(std::ceil(0.25 * L)); x < static_cast<int64_t>(0.55 * L); ++x, ++n) {
        sr += re[x];
        si += im[x];
    }
    if (n == 0 || !(sr * sr + si * si > 0)) return std::nan("");
    sr /= n;
    si /= n;
    // The first climb past halfway to black where a sync of 0.6 to 1.6 times the nominal
    // length ends (a porch's black, or the scan straight after it; not the scan after a porch).
    const double halfway = 0.5 * (hzOf(sr, si) + kBlackHz + offsetHz_);
    int64_t best = -1;
    for (auto x = static_cast<int64_t>(std::floor(0.6 * L)); x < last; ++x) {
        if (hz[x] < halfway && hz[x + 1] >= halfway) {
            best = x;
            break;
        }
    }
    if (best < 0 || best + 5 > last) return std::nan("");
    // What follows the sync, and each level's share of sync between the two: the sums are
    // the two tones' products weighted by how long each lasts within the level, whatever
    // the band filter leaves of either's power or what noise adds to all alike.
    const double ar = (re[best + 3] + re[best + 4]) / 2, ai = (im[best + 3] + im[best + 4]) / 2;
    const double dr = sr - ar, di = si - ai, dd = dr * dr + di * di;
    if (!(dd > 0)) return std::nan("");
    auto share = [&](int64_t x) { return ((re[x] - ar) * dr + (im[x] - ai) * di) / dd; };
    for (int64_t x = best - 2; x < best + 3; ++x) {
        const double s0 = share(x), s1 = share(x + 1);
        if (!(s0 >= 0.5 && s1 < 0.5)) continue;
        const double end = static_cast<double>(x) + (s0 - 0.5) / (s0 - s1) + 0.5;
        // What the porch's levels read together.
        double pr = 0, pi = 0;
        for (auto k = static_cast<int64_t>(std::ceil(end + 0.5)); k < static_cast<int64_t>(std::floor(end + porchLevels_ - 0.5)) && k <= last; ++k) {
            pr += re[k];
            pi += im[k];
        }
        if (pr * pr + pi * pi > 0) porchHz = hzOf(pr, pi);
        return end;
    }
    return std::nan("");
}

int32_t SyncTracker::pictureSyncsBefore(double position) const {
    // Noise puts syncs anywhere, some of them on the clock by chance: as many as its syncs
    // off the clock, spread evenly, leave within the on-the-clock reach of each line's.
    const int32_t on = inliersBefore(position);
    if (!fit_.valid || !(fit_.period > 0)) return on;
    const double chance = (syncsBefore(position) - on) * 2 * onTheClock() / fit_.period;
    return on - static_cast<int32_t>(std::lround(chance));
}

int32_t SyncTracker::pictureSyncsBetween(double from, double to) const {
    if (!fit_.valid) return 0;
    int32_t n = 0;
    for (int32_t i = count_ - 1; i >= 0 && times_[i] >= from; --i) {
        // Syncs found since the last fit are not yet marked as its inliers.
        if (times_[i] >= to || !onItsLine(fitTime(i))) continue;
        // A clean pulse of another length is no sync of the picture (a header's break).
        const double length = ends_[i] - times_[i];
        n += !clean_[i] || (length > 0.75 * syncLevels_ && length < 1.33 * syncLevels_);
    }
    return n;
}

int32_t SyncTracker::syncsBefore(double position) const {
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i) n += times_[i] < position;
    return n;
}

int32_t SyncTracker::inliersBefore(double position) const {
    if (!fit_.valid) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (!inlier_[i] || fitTime(i) >= position) continue;
        n += onItsLine(fitTime(i));
    }
    return n;
}

bool SyncTracker::onItsLine(double time) const {
    const double line = std::round((time - fit_.origin) / fit_.period);
    return std::fabs(time - (fit_.origin + fit_.period * line)) < onTheClock();
}

} // namespace corvilux
