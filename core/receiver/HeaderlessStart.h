// Pictures without a header: line syncs found on the raw input, and a steady run of them at
// a mode's line time naming that mode and where its lines began. The raw input is kept in a
// fixed ring so that a picture started this way still gets the lines that showed it.
// Fixed-size and allocation-free.
#pragma once

#include <cstdint>

#include "modes/SSTVModes.h"

namespace corvilux {

// A run of syncs that started a mode.
struct HeaderlessFind {
    int32_t code = -1;      // the mode; -1: none found
    double firstSync = 0;   // input sample where the run's first sync begins (from the fit)
    double period = 0;      // input samples per transmitted line, as the syncs have it
    int32_t lines = 0;      // syncs on the run's line clock
    double syncMs = 0;      // the syncs' length as measured
    double separatorShare = 0; // lines whose Robot separator sits where that mode has it
};

class HeaderlessStart {
public:
    static constexpr int32_t kRingSamples = 1 << 20; // raw input kept: 23.8 s
    static constexpr int32_t kMaxSyncs = 64;
    // Syncs on one line clock that start a picture, and how many of them may be missing.
    static constexpr int32_t kLinesToStart = 10;
    static constexpr int32_t kMissingAllowed = 2;

    HeaderlessStart();

    // The next n input samples.
    void feed(const int16_t* x, int32_t n);
    // n input samples not looked at (nothing waits for a picture meanwhile): counted, kept
    // as silence, and no sync runs across them.
    void skip(int32_t n);
    // Syncs that begin before input sample t count no more (the receiver waits from there).
    void forgetBefore(int64_t t) { forgetBefore_ = t; }
    // A run of syncs at the line time of a mode of the table, among the syncs since
    // forgetBefore; with onlyCode >= 0 only that mode is looked for. Each sync found since
    // the last call is tried as the run's newest in turn, so the first run complete wins.
    HeaderlessFind find(const SSTVModeTable& modes, int32_t onlyCode = -1);

    // Input samples taken so far.
    int64_t seen() const { return seen_; }
    // count samples of the input from sample `first` on; 0 where nothing is kept.
    void replay(int16_t* x, int32_t count, int64_t first) const;
    int16_t sample(int64_t t) const;
    // A Robot line with one colour difference: whether the line whose sync begins at input
    // sample syncAt carries B-Y (its separator white), as the odd lines do.
    bool carriesBY(const SSTVMode& mode, double syncAt, double scale) const;
    // How far the run's syncs sit from 1200 Hz (a mistuned sender's offset, which a header's
    // tones tell otherwise), from the kept input: NaN when too few of them are kept.
    double syncToneOffsetHz(const HeaderlessFind& f) const;

    // The decision between modes whose lines take the same time, from what was measured
    // of their syncs and separators (exposed for its table test): the code to start.
    static int32_t decide(const SSTVModeTable& modes, const int32_t* codes, int32_t count, double syncMs,
                          double separatorShare);

private:
    struct Sync {
        double start = 0, end = 0; // input samples
    };
    void blockDone();
    HeaderlessFind tryRun(const SSTVModeTable& modes, int32_t newest, int32_t onlyCode);
    double separatorShare(const SSTVMode& mode, const double* starts, int32_t count, double scale) const;

    // The 1200 Hz reference: 147 samples are exactly four of its periods.
    static constexpr int32_t kRefSamples = 147;
    // Sums over blocks of kBlock samples; the detector looks at the last kWindow of them.
    static constexpr int32_t kBlock = 11;
    // One period and a block more, so that a block's references are read without wrapping.
    float refCos_[kRefSamples + kBlock];
    float refSin_[kRefSamples + kBlock];
    int32_t refAt_ = 0;
    static constexpr int32_t kWindow = 12; // 132 samples, 3 ms: shorter than every mode's sync
    double re_ = 0, im_ = 0, power_ = 0;
    int32_t inBlock_ = 0;
    double blockRe_[kWindow]{}, blockIm_[kWindow]{}, blockPower_[kWindow]{};
    int64_t blocks_ = 0;
    bool inSync_ = false;
    int64_t runFirst_ = 0, runLast_ = 0; // windows (counted as blocks_ - 1) of the run
    bool pending_ = false;               // a run ended; its edges are placed once seen past
    bool fedSinceSkip_ = true;           // fed since the sums were last cleared by skip
    // The last windows' coherent sums: the edges are where they reach half the run's peak.
    static constexpr int32_t kHistory = 256;
    double magnitude_[kHistory]{};
    void placeRun();

    Sync syncs_[kMaxSyncs];
    int64_t syncCount_ = 0; // syncs found so far; sync i at syncs_[i % kMaxSyncs]
    int64_t tried_ = 0;     // syncs already tried as a run's newest
    int64_t forgetBefore_ = 0;

    int16_t ring_[kRingSamples]{};
    int64_t seen_ = 0;
};

struct ReceiverState;

// The receiver's side, at the end of every block: the block's samples to the detector and,
// while waiting with Auto Start on, a picture started from a run of syncs (state 22), its
// input from the run's first line on replayed from the ring. stateAtStart: decodeState
// as the block began.
void headerlessBlockEnd(ReceiverState& e, const int16_t* buf, int32_t n, int32_t stateAtStart);

} // namespace corvilux
