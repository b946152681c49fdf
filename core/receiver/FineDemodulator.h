// The fine demodulator: a band-limited analytic signal of the SSTV band, a phase-difference
// discriminator on every fourth input (11025 estimates per second), and the fine store the
// fine painter reads, with what the line syncs say of the signal-to-noise ratio.
//
// Time base: it is fed exactly the inputs the plain demodulator's steps take (the inserted
// zeros included). Fine position j holds the frequency at step origin + 4 j, where origin is
// the step at which the plain level clock starts; plain store position u is fine position
// u x kFinePerLevel (22.05 steps per level / 4 steps per fine position = 5.5125). A picture
// may keep a head of positions before 0 (from the header's end on, where a sender's first
// line can start before the level clock): positions -head() .. -1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <iterator>
#include <memory>

#include "common/SampleRate.h"

namespace corvilux {

inline constexpr int32_t kFineDecimation = 4;
inline constexpr double kFineRateHz = static_cast<double>(kSampleRateHz) / kFineDecimation; // 11025
inline constexpr double kFinePerLevel = kSamplesPerLevel / kFineDecimation;                   // 5.5125
// The most positions kept before position 0: a little over two seconds.
inline constexpr int64_t kFineMostHead = 24576;
// The same 300 s as the plain store (600000 x 5.5125), the head, and a little room.
inline constexpr int64_t kFineStoreSize = 3307500 + kFineMostHead + 16;
// The band filter: a low-pass of kFineTaps taps shifted to the band's centre. Odd, so its
// delay is a whole number of inputs; the low-pass is even about its centre tap, so the taps
// either side of it come in pairs (kFineSideTaps of them, a whole number of 8-lane vectors).
inline constexpr int32_t kFineTaps = 129;
inline constexpr int32_t kFineSideTaps = (kFineTaps - 1) / 2;
inline constexpr double kFineCentreHz = 1750;
// The filter's -6 dB point either side: wide enough for sharp edges in a clean picture, or
// narrow for a weak one (less noise beating with noise in the lag products).
inline constexpr double kFineHalfBandHz = 1800;
inline constexpr double kFineNarrowHalfBandHz = 800;
// The band signal kept at an input stands for the signal this many inputs earlier: the
// filter's delay.
inline constexpr int32_t kFineDelay = (kFineTaps - 1) / 2;
// Inputs kept between two moves of the history to its front.
inline constexpr int32_t kFineHistory = 4096;

// The lags the painter's averaging uses: their products are summed ahead, eight positions
// at a time, so that a long window costs no more than a short one.
inline constexpr int32_t kFineSummedLags[] = {1, 5, 9};
inline constexpr int32_t kFineSumBlock = 8;
// A lag product is held as a whole number of 1/256ths: sums of them are exact in any order
// (a window's sum of up to 2^24 products fits 64 bits for any 16-bit input).
inline constexpr double kFineProductScale = 256.0;

// x less the nearest whole number of turns (2 pi; the even number on a tie): exactly what
// std::remainder(x, 2 pi) gives, taken off by exact subtractions within four turns.
double turnRemainder(double x);

// A sum of lag products z[j] conj(z[j - lag]) over a window, with the weight it covers.
struct FineProducts {
    double re = 0, im = 0, weight = 0;
    void add(const FineProducts& o, double w) {
        re += w * o.re;
        im += w * o.im;
        weight += w * o.weight;
    }
};

class FineDemodulator {
public:
    FineDemodulator();
    FineDemodulator(const FineDemodulator&) = delete;
    FineDemodulator& operator=(const FineDemodulator&) = delete;

