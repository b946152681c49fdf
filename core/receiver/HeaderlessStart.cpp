// Pictures without a header. A sync is found where most of the power of a 3 ms window sits
// at 1200 Hz: the coherent sum against a 1200 Hz reference, over the window's power, reads
// the share of the window the sync tone fills, so the time where it crosses one half is the
// moment the window's centre meets the sync's edge (found to a fraction of a 0.25 ms step).
// Syncs of a picture fall on a straight line of time against line number; ten of them on
// one at a mode's line time (within a sender's clock error) name the mode.
#include "receiver/HeaderlessStart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/Log.h"
#include "common/SampleRate.h"
#include "receiver/Receiver.h"
#include "receiver/SyncTracker.h"

namespace corvilux {
namespace {

constexpr double kSyncHz = 1200, kBlackHz = 1500, kWhiteHz = 2300;
// A sender's clock may be this far off ours (1000 ppm and some room).
constexpr double kClockTolerance = 0.0015;
// A sync may lie this far from where the line clock puts it: the detector's own spread,
// and lines of a picture transmitted with a jittery clock.
constexpr double kSyncSlackMs = 1.5;
// Syncs of one line clock scatter by a fraction of a millisecond; noise does not line up so.
constexpr double kLargestRmsMs = 0.35;
constexpr double kLargestResidualMs = 1.0;
// What a sync's run of the sync tone may last: longer than every mode's is a header bit.
constexpr double kShortestSyncMs = 2.5, kLongestSyncMs = 26;
// A line's Robot separator counts as there when this share of its window is one tone.
constexpr double kSeparatorTone = 0.6;
constexpr double kSeparatorLines = 0.7;
// Modes whose lines look the same on the air (the same line, sync and scans): the one a
// station sends. "Martin M3" and "M4" are timed as M1 and M2 here, "Scottie S3" and "S4"
// as S1 and S2 with another scan called red, "SC-1 8 sec" as "SC-1 16 sec" with fewer pixels.
constexpr int32_t kPreferredAlike[] = {44, 40, 60, 56, 22};
// The line starts this long before the line clock the syncs give: a little room, so that
// the alignment's phase is a small positive number of store positions.
constexpr double kLeadMs = 1.0;
// How far after a whole store position the sync tracker's line clock falls for lines that
// start on one (0.14 to 0.28 levels over the families, as measured), less the 0.1 level
// by which the full picture's fit lies later than the first syncs' on average.
constexpr double kFitLeadLevels = 0.1;
// Monochrome lines are painted from their sync's end, in B&W 36 with pixels shorter than a
// level: placed where a header-started picture from a sender's timing falls, 0.1 level
// before a whole store position, the cut picture is as sharp as the whole one (measured
// on B&W 24 and 36 cut 12 and 20 s after the header).
constexpr double kMonochromeFitLeadLevels = -0.1;
// The inputs the placement's filters settle over before its first level.
constexpr int64_t kPlacementSettle = 2000;

bool preferred(int32_t code) {
    return std::find(std::begin(kPreferredAlike), std::end(kPreferredAlike), code) != std::end(kPreferredAlike);
}

bool filled(const SSTVMode& m) { return m.name[0] != '\0' && m.lineTime > 0 && m.numLines > 0; }

// The share of the power of x[0..n) at hz: 1 for a pure tone there.
double toneShare(const int16_t* x, int32_t n, double hz) {
    double re = 0, im = 0, power = 0;
    const double w = 2 * M_PI * hz / kSampleRateHz;
    for (int32_t i = 0; i < n; ++i) {
        re += x[i] * std::cos(w * i);
        im += x[i] * std::sin(w * i);
        power += static_cast<double>(x[i]) * x[i];
    }
    return power > 0 ? (re * re + im * im) / (power * n / 2) : 0.0;
}

} // namespace

HeaderlessStart::HeaderlessStart() {
    for (int32_t i = 0; i < kRefSamples + kBlock; ++i) {
        const double a = 2 * M_PI * kSyncHz * (i % kRefSamples) / kSampleRateHz;
        refCos_[i] = static_cast<float>(std::cos(a));
        refSin_[i] = static_cast<float>(std::sin(a));
    }
}

void HeaderlessStart::feed(const int16_t* x, int32_t n) {
    if (n > 0) fedSinceSkip_ = true;
    for (int32_t k = 0; k < n;) {
        // The rest of the block (or of the input), in one go.
        const int32_t m = std::min(n - k, kBlock - inBlock_);
        const float* c = refCos_ + refAt_;
        const float* sn = refSin_ + refAt_;
        float re = 0, im = 0, power = 0;
        for (int32_t i = 0; i < m; ++i) {
            const float v = x[k + i];
            re += v * c[i];
            im += v * sn[i];
            power += v * v;
        }
        re_ += re;
        im_ += im;
        power_ += power;
        refAt_ += m;
        if (refAt_ >= kRefSamples) refAt_ -= kRefSamples;
        // The ring, in at most two pieces.
        for (int32_t i = 0; i < m;) {
            const auto at = static_cast<int32_t>(seen_ & (kRingSamples - 1));
            const int32_t piece = std::min(m - i, kRingSamples - at);
            std::memcpy(ring_ + at, x + k + i, sizeof(int16_t) * static_cast<size_t>(piece));
            seen_ += piece;
            i += piece;
        }
        k += m;
        inBlock_ += m;
        if (inBlock_ == kBlock) blockDone();
    }
}

void HeaderlessStart::skip(int32_t n) {
    // The ring, in at most two pieces.
    for (int32_t i = 0; i < n;) {
        const auto at = static_cast<int32_t>(seen_ & (kRingSamples - 1));
        const int32_t piece = std::min(n - i, kRingSamples - at);
        std::memset(ring_ + at, 0, sizeof(int16_t) * static_cast<size_t>(piece));
        seen_ += piece;
        i += piece;
    }
    refAt_ = static_cast<int32_t>((refAt_ + n) % kRefSamples);
    blocks_ += (inBlock_ + n) / kBlock;
    inBlock_ = (inBlock_ + n) % kBlock;
    // Skipped block after block while a picture is under way: the sums are cleared once.
    if (!fedSinceSkip_) return;
    fedSinceSkip_ = false;
    re_ = im_ = power_ = 0;
    std::fill(std::begin(blockRe_), std::end(blockRe_), 0.0);
    std::fill(std::begin(blockIm_), std::end(blockIm_), 0.0);
    std::fill(std::begin(blockPower_), std::end(blockPower_), 0.0);
    std::fill(std::begin(magnitude_), std::end(magnitude_), 0.0);
    inSync_ = false;
    pending_ = false;
}

void HeaderlessStart::blockDone() {
    const auto slot = static_cast<size_t>(blocks_ % kWindow);
    blockRe_[slot] = re_;
    blockIm_[slot] = im_;
    blockPower_[slot] = power_;
    re_ = im_ = power_ = 0;
    inBlock_ = 0;
    ++blocks_;
    if (blocks_ < kWindow) return;
    double re = 0, im = 0, power = 0;
    for (int32_t i = 0; i < kWindow; ++i) {
        re += blockRe_[i];
        im += blockIm_[i];
        power += blockPower_[i];
    }
    constexpr double kHalfLength = kWindow * kBlock / 2.0;
    const double magnitude = std::sqrt(re * re + im * im);
    const double share = power > 0 ? std::min(1.0, magnitude / std::sqrt(power * kHalfLength)) : 0.0;
    const int64_t window = blocks_ - 1;
    magnitude_[window % kHistory] = magnitude;
    // A run is where the sync tone fills most of the window; its edges are found once the
    // window has passed the run's end.
    if (!inSync_ && share >= 0.5 && !pending_) {
        inSync_ = true;
        runFirst_ = window;
    } else if (inSync_ && share < 0.5) {
        inSync_ = false;
        runLast_ = window - 1;
        pending_ = true;
    }
    if (pending_ && window >= runLast_ + kWindow + 1) placeRun();
}

void HeaderlessStart::placeRun() {
    pending_ = false;
    // The window whose centre meets the sync's edge covers half of the sync: its coherent
    // sum is half the run's peak, whatever the signal beside the sync (silence included).
    constexpr double kHalfLength = kWindow * kBlock / 2.0;
    auto centre = [](double window) { return (window + 1) * kBlock - kHalfLength; };
    auto mag = [this](int64_t w) { return magnitude_[w % kHistory]; };
    const int64_t from = std::max<int64_t>(runFirst_ - kWindow - 1, blocks_ - kHistory);
    const int64_t to = runLast_ + kWindow;
    double peak = 0;
    for (int64_t w = runFirst_; w <= runLast_; ++w) peak = std::max(peak, mag(w));
    const double half = peak / 2;
    // The first window at half the peak or above, and the last (the share of the run's
    // windows may cross one half sooner or later than the sum its half).
    int64_t rise = runFirst_;
    while (rise < runLast_ && mag(rise) < half) ++rise;
    while (rise > from && mag(rise - 1) >= half) --rise;
    int64_t fall = runLast_;
    while (fall > rise && mag(fall) < half) --fall;
    while (fall < to && mag(fall + 1) >= half) ++fall;
    const double before = rise > from ? mag(rise - 1) : 0, after = fall < to ? mag(fall + 1) : 0;
    const double start = centre(static_cast<double>(rise) - 1 + (half - before) / std::max(mag(rise) - before, 1e-9));
    const double end = centre(static_cast<double>(fall) + (mag(fall) - half) / std::max(mag(fall) - after, 1e-9));
    const double ms = (end - start) / kSamplesPerMs;
    if (ms >= kShortestSyncMs && ms <= kLongestSyncMs) {
        syncs_[syncCount_ % kMaxSyncs] = {start, end};
        ++syncCount_;
    }
}

int16_t HeaderlessStart::sample(int64_t t) const {
    if (t < 0 || t >= seen_ || t < seen_ - kRingSamples) return 0;
    return ring_[t & (kRingSamples - 1)];
}

void HeaderlessStart::replay(int16_t* x, int32_t count, int64_t first) const {
    for (int32_t k = 0; k < count; ++k) x[k] = sample(first + k);
}

HeaderlessFind HeaderlessStart::find(const SSTVModeTable& modes, int32_t onlyCode) {
    tried_ = std::max(tried_, syncCount_ - kMaxSyncs);
    while (tried_ < syncCount_) {
        const HeaderlessFind f = tryRun(modes, static_cast<int32_t>(tried_ % kMaxSyncs), onlyCode);
        ++tried_;
        if (f.code >= 0) return f;
    }
    return {};
}

HeaderlessFind HeaderlessStart::tryRun(const SSTVModeTable& modes, int32_t newestSlot, int32_t onlyCode) {
    const int64_t newest = tried_;
    const Sync& anchor = syncs_[newestSlot];
    if (anchor.start < static_cast<double>(forgetBefore_)) return {};
    const int64_t oldest = std::max<int64_t>({0, syncCount_ - kMaxSyncs, newest - (kMaxSyncs - 1)});

    // The line times of the table, shortest first: a run at a line time also runs at its
    // multiples with syncs in between, and the shorter completes first.
    double times[kModeSlots];
    int32_t groups = 0;
    for (int32_t c = 0; c < kModeSlots; ++c) {
        const SSTVMode& m = modes[static_cast<size_t>(c)];
        if (!filled(m) || (onlyCode >= 0 && c != onlyCode)) continue;
        if (std::find(times, times + groups, m.lineTime) == times + groups) times[groups++] = m.lineTime;
    }
    std::sort(times, times + groups);

    for (int32_t g = 0; g < groups; ++g) {
        const double P = times[g] * kSamplesPerMs;
        // The syncs nearest to where the last kLinesToStart lines put them.
        double line[kLinesToStart], at[kLinesToStart], ms[kLinesToStart];
        int32_t m = 0;
        for (int32_t k = 0; k < kLinesToStart; ++k) {
            const double expected = anchor.start - k * P;
            const double tolerance = kSyncSlackMs * kSamplesPerMs + kClockTolerance * k * P;
            int64_t best = -1;
            double bestDistance = tolerance;
            for (int64_t i = k == 0 ? newest : oldest; i <= (k == 0 ? newest : newest - 1); ++i) {
                const Sync& s = syncs_[i % kMaxSyncs];
                const double d = std::fabs(s.start - expected);
                if (s.start >= static_cast<double>(forgetBefore_) && d <= bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
            if (best < 0) continue;
            const Sync& s = syncs_[best % kMaxSyncs];
            line[m] = -k;
            at[m] = s.start;
            ms[m] = (s.end - s.start) / kSamplesPerMs;
            ++m;
        }
        if (m < kLinesToStart - kMissingAllowed) continue;

        // Their line clock, by least squares.
        double sn = 0, st = 0;
        for (int32_t i = 0; i < m; ++i) {
            sn += line[i];
            st += at[i];
        }
        const double meanN = sn / m, meanT = st / m;
        double snn = 0, snt = 0;
        for (int32_t i = 0; i < m; ++i) {
            snn += (line[i] - meanN) * (line[i] - meanN);
            snt += (line[i] - meanN) * (at[i] - meanT);
        }
        if (!(snn > 0)) continue;
        const double period = snt / snn;
        const double origin = meanT - period * meanN; // line 0: the newest sync
        if (std::fabs(period / P - 1) > kClockTolerance) continue;
        double ss = 0, largest = 0;
        for (int32_t i = 0; i < m; ++i) {
            const double r = at[i] - (origin + period * line[i]);
            ss += r * r;
            largest = std::max(largest, std::fabs(r));
        }
        if (std::sqrt(ss / m) > kLargestRmsMs * kSamplesPerMs || largest > kLargestResidualMs * kSamplesPerMs) continue;

        // The syncs' length, and some mode of the line time with syncs of about that length.
        std::sort(ms, ms + m);
        const double syncMs = ms[m / 2];
        int32_t codes[kModeSlots];
        int32_t count = 0;
        bool lengthFits = false;
        const SSTVMode* robot = nullptr;
        for (int32_t c = 0; c < kModeSlots; ++c) {
            const SSTVMode& mode = modes[static_cast<size_t>(c)];
            if (!filled(mode) || mode.lineTime != times[g] || (onlyCode >= 0 && c != onlyCode)) continue;
            codes[count++] = c;
            lengthFits = lengthFits || std::fabs(syncMs - mode.syncTime) <= 0.3 * mode.syncTime + 1.0;
            if (mode.colorType == ColorType::RobotAlternating) robot = &mode;
        }
        if (!lengthFits) continue;

        // The run goes back as far as syncs keep to its line clock.
        int32_t first = static_cast<int32_t>(line[m - 1]);
        for (int32_t l = first - 1, misses = 0; misses <= kMissingAllowed; --l) {
            const double expected = origin + period * l;
            if (expected < static_cast<double>(forgetBefore_) - P) break;
            bool found = false;
            for (int64_t i = oldest; i < newest && !found; ++i) {
                const Sync& s = syncs_[i % kMaxSyncs];
                found = s.start >= static_cast<double>(forgetBefore_) &&
                        std::fabs(s.start - expected) <= kLargestResidualMs * kSamplesPerMs;
            }
            if (found) {
                first = l;
                misses = 0;
            } else {
                ++misses;
            }
        }

        HeaderlessFind f;
        f.firstSync = origin + period * first;
        f.period = period;
        f.lines = m;
        f.syncMs = syncMs;
        if (robot != nullptr) {
            double starts[kLinesToStart];
            for (int32_t i = 0; i < m; ++i) starts[i] = origin + period * line[i];
            f.separatorShare = separatorShare(*robot, starts, m, period / P);
        }
        f.code = decide(modes, codes, count, syncMs, f.separatorShare);
        return f;
    }
    return {};
}

double HeaderlessStart::separatorShare(const SSTVMode& mode, const double* starts, int32_t count, double scale) const {
    // The separator ends where the colour difference's scan begins: syncTime + timeB after
    // the sync's start. Its last 3.5 to 0.5 ms are one tone in every layout: black before
    // R-Y and white before B-Y, black throughout, or the 1900 Hz porch of stations of this
    // design.
    const double fromMs = mode.syncTime + mode.timeB - 3.5, toMs = mode.syncTime + mode.timeB - 0.5;
    constexpr int32_t kMost = 256;
    int16_t x[kMost];
    int32_t steady = 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto from = static_cast<int64_t>(std::llround(starts[i] + fromMs * kSamplesPerMs * scale));
        const auto n = static_cast<int32_t>(std::min<double>(kMost, (toMs - fromMs) * kSamplesPerMs * scale));
        replay(x, n, from);
        steady += std::max(toneShare(x, n, kBlackHz), toneShare(x, n, kWhiteHz)) >= kSeparatorTone;
    }
    return count > 0 ? static_cast<double>(steady) / count : 0.0;
}

bool HeaderlessStart::carriesBY(const SSTVMode& mode, double syncAt, double scale) const {
    const double fromMs = mode.syncTime + mode.timeB - 3.5, toMs = mode.syncTime + mode.timeB - 0.5;
    constexpr int32_t kMost = 256;
    int16_t x[kMost];
    const auto n = static_cast<int32_t>(std::min<double>(kMost, (toMs - fromMs) * kSamplesPerMs * scale));
    replay(x, n, static_cast<int64_t>(std::llround(syncAt + fromMs * kSamplesPerMs * scale)));
    const double white = toneShare(x, n, kWhiteHz);
    return white >= kSeparatorTone && white > toneShare(x, n, kBlackHz);
}

int32_t HeaderlessStart::decide(const SSTVModeTable& modes, const int32_t* codes, int32_t count, double syncMs,
                                double separatorShare) {
    // Sync length against each mode's, relative; a line with a Robot's separator is far off
    // every other mode's. Scores this close are the same on the air.
    constexpr double kAlike = 0.05;
    const bool separator = separatorShare >= kSeparatorLines;
    int32_t best = -1;
    double bestScore = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = codes[i];
        const SSTVMode& m = modes[static_cast<size_t>(c)];
        const bool robot = m.colorType == ColorType::RobotAlternating;
        const double score = std::fabs(syncMs - m.syncTime) / m.syncTime + (!robot && separator ? 1.0 : 0.0);
        bool better = best < 0 || score < bestScore - kAlike;
        if (!better && std::fabs(score - bestScore) <= kAlike) {
            const SSTVMode& b = modes[static_cast<size_t>(best)];
            const int64_t pixels = static_cast<int64_t>(m.pixelsPerLine) * m.numLines;
            const int64_t bestPixels = static_cast<int64_t>(b.pixelsPerLine) * b.numLines;
            if (preferred(c) != preferred(best)) better = preferred(c);
            else if (pixels != bestPixels) better = pixels > bestPixels;
        }
        if (better) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

double HeaderlessStart::syncToneOffsetHz(const HeaderlessFind& f) const {
    // The syncs' spectra summed in power (each sync's middle, Hann-weighted, clear of its
    // edges) over offsets on a 5 Hz grid, the peak placed between grid points by the
    // parabola through its neighbours' log power. The window keeps the tone's image at
    // -1200 Hz from pulling the peak.
    constexpr int32_t kSteps = 101;
    constexpr double kStepHz = 5, kLowestHz = -250;
    constexpr int32_t kFewestSyncs = 5, kMostSyncs = 64;
    // A sync's middle in samples: the longest sync a start takes (27 ms) needs 833.
    constexpr int32_t kMostSamples = 2048;
    double power[kSteps]{};
    double x[kMostSamples];
    const double length = f.syncMs * kSamplesPerMs;
    const auto n = static_cast<int32_t>(0.7 * length);
    if (n < 32 || n > kMostSamples || !(f.period > 0)) return std::nan("");
    const int64_t oldest = std::max<int64_t>(0, seen_ - kRingSamples);
    int32_t used = 0;
    for (int32_t k = 0; k < std::min(f.lines, kMostSyncs); ++k) {
        const auto first = static_cast<int64_t>(std::llround(f.firstSync + k * f.period + 0.15 * length));
        if (first < oldest || first + n > seen_) continue;
        for (int32_t i = 0; i < n; ++i) x[i] = sample(first + i) * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n));
        for (int32_t step = 0; step < kSteps; ++step) {
            const double w = 2 * M_PI * (kSyncHz + kLowestHz + step * kStepHz) / kSampleRateHz;
            // The reference's phasor turned sample by sample (renewed every 64 against drift).
            double re = 0, im = 0, cr = 1, ci = 0;
            const double sr = std::cos(w), si = -std::sin(w);
            for (int32_t i = 0; i < n; ++i) {
                if ((i & 63) == 0) {
                    cr = std::cos(w * i);
                    ci = -std::sin(w * i);
                }
                re += x[i] * cr;
                im += x[i] * ci;
                const double t = cr * sr - ci * si;
                ci = cr * si + ci * sr;
                cr = t;
            }
            power[step] += re * re + im * im;
        }
        ++used;
    }
    if (used < kFewestSyncs) return std::nan("");
    const int32_t peak = static_cast<int32_t>(std::max_element(power, power + kSteps) - power);
    double shift = 0;
    if (peak > 0 && peak < kSteps - 1 && power[peak - 1] > 0 && power[peak + 1] > 0) {
        const double a = std::log(power[peak - 1]), b = std::log(power[peak]), c = std::log(power[peak + 1]);
        if (a - 2 * b + c < 0) shift = 0.5 * (a - c) / (a - 2 * b + c);
    }
    return kLowestHz + (peak + shift) * kStepHz;
}

// ---- The receiver's side ----

namespace {


// The level clock's origin moved by a fraction of a level so that the line clock the sync
// tracker will fit falls where it falls for a picture whose lines start on whole store
// positions (a picture started by its header from a sender on our clock): kFitLeadLevels
// after a whole store position, so the phase it rounds to is the same. Otherwise lines
// are painted up to half a level off, a pixel or more in the fast modes. The levels of the run are demodulated here as the
// receiver will store them, into the sync tracker, idle while waiting.
int64_t onWholeLevels(ReceiverState& e, const SSTVMode& mode, int64_t origin) {
    const HeaderlessStart& d = e.headerless;
    // A Robot line's phase follows its sync's measured length, which the line clock alone
    // does not give: its lines keep the place the syncs give.
    const ColorType type = mode.colorType;
    if (type == ColorType::RobotAlternating || type == ColorType::Robot72 || type == ColorType::Robot24) return origin;
    constexpr int64_t kSettle = kPlacementSettle;
    const int64_t now = d.seen();
    // A line that starts before the oldest input kept (Scottie's starts well before its
    // sync, and the recording may begin in between) is measured from a later start a
    // whole number of levels on: its levels fall on the same grid.
    constexpr auto kSamplesPer20Levels = static_cast<int64_t>(20 * kSamplesPerLevel);
    static_assert(kSamplesPer20Levels == 441);
    const int64_t oldest = std::max<int64_t>(0, now - HeaderlessStart::kRingSamples + kInputBlockSize);
    int64_t from = origin;
    if (from - kSettle < oldest) from += (oldest - (from - kSettle) + kSamplesPer20Levels - 1) / kSamplesPer20Levels * kSamplesPer20Levels;
    if (from >= now) return origin;
    DemodState s;
    s.smoothAlpha = 0.1;
    s.smoothBeta = 0.9;
    const bool cheapFilter = e.slowDevice.load(std::memory_order_relaxed);
    float* freqs = e.sync.freqs;
    int64_t levels = 0;
    for (int64_t t = from - kSettle; t < now && levels < kLevelStoreSize; ++t) {
        const double dd = discriminatorStep(s, e.cosTable, e.sinTable, cheapFilter, d.sample(t));
        s.discSmooth = s.smoothAlpha * dd + s.smoothBeta * s.discSmooth;
        s.currentFreq = frequencyOf(s.discSmooth);
        if (t < from) continue;
        s.decimPhase = s.decimPhase + 1;
        if (s.decimPhase >= kSamplesPerLevel) {
            s.decimPhase = s.decimPhase - kSamplesPerLevel;
            freqs[levels++] = s.freqSum / static_cast<float>(s.freqCount);
            s.freqSum = 0;
            s.freqCount = 0;
        } else {
            s.freqSum = s.freqSum + s.currentFreq;
            s.freqCount = s.freqCount + 1;
        }
    }
    SyncTracker& t = e.sync;
    t.start(mode, 0);
    t.update(levels, true);
    if (!t.fit().valid) return origin;
    const double exact = t.fit().origin - t.skew() * 2 * syncStartMs(mode);
    const double lead = type == ColorType::Monochrome ? kMonochromeFitLeadLevels : kFitLeadLevels;
    const double target = std::round(exact - lead) + lead;
    return origin + std::llround((exact - target) * kSamplesPerLevel);
}

} // namespace

void headerlessBlockEnd(ReceiverState& e, const int16_t* buf, int32_t n, int32_t stateAtStart) {
    HeaderlessStart& d = e.headerless;
    HeaderlessFind& f = e.headerlessFound;
    const int64_t blockStart = d.seen();
    const int32_t state = e.demod.decodeState.load(std::memory_order_relaxed);
    // Only blocks heard while waiting are looked at: a picture under way costs nothing more.
    const bool waitedAtStart = stateAtStart == kDecodeWaitingForVIS || stateAtStart == kDecodeIdle;
    if (e.headerlessStart.load(std::memory_order_relaxed) && (waitedAtStart || state == kDecodeWaitingForVIS))
        d.feed(buf, n);
    else
        d.skip(n);
    if (!e.headerlessStart.load(std::memory_order_relaxed) || state != kDecodeWaitingForVIS ||
        !e.autoStart.load(std::memory_order_relaxed)) {
        e.headerlessWaiting = false;
        f.code = -1;
        return;
    }
    if (!e.headerlessWaiting) {
        // Only syncs heard while waiting count: those of a picture just ended do not.
        e.headerlessWaiting = true;
        d.forgetBefore(waitedAtStart ? blockStart : d.seen());
    }
    // Auto Mode off: the current mode only, as a header would start it.
    const bool autoMode = e.autoType.load(std::memory_order_relaxed);
    if (f.code < 0) f = d.find(e.sstvModes, autoMode ? -1 : e.visCode.load());
    if (f.code < 0) return;

    const SSTVMode& mode = e.sstvModes[static_cast<size_t>(f.code)];
    const double scale = f.period / (mode.lineTime * kSamplesPerMs);
    double firstSync = f.firstSync;
    // Robot's colour differences alternate, R-Y on even lines: a first line with B-Y is row 1.
    if (mode.colorType == ColorType::RobotAlternating && d.carriesBY(mode, firstSync, scale)) firstSync -= f.period;
    const double lineStart = firstSync - syncStartMs(mode) * kSamplesPerMs * scale;
    // The level clock starts startDelay + 1 steps after the first input replayed, as after Start.
    const int64_t now = d.seen();

    e.measured.reset(false);
    if (autoMode) {
        e.visCode.store(f.code);
        e.poster.postKind(MessageKind::DoSetVISMenu);
    }
    const int64_t origin = onWholeLevels(e, mode, std::llround(lineStart - kLeadMs * kSamplesPerMs));
    // As a header's offset is taken: the picture's levels, syncs and fine store corrected by it.
    if (e.correctOffset.load(std::memory_order_relaxed)) {
        const double offsetHz = d.syncToneOffsetHz(f);
        if (std::isfinite(offsetHz)) e.measured.setOffsetHz(offsetHz);
    }
    const int64_t replay =
        std::clamp<int64_t>(now - (origin - mode.startDelay - 1), 0, HeaderlessStart::kRingSamples - kInputBlockSize);
    e.demod.silenceLeft = static_cast<int32_t>(replay);
    e.silenceStandsFor = now - 1;
    e.replayHeaderless = true;
    e.pictureFromHeader = true; // started by itself: it must show its syncs
    char title[96];
    std::snprintf(title, sizeof title, "Picture without header: %s", mode.name);
    sstvLog("%s (%d line syncs, %.2f ms long, clock %+.0f ppm)", title, f.lines, f.syncMs, (1 / scale - 1) * 1e6);
    e.poster.postTitle(title);
    f.code = -1;
    e.demod.decodeState.store(kDecodePictureStart);
}

} // namespace corvilux
