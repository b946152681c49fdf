// Line-sync tracking. A sync is a run of levels whose frequency sits near 1200 Hz, below
// black (1500 Hz): its start is found to a fraction of a level from how much of the first
// level the sync covers. The starts are fitted against the line number by least squares,
// with syncs far from the line dropped and the fit repeated, so that noise, missing and
// false syncs do not pull it.
#include "receiver/SyncTracker.h"

#include <algorithm>
#include <cmath>

#include "modes/LineLayout.h"

namespace corvilux {
namespace {

constexpr double kBlackHz = 1500, kSyncHz = 1200;
// Fits are refined once this many syncs have come in since the last one.
constexpr int32_t kRefitEvery = 4;
// A fit is taken from about this many lines on.
constexpr double kFirstFitLines = 8;
// No sender's clock is this far off; a fit beyond it has locked onto something else.
constexpr double kLargestClockError = 0.02;
constexpr double kSameClock = 1.5e-6;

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

void SyncTracker::start(const SSTVMode& mode, double offsetHz) {
    const ColorType type = mode.colorType;
    scanAfterSync_ = type == ColorType::ScottieRGB || type == ColorType::RobotAlternating ||
                     type == ColorType::Robot72 || type == ColorType::Robot24;
    scanStart_ = 2 * mode.timeA;
    porchLevels_ = type == ColorType::ScottieRGB ? 3 : 6; // 1.5 ms, 3 ms
    measuredLength_ = type != ColorType::ScottieRGB;
    lead_ = 0;
    lineLevels_ = 2 * mode.lineTime;
    syncLevels_ = 2 * mode.syncTime;
    syncStart_ = 2 * syncStartMs(mode);
    offsetHz_ = offsetHz;
    scanned_ = 0;
    inRun_ = false;
    runStart_ = 0;
    runEdge_ = 0;
    prevSyncness_ = 0;
    count_ = 0;
    lastFitCount_ = 0;
    fit_ = SyncFit{};
    skew_ = 1;
    phase_ = 0;
}

bool SyncTracker::update(int64_t levels, bool force) {
    if (!(lineLevels_ > 0)) return false;
    levels = std::min<int64_t>(levels, kLevelStoreSize);
    const double shortest = 0.6 * syncLevels_ - 1, longest = 1.6 * syncLevels_ + 2;
    for (int64_t k = scanned_; k < levels; ++k) {
        const float a = syncness(freqs[k], offsetHz_);
        if (!inRun_ && a >= 0.5f) {
            inRun_ = true;
            runStart_ = k;
            // The edge where the sync would cover half a level; the sync's start lies half a
            // level before it.
            const float rise = a - prevSyncness_;
            runEdge_ = (k > 0 && rise > 0 ? (k - 1) + (0.5f - prevSyncness_) / rise : k) + 0.5;
        } else if (inRun_ && a < 0.5f) {
            inRun_ = false;
            const double length = static_cast<double>(k - runStart_);
            if (length >= shortest && length <= longest && count_ < kMaxSyncs) {
                const float fall = prevSyncness_ - a;
                ends_[count_] = (fall > 0 ? (k - 1) + (prevSyncness_ - 0.5f) / fall : k) + 0.5;
                times_[count_] = runEdge_;
                inlier_[count_] = false;
                ++count_;
            }
        }
        prevSyncness_ = a;
    }
    scanned_ = std::max(scanned_, levels);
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
            const double ri = residual(times_[i]);
            int32_t support = 0;
            for (int32_t j = 0; j < n; ++j) {
                double d = std::fabs(residual(times_[j]) - ri);
                d = std::min(d, P0 - d);
                support += d < window;
            }
            if (support > bestSupport) {
                bestSupport = support;
                best = i;
            }
        }
        if (best < 0) return;
        origin = syncStart_ + residual(times_[best]);
    } else {
        origin = fit_.origin;
        period = fit_.period;
    }

    double tolerance = 0.04 * P0 + 2;
    SyncFit f;
    double spreadN = 0; // sum of the squared line numbers about their mean
    for (int pass = 0; pass < 6; ++pass) {
        // Least squares of start against line number over the syncs near their line.
        double sn = 0, st = 0, snn = 0, snt = 0;
        int32_t m = 0;
        for (int32_t i = 0; i < count_; ++i) {
            const double line = std::round((times_[i] - origin) / period);
            const double r = times_[i] - (origin + period * line);
            inlier_[i] = std::fabs(r) <= tolerance;
            if (!inlier_[i]) continue;
            sn += line;
            st += times_[i];
            snn += line * line;
            snt += line * times_[i];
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
            const double r = times_[i] - (origin + period * std::round((times_[i] - origin) / period));
            ss += r * r;
        }
        spreadN = varN * m;
        f.period = period;
        f.origin = origin;
        f.inliers = m;
        f.rms = std::sqrt(ss / m);
        tolerance = std::max(4 * f.rms, 2.0);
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
    if (scanAfterSync_) {
        measureLead();
        phase_ = static_cast<int32_t>(std::lround(f.origin + lead_ - skew_ * scanStart_));
    } else {
        phase_ = static_cast<int32_t>(std::lround(f.origin - skew_ * syncStart_));
    }
}

double SyncTracker::settledEnd(double end) const {
    // Where the frequency crosses halfway from the sync tone to what follows it: the end as
    // first found leans early when bright picture follows the sync directly.
    const auto k0 = static_cast<int64_t>(std::floor(end));
    if (k0 < 3 || k0 + 4 >= scanned_) return end;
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
        lengths += settledEnd(ends_[i]) - times_[i];
        ++m;
        const auto first = static_cast<int64_t>(std::ceil(ends_[i]));
        int32_t black = 0;
        while (black < kLook && first + black < scanned_ && first + black >= 0 &&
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
    const bool porch = median >= porchLevels_ * 2 / 3;
    // Scottie's sync runs from blue to red or to the porch, and is taken at its nominal
    // length; a Robot sync's length differs from sender to sender and is measured.
    lead_ = (measuredLength_ ? lengths / m : syncLevels_) + (porch ? porchLevels_ : 0);
}

int32_t SyncTracker::syncsBefore(double position) const {
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i) n += times_[i] < position;
    return n;
}

int32_t SyncTracker::inliersBefore(double position) const {
    // Syncs of a picture sit on its line clock to a fraction of a level; syncs that noise
    // makes up fall anywhere within the fit's tolerance.
    constexpr double kOnTheClock = 3;
    if (!fit_.valid) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (!inlier_[i] || times_[i] >= position) continue;
        const double line = std::round((times_[i] - fit_.origin) / fit_.period);
        n += std::fabs(times_[i] - (fit_.origin + fit_.period * line)) < kOnTheClock;
    }
    return n;
}

} // namespace corvilux