    // A picture's level clock starts at step `originStep` (counted as steps()); the tones
    // arrive offsetHz high. The store starts empty, and keeps headPositions positions before
    // position 0 (as many as the steps still to come before the origin allow, at most
    // kFineMostHead).
    void beginPicture(int64_t originStep, double offsetHz, int64_t headPositions = 0);
    // The positions kept before position 0.
    int64_t head() const { return head_; }
    // From now on the band filter is the narrow one (a weak picture), until the next picture.
    void narrowBand();
    bool narrow() const { return narrowFrom_ < kNoPicture; }
    // No picture: nothing more is stored (the store keeps the last picture for repainting).
    void endPicture() { nextKept_ = kNoPicture; }

    // The next n step inputs. feed is the fast path; feedReference does the same arithmetic
    // one input at a time, the plain way (what feed is held to).
    void feed(const int16_t* x, int32_t n);
    void feedReference(const int16_t* x, int32_t n);

    int64_t steps() const { return steps_; } // inputs fed so far
    // Band signal stored of the picture: positions 0 .. stored() - 1, re and im interleaved
    // (the head before them).
    int64_t stored() const { return std::max<int64_t>(stored_ - head_, 0); }
    // The picture under way (or the last): a number no other picture of any store in the
    // process has had, so what is stored of one picture never changes.
    uint64_t picture() const { return picture_; }
    const float* band() const { return band_.get() + 2 * head_; }

    // The lag products whose centres (j - lag / 2) fall in fine coordinates [a, b) (the head
    // included), each
    // weighted by how much of its position [centre - 0.5, centre + 0.5) the window covers.
    // Each product counts as its whole 1/256ths: the positions the window covers wholly
    // are added as integers, the partly covered ones (at most one at either end) weighted.
    // productsOverReference adds them one by one; productsOver takes the whole positions
    // from the sums kept ahead, with exactly the same result.
    FineProducts productsOver(double a, double b, int32_t lag) const;
    FineProducts productsOverReference(double a, double b, int32_t lag) const;
    // Windows [a[k], b[k]), each exactly as productsOver gives it; where they follow one
    // another along the store (none starting before the one before it), the products
    // neighbouring windows share are taken once.
    static constexpr int32_t kMostRunPositions = 64; // longer windows are summed on their own
    void productsOverRun(const double* a, const double* b, int32_t n, int32_t lag, FineProducts* out) const;
    // The frequency (Hz, offset removed) products of that lag give, from their angle
    // (lagAngle); NaN for none or silence. frequencyOfReference takes the turns off with
    // std::remainder (what frequencyOf is held to).
    double frequencyOf(const FineProducts& p, int32_t lag) const;
    double frequencyOfReference(const FineProducts& p, int32_t lag) const;
    // hz[k] = frequencyOf(p[k], lag) for k < n, bit for bit, taken side by side (four lanes
    // where the processor has AVX2 and wideVectors is set, else two).
    void frequenciesOf(const FineProducts* p, int32_t n, int32_t lag, double* hz, bool wideVectors = true) const;
    // The frequency at fine position j (from the lag-1 products either side).
    double frequencyAt(int64_t j) const { return frequencyOf(productsOver(j - 0.5, j + 0.5, 1), 1); }

