// Line-sync tracking: the 1200 Hz syncs found in the frequency estimates of a picture, a
// robust fit of their times against the line number, and from it the picture's own line
// clock (skew) and where its lines start (phase). Fixed-size, allocation-free.
#pragma once

#include <cstdint>

#include "modes/SSTVModes.h"
#include "receiver/Demodulator.h"

namespace corvilux {

// Where a mode's line sync begins, ms after the start of the receiver's line (negative: in
// the line before). Scottie's sync sits before the red scan; the Robot, MP and MR lines
// start after their sync and porch.
double syncStartMs(const SSTVMode& mode);

struct SyncFit {
    bool valid = false;
    double period = 0;  // store positions between two transmitted lines
    double origin = 0;  // store position of line 0's sync start
    int32_t inliers = 0;
    double rms = 0;     // of the inliers' residuals, store positions
};

class SyncTracker {
public:
    static constexpr int32_t kMaxSyncs = 4096;

    // Mean frequency of every stored level, Hz as estimated (before any offset correction).
    // The demodulator writes it beside the level store.
    float freqs[kLevelStoreSize]{};

    // A new picture in `mode`; offsetHz shifts the sync tone the syncs are looked for at.
    void start(const SSTVMode& mode, double offsetHz);
    // Looks for syncs in the levels stored since the last call and fits them again.
    // Returns true when the fit has changed. Refits come every few syncs from about line 8
    // on; `force` refits now (the picture's end).
    bool update(int64_t levels, bool force = false);

    const SyncFit& fit() const { return fit_; }
    // The mode's store positions per transmitted line.
    double nominalPeriod() const { return lineLevels_; }
    // Syncs found whose start lies before `position`, and how many of them sit on the fitted
    // line clock.
    int32_t syncsBefore(double position) const;
    int32_t inliersBefore(double position) const;
    // The line-clock factor and the phase (store positions) that put the fitted syncs where
    // the mode's line layout has them; valid only with a valid fit.
    double skew() const { return skew_; }
    int32_t phase() const { return phase_; }

private:
    void refit();
    void measureLead();
    double settledEnd(double end) const;

    double lineLevels_ = 0;     // nominal store positions per transmitted line
    double syncLevels_ = 0;     // nominal sync length, store positions
    double syncStart_ = 0;      // store position of line 0's sync start at phase 0, skew 1
    // Robot and Scottie: the scan after the sync (Y, red) is placed from the sync's end, after
    // a porch of black when the sender puts one there (stations of this design do not).
    bool scanAfterSync_ = false;
    double scanStart_ = 0; // store position of that scan's start in line 0 at phase 0, skew 1
    double porchLevels_ = 0;
    bool measuredLength_ = false;
    double lead_ = 0;      // measured: from the sync's start to the scan's
    double offsetHz_ = 0;
    int64_t scanned_ = 0;       // levels looked at so far
    bool inRun_ = false;
    int64_t runStart_ = 0;
    double runEdge_ = 0;
    float prevSyncness_ = 0;
    int32_t count_ = 0;
    int32_t lastFitCount_ = 0;
    double times_[kMaxSyncs]{};
    double ends_[kMaxSyncs]{};
    bool inlier_[kMaxSyncs]{};
    SyncFit fit_;
    double skew_ = 1;
    int32_t phase_ = 0;
};

} // namespace corvilux
