// Line-sync tracking: the 1200 Hz syncs found in the frequency estimates of a picture, a
// robust fit of their times against the line number, and from it the picture's own line
// clock (skew) and where its lines start (phase). Fixed-size, allocation-free.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "modes/SSTVModes.h"
#include "receiver/Demodulator.h"

namespace corvilux {

class FineDemodulator;

// Where a mode's line sync begins, ms after the start of the receiver's line (negative: in
// the line before). Scottie's sync sits before the red scan; the Robot, MP and MR lines
// start after their sync and porch.
double syncStartMs(const SSTVMode& mode);

// Where senders put the first line's sync, ms after the header's end: right there, but
// Scottie sends a single sync first and its first line after it, whose sync sits mid-line.
double firstSyncAfterHeaderMs(const SSTVMode& mode);

struct SyncFit {
    bool valid = false;
    double period = 0;  // store positions between two transmitted lines
    double origin = 0;  // store position of line 0's sync start
    int32_t inliers = 0;
    double rms = 0;     // of the inliers' residuals, store positions
};

class SyncTracker {
public:
    // Room for every line's sync of the longest picture and the false ones noise adds.
    static constexpr int32_t kMaxSyncs = 16384;

    // Mean frequency of every stored level, Hz as estimated (before any offset correction).
    // The demodulator writes it beside the level store.
    float freqs[kLevelStoreSize]{};

    // A new picture in `mode`; offsetHz shifts the sync tone the syncs are looked for at.
    // firstSync: the store position at which the sender's first line's sync is due (after a
    // header); the fitted line clock numbers its lines from the first sync there or after
    // it. NaN: from the sync nearest the mode's own line clock.
    void start(const SSTVMode& mode, double offsetHz, double firstSync = std::numeric_limits<double>::quiet_NaN());
    // Looks for syncs in the levels stored since the last call and fits them again.
    // Returns true when the fit has changed. Refits come every few syncs from about line 8
    // on; `force` refits now (the picture's end).
    bool update(int64_t levels, bool force = false);
    // The same, every edge filter's sums taken afresh one by one (what update is held to).
    bool updateReference(int64_t levels, bool force = false);
    // The fine demodulator runs: the syncs are looked for in its estimates of the levels'
    // half milliseconds (band-limited, far less noisy in a weak signal), on the plain front
    // end's time base, as far as its store reaches (called before update, which takes the
    // plain frequencies for levels not taken here). Returns the levels taken so far.
    int64_t takeFine(const FineDemodulator& fine, int64_t levels);
    // The same, each level's window summed on its own the plain way (what takeFine is held to).
    int64_t takeFineReference(const FineDemodulator& fine, int64_t levels);
    // What level k's estimates gave (taken from the fine store or the plain frequencies):
    // its phase step against the band centre's, and how much it looks like sync.
    struct LevelEvidence {
        float stepRe, stepIm, sync;
    };
    LevelEvidence levelEvidence(int64_t k) const { return {stepRe_[k], stepIm_[k], evidence_[k]}; }

    // The syncs found so far, in the order found: start and end (store positions), whether
    // timed from clean edges in the plain frequencies and again in the fine store.
    struct FoundSync {
        double start, end;
        bool clean, fineTimed;
    };
    int32_t syncCount() const { return count_; }
    FoundSync foundSync(int32_t i) const { return {times_[i], ends_[i], clean_[i], fineTimed_[i]}; }