    // The line syncs' evidence of the noise: a sync's interior (fine coordinates) against a
    // steady 1200 Hz tone, its coherent power and the rest. Senders place their syncs a
    // little differently: the window is tried at kSyncPlaces places around [a, b], and the
    // SNR taken at the place that, over the picture's syncs, looks most like a sync.
    static constexpr int32_t kSyncPlaces = 17;
    static constexpr double kSyncPlaceStepMs = 0.25;
    // addSyncReference takes the places one after another (what addSync, the places four
    // side by side, is held to).
    void addSync(double a, double b);
    void addSyncReference(double a, double b);
    // What the syncs so far give at a place: the tone's power and the noise's, summed.
    double syncSignalAt(int32_t place) const { return syncSignal_[place]; }
    double syncNoiseAt(int32_t place) const { return syncNoise_[place]; }
    // Forgets the syncs taken in so far (to take them in again where the final fit puts them).
    void clearSyncs();
    int32_t syncsSeen() const { return syncCount_; }
    // The picture's SNR in 3 kHz from the syncs so far (NaN before the first).
    double snrDb() const;
    // The SNR in 3 kHz from the band signal's envelope over the last `positions` stored (NaN
    // when too little is stored): a picture's tones have a steady envelope, noise does not
    // (the second and fourth moments of the envelope tell their powers apart). It needs no
    // syncs, so a sender's line clock cannot throw it off.
    // The envelope's moments are taken from sums kept over blocks of the store as they are
    // first asked for (so a call a block later sums only what is new); envelopeSnrDbReference
    // sums them position by position over the whole stretch (the same within rounding).
    double envelopeSnrDb(int64_t positions) const;
    double envelopeSnrDbReference(int64_t positions) const;

private:
    static constexpr int64_t kNoPicture = INT64_MAX / 2;
    void designFilter(double offsetHz, double halfBandHz);
    // The 1200 Hz tone's (offset) phase step per position, and its turns tabulated.
    double syncTurn() const { return 2 * std::numbers::pi * (1200 + offsetHz_) / kFineRateHz; }
    void tabulateSyncTurns();
    // The band centre's (offset) phase step over each short lag, as frequencyOf works it
    // out, once per picture.
    static constexpr int32_t kTabulatedLags = 16;
    double expectedSteps_[kTabulatedLags]{};
    void tabulateExpectedSteps();
    double expectedStep(int32_t lag) const {
        return lag < kTabulatedLags ? expectedSteps_[lag] : 2 * std::numbers::pi * (kFineCentreHz + offsetHz_) * lag / kFineRateHz;
    }
    void keep(float re, float im);
    // frequencyOf with the products' angle at hand.
    double frequencyOfAngle(const FineProducts& p, double angle, int32_t lag) const;
    // Product j of the lag, in 1/256ths: both parts, or one.
    void product(int64_t j, int32_t lag, int64_t* re, int64_t* im) const;
    int64_t productRe(int64_t j, int32_t lag) const;
    int64_t productIm(int64_t j, int32_t lag) const;
    // Products of summed lag l added up to position n (the sums before every
    // kFineSumBlock-th position kept on the way), when a window first needs them.
    void sumUpTo(int32_t l, int64_t n) const;
    // Sums of the products [from, to) of summed lag l.
    void wholeSum(int32_t l, int64_t from, int64_t to, int64_t* re, int64_t* im) const;

    // The band filter's taps by distance d from the centre tap: the centre's, then those of
    // d = 1 .. kFineSideTaps (index d - 1), h_d cos(w0 d) for the sum of the inputs d either
    // side of the centre and h_d sin(w0 d) for their difference.
    float tapCentre_ = 0;
    alignas(32) float tapsCos_[kFineSideTaps]{};
    alignas(32) float tapsSin_[kFineSideTaps]{};
    // The inputs, oldest first; history_[fill_ - 1] is the newest. mirror_ holds them newest
    // first (history_[i] is mirror_[kFineHistoryCapacity - 1 - i]), so the inputs before a
    // centre read forwards as those after it do.
    static constexpr int32_t kFineHistoryCapacity = kFineHistory + kFineTaps - 1;
    alignas(32) float history_[kFineHistoryCapacity]{};
    alignas(32) float mirror_[kFineHistoryCapacity]{};
    int32_t fill_ = kFineTaps - 1;
    int64_t steps_ = 0;
    int64_t nextKept_ = kNoPicture; // the next step whose band signal is stored
    double offsetHz_ = 0;
    // cos and sin of the 1200 Hz tone's (offset) phase after k positions, k < kSyncTurns, for
    // the syncs' coherent sums: the same values the functions give, once per picture.
    static constexpr int32_t kSyncTurns = 1024;
    double syncCos_[kSyncTurns]{}, syncSin_[kSyncTurns]{};
    // The real input's SNR in 3 kHz over the band signal's SNR: the filter's noise bandwidth.
    double noiseShare_ = 1, wideNoiseShare_ = 1;
    // The filter's power gain at the sync's 1200 Hz, against its centre's.
    double syncGain_ = 1, wideSyncGain_ = 1;
    // The band noise's correlation d fine positions apart, turned by the sync's tone (its
    // share in a sync's coherent power), for the filter in use and the wide one.
    static constexpr int32_t kNoiseLags = (kFineTaps - 1) / kFineDecimation + 1;
    double noiseCorrelation_[kNoiseLags]{}, wideNoiseCorrelation_[kNoiseLags]{};
    int64_t narrowFrom_ = kNoPicture; // the first fine position the narrow filter made
    std::unique_ptr<float[]> band_;
    // Positions are held from -head_ on: store index i holds position i - head_.
    int64_t stored_ = 0;
    int64_t head_ = 0;
    uint64_t picture_ = 0;
    // The same windows in store indices.
    FineProducts productsOverStored(double a, double b, int32_t lag) const;
    FineProducts productsOverStoredReference(double a, double b, int32_t lag) const;
    // Per summed lag: the sums of its products before every kFineSumBlock-th position, re
    // and im interleaved, the running sums they are taken from and the positions summed.
    // Filled as windows ask for them (the painter's, under the painter lock).
    static constexpr int64_t kSumEntries = kFineStoreSize / kFineSumBlock + 2;
    std::unique_ptr<uint64_t[]> sums_;
    mutable uint64_t runRe_[std::size(kFineSummedLags)]{}, runIm_[std::size(kFineSummedLags)]{};
    mutable int64_t summed_[std::size(kFineSummedLags)]{};
    // The envelope's second and fourth moments (sums of power and of its square) and the
    // positions that are not silence, over a stretch of the store.
    struct EnvelopeMoments {
        double m2 = 0, m4 = 0;
        int64_t n = 0;
    };
    void addEnvelope(int64_t from, int64_t to, EnvelopeMoments* m) const;
    double envelopeSnrDbOf(const EnvelopeMoments& m) const;
    // The moments of store indices [c kEnvelopeBlock, (c + 1) kEnvelopeBlock) for blocks c in
    // [envelopeFrom_, envelopeTo_), block c at c modulo kEnvelopeBlocks: the last few seconds
    // asked for. Filled by envelopeSnrDb (the receiving thread's).
    static constexpr int64_t kEnvelopeBlock = 64;
    static constexpr int64_t kEnvelopeBlocks = 1024;
    mutable EnvelopeMoments envelopeBlocks_[kEnvelopeBlocks];
    mutable int64_t envelopeFrom_ = 0, envelopeTo_ = 0;
    // Whether the sync window [a, b) with its places lies in what is stored (and is long
    // enough to tell), and the shift of a place.
    bool syncFits(double a, double b) const;
    static double syncShift(int32_t place);
    void addSyncAt(int32_t place, double a, double b);
    // A sync (store indices, fitting the store) taken in at every place one after another.
    void addSyncPlaceByPlace(double a, double b);
    // A place's coherent sums over positions first .. first + n - 1 into its signal and noise,
    // with the share of the noise coherent over n positions.
    void takeSyncAt(int32_t place, int64_t first, int64_t n, double share, double cr, double ci, double power);
    double syncNoiseShare(int64_t n, bool narrowed) const;
    // The same, kept for the last n asked (a sync's places span one or two lengths); the
    // filter's design forgets it.
    double keptSyncNoiseShare(int64_t n, bool narrowed);
    int64_t shareCount_ = -1;
    bool shareNarrowed_ = false;
    double share_ = 0;
    double syncSignal_[kSyncPlaces]{}, syncNoise_[kSyncPlaces]{};
    int32_t syncCount_ = 0;
};

} // namespace corvilux