    const SyncFit& fit() const { return fit_; }
    // The mode's store positions per transmitted line.
    double nominalPeriod() const { return lineLevels_; }
    // Syncs found whose start lies before `position`, and how many of them sit on the fitted
    // line clock.
    int32_t syncsBefore(double position) const;
    int32_t inliersBefore(double position) const;
    // Of those on the clock, the ones the picture sent: less as many as noise's syncs off
    // the clock put there by chance.
    int32_t pictureSyncsBefore(double position) const;
    // Syncs on the clock that start from `from` to before `to`, clean pulses of another
    // length than the mode's left out.
    int32_t pictureSyncsBetween(double from, double to) const;
    // The line-clock factor and the phase (store positions) that put the fitted syncs where
    // the mode's line layout has them; valid only with a valid fit.
    double skew() const { return skew_; }
    int32_t phase() const { return phase_; }
    // The same phase before rounding to a whole store position (for painters that place
    // pixels between positions).
    double finePhase() const { return finePhase_; }
    // Robot and Scottie: store positions from a sync's start to the scan after it (its
    // porch included where the sender puts one); 0 before a fit.
    double lead() const { return lead_; }

private:
    template <bool Plain>
    int64_t takeFineLevels(const FineDemodulator& fine, int64_t levels);
    void refit();
    // The start a sync is fitted by.
    double fitTime(int32_t i) const;
    // Syncs of a picture sit on its line clock to a fraction of a level, noisy ones within
    // this many store positions; syncs that noise makes up fall anywhere.
    double onTheClock() const { return std::max(3.0, 0.4 * edgeWidth_); }
    // Whether a sync starting at `time` sits on the fitted line clock (a valid fit).
    bool onItsLine(double time) const;
    void measureLead();
    // A weak Robot sync's end, store positions after the fitted start, from every sync's
    // phase steps summed; NaN when they show none. porchHz: what a porch after it reads.
    double profiledEnd(double& porchHz) const;
    double settledEnd(double end) const;
    // The fitted clock's origin moved by whole lines to the sender's first line.
    double numberedFromFirstLine(double origin, double period) const;
    template <bool Plain>
    bool updateLevels(int64_t levels, bool force);
    template <bool Plain>
    void scan(int64_t levels, bool toTheEnd);
    // The matched edge filters at the boundary before level t: the sync evidence of the
    // edgeWidth_ levels after it less that of the edgeWidth_ levels before it (rising), and
    // the other way round (falling). Plain: both sums taken afresh; otherwise the kept ones.
    template <bool Plain>
    float rise(int64_t t) const;
    float evidenceOver(int64_t from, int64_t to) const;
    // evidenceOver(from, from + edgeWidth_): kept where all its levels are in, else taken now.
    float edgeSum(int64_t from) const {
        return from >= 0 && from < summed_ ? edgeSums_[from] : evidenceOver(from, from + edgeWidth_);
    }
    // Keeps edgeSum for every window whose levels are all in.
    void sumEdges();
    // The mean evidence of the levels before level t (kBackgroundLevels of them).
    float background(int64_t t);
    void phaseSteps(int64_t levels);
    bool looksLikeSync(int64_t from, int64_t to) const;
    // Whether the fine store's head (the levels before the store's start) holds a sync
    // starting at level `at`; false where it does not reach.
    bool headShowsSync(double at) const;
    template <bool Plain>
    double peakOf(int64_t t, bool rising) const;
    // A weak sync's start from the whole sync's matched filter near level `near`.
    template <bool Plain>
    double bothEdges(int64_t near, int64_t levels, double fallback, float& answer) const;
    // Times a clean sync near level `near` from its edges in the plain frequencies; false
    // (start and end left alone) when they show no clean run.
    bool plainEdges(int64_t near, double L, int64_t levels, double& start, double& end) const;
    // Times a clean sync's edges again in the fine store, where its frequency crosses halfway
    // between the sync tone and the level on the other side of each edge (a fraction of a
    // fine position, whatever precedes or follows the sync); false (left alone) where the
    // store does not show both edges.
    bool fineEdges(double& start, double& end) const;
    // One edge in the fine store, near fine position `near`, with its sync side towards
    // `inward` (+1: a start, -1: an end); NaN where it shows none. outsideHz: the level
    // beside it the crossing was read against.
    double fineEdge(double near, int32_t inward, double* outsideHz) const;
    // A clean sync's start timed again in the fine store where a level brighter than black
    // runs straight into it; false (left alone) otherwise.
    bool fineStart(double& start) const;

    double lineLevels_ = 0;     // nominal store positions per transmitted line
    double syncLevels_ = 0;     // nominal sync length, store positions
    double syncStart_ = 0;      // store position of line 0's sync start at phase 0, skew 1
    // Robot and Scottie: the scan after the sync (Y, red) is placed from the sync's end, after
    // a porch of black when the sender puts one there (stations of this design do not).
    bool scanAfterSync_ = false;
    double scanStart_ = 0; // store position of that scan's start in line 0 at phase 0, skew 1
    double porchLevels_ = 0;
    bool measuredLength_ = false;
    bool fixedLength_ = false; // every sender's sync is the mode's length (not so in Robot)
    double lead_ = 0;      // measured: from the sync's start to the scan's
    double offsetHz_ = 0;
    double firstSync_ = 0;      // where line 0's sync is due; NaN: not known
    bool fitByEnd_ = false;       // Scottie: syncs fitted by their ends where a porch follows
    bool porchAfterSync_ = false; // measured: black follows the syncs
    bool leadInToLineClock_ = false; // our own stations send the first line on the line clock
    int64_t scanned_ = 0;       // edges looked at so far
    // Each level's phase step over a few fine positions, against the band centre's: from the
    // fine demodulator's products where it runs, otherwise from the level's frequency.
    float stepRe_[kLevelStoreSize]{};
    float stepIm_[kLevelStoreSize]{};
    // How much each level looks like sync, from its frequency: 0 at black, 1 at the sync tone.
    float evidence_[kLevelStoreSize]{};
    int64_t phased_ = 0;        // levels whose phase steps and evidence are in
    // The evidence of the edgeWidth_ levels from each level on, summed in order as
    // evidenceOver sums them, for the levels before summed_ (their windows wholly in): every
    // window is the rise after one boundary and the rise before another, and is looked at
    // again around each candidate edge.
    float edgeSums_[kLevelStoreSize]{};
    int64_t summed_ = 0;
    const FineDemodulator* fine_ = nullptr; // the fine store taken from, while it runs (its head too)
    int32_t edgeWidth_ = 2;     // levels either side of an edge the matched filters sum
    int64_t quietUntil_ = 0;    // no sync starts before this edge (inside the last one)
    int64_t backgroundFrom_ = 0, backgroundTo_ = 0;
    double backgroundSum_ = 0;
    int32_t count_ = 0;
    int32_t lastFitCount_ = 0;
    // The first fit's room: the syncs that share the likeliest offset, and the slopes
    // between every two of them.
    static constexpr int32_t kMaxSupporters = 256;
    double lines_[kMaxSupporters]{};
    double offsets_[kMaxSupporters]{};
    double slopes_[kMaxSupporters * (kMaxSupporters - 1) / 2]{};
    double times_[kMaxSyncs]{};
    double ends_[kMaxSyncs]{};
    bool inlier_[kMaxSyncs]{};
    bool clean_[kMaxSyncs]{}; // timed from its edges in the plain frequencies
    bool fineTimed_[kMaxSyncs]{}; // and again in the fine store
    bool fineEdgesHere_ = false;            // the mode's clean syncs are timed in it
    bool fineStartHere_ = false;            // the mode's clean syncs' starts, from bright levels
    SyncFit fit_;
    double skew_ = 1;
    int32_t phase_ = 0;
    double finePhase_ = 0;
};

} // namespace corvilux
