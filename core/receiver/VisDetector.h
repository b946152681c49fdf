// VIS header detector: a sliding Goertzel tone search over the raw input samples.
#pragma once

#include <cstdint>
#include <limits>

namespace corvilux {

inline constexpr int32_t kVisRunChunk = 2048; // samples visDetectRun takes in one piece
inline constexpr int32_t kVisAnswerRing = 128;  // recent answers kept for the leader check

// The decisions of the detector: runs of answers into a start bit and data bits. Every field
// keeps the name of the process-wide value it stands for; all start at 0.
struct VisDecision {
    int32_t visHistory[27]{}; // strongest frequency (Hz) of the last 27 analyses, oldest first
    int32_t visHistory1200 = 0; // how many of them are 1200 Hz
    bool visCollecting = false;
    int32_t visFreqSum = 0;
    int32_t visFreqCount = 0;
    int64_t visBits = 0;
    int32_t visBitCount = 0;

    // What the checked header looks at (the plain detector keeps them but never reads them).
    int32_t visAnswers[kVisAnswerRing]{}; // strongest frequencies of the recent analyses, a ring
    int32_t visAnswerAt = 0;              // the ring entry the next answer goes to
    int32_t visPeriod1200 = 0;            // 1200 Hz answers so far in the current bit period
    int32_t visStopAnswers = 0;           // 1200 Hz answers in the stop bit's period
    bool visStartRefused = false;         // the current run of 1200 Hz answers was refused as a start bit
};

// The detector: its window of recent samples and its decisions.
struct VisDetector : VisDecision {
    int32_t visWindow[442]{}; // analysis covers entries 0..440; 441 is the spare entry
    int32_t visFill = 0;
    // visDetectRun's working copy: the window's entries followed by the samples of a piece.
    int32_t visRunHistory[442 + kVisRunChunk]{};
};

// The frequencies tried are f0, f0 + 100, ... while below f1 (Hz).
struct VisSearchRange {
    double f0;
    double f1;
};

// Tablet: 1000..1900 (ten); phone: 1000..1500 (six); slow device: 1100..1300 (three).
VisSearchRange visSearchRange(bool isPad, bool slowDevice);

// One input sample. Returns -1 while there is nothing yet, otherwise the code:
// 1..127 standard, 130..138 a known extended code, or the whole 16-bit word of an
// unknown extended code. Never 0.
//
// checked: a header must prove itself before its code is returned. A start bit counts
// only after a 1900 Hz leader (where the range has a 1900 Hz tone); a standard code needs
// even parity in its eighth bit, or a 0 there for the codes stations without parity have
// always sent, and a 1200 Hz stop bit. A refused header is logged and the search goes on
// (-1, as for a code of 0). Extended words carry neither parity nor a stop bit within the
// sixteen periods read: only their leader is checked.
int32_t visDetect(VisDetector& detector, int32_t x, VisSearchRange range, bool checked = false);

// The codes of the modes that stations of the plain design send with a constant 0 in the
// eighth bit: the checked header takes them that way too.
bool sentWithoutParity(int32_t code);

// The straightforward analysis the fast path must agree with bit for bit: strongest
// frequency and the saturated power sum of one window (entries 0..440).
struct VisAnalysis {
    double best;
    int32_t bestFreq;
    int32_t sum;
    int32_t count;
    // The strongest of the tones below 1600 Hz, around the data bits' (the checked header
    // reads its bits from these, so that noise answering at the leader's tones does not
    // pull the bits' mean frequency up).
    double lowBest;
    int32_t lowBestFreq;
};
VisAnalysis visAnalyseReference(const int32_t* window, VisSearchRange range);
VisAnalysis visAnalyse(const int32_t* window, VisSearchRange range);

// Windows analysed together, up to eight at a time, each exactly as visAnalyse gives it. wideVectors
// allows the 256-bit kernel where the processor has it.
void visAnalyseSideBySide(const int32_t* const* windows, int32_t count, VisSearchRange range, VisAnalysis* out,
                          bool wideVectors);

// Feeds samples[0..n) to the detector one at a time, exactly as that many visDetect calls
// would, and stops after the sample that completes a code. Returns the code, or -1 when the
// samples ran out; *consumed is the number of samples taken. The analyses of the coming
// windows, which do not depend on the detector's decisions, are made several at a time.
int32_t visDetectRun(VisDetector& detector, const int16_t* samples, int32_t n, VisSearchRange range,
                     int32_t* consumed, bool checked = false);

// The search for headers mistuned by up to +-200 Hz: the range's tones tried at nine offsets
// 50 Hz apart, each offset deciding on its own answers as the detector above does (labelled
// with the tones' nominal frequencies, so the checks apply at the shifted tones), and the
// offset of a header read measured finely from its leader (or, without one, its start bit).
// Its analyses fall where the detector's would over the same samples: a window of 441 every
// 49 samples, the first when the 441st sample arrives.
inline constexpr int32_t kVisOffsets = 9;       // -200, -150, ..., +200 Hz
inline constexpr int32_t kVisShiftedBins = 28;  // every offset's tones over the widest range, padded to 4
inline constexpr int32_t kVisRecent = 65536;    // raw samples kept for measuring the offset
inline constexpr int32_t kVisHop = 49;
inline constexpr int32_t kVisHopsPerWindow = 9; // 9 x 49 = 441
inline constexpr int32_t kVisScreenBins = 32;   // the shifted bins in groups of eight
inline constexpr int32_t kVisScreenTurns = 18;  // hops after which every tone has turned whole turns

struct ShiftedVisSearch {
    VisDecision decisions[kVisOffsets];
    int64_t startBitEnd[kVisOffsets]{}; // input sample near which each offset's last start bit ended

    // The window as nine hops, each mixed down to every tone tried: its sums over the hop's
    // 49 samples, oldest hop at hopAt once nine are in.
    int32_t hop[kVisHop]{};
    int32_t hopFill = 0;
    double hopRe[kVisHopsPerWindow][kVisShiftedBins]{};
    double hopIm[kVisHopsPerWindow][kVisShiftedBins]{};
    int32_t hopsSeen = 0;
    int32_t hopAt = 0;
    int64_t hopCount = 0;               // hops completed since the tables were made
    int32_t hopLevel[kVisHopsPerWindow]{}; // each hop's sum of sample magnitudes, in its slot
    int32_t hopFillLevel = 0;              // the same for the hop being filled, so far

    int16_t recent[kVisRecent]{}; // the latest input samples, sample t at t % kVisRecent
    int64_t seen = 0;             // input samples taken so far
    int16_t segment[16384]{};     // the stretch of recent samples the offset is measured over
    // How many samples after its earliest moment (the end of its start bit found to the
    // sample, and the detector's reading delay) the last header was read: 0 to 48 as the
    // analysis grid falls; a header between two offsets tried may be read sooner or later.
    int64_t lastReadLateBy = 0;

    // The tones of the range and offsets last searched, and their mixing tables.
    VisSearchRange tableRange{0.0, 0.0};
    bool tableShifted = false;
    int32_t bins = 0;
    double mixRe[kVisHop][kVisShiftedBins]{};
    double mixIm[kVisHop][kVisShiftedBins]{};
    double turnRe[kVisHopsPerWindow][kVisShiftedBins]{};
    double turnIm[kVisHopsPerWindow][kVisShiftedBins]{};

    // Offsets near nearHz need only some of the bins, four to a group: the others are not
    // mixed meanwhile, and a group needed again has the hops it missed mixed from the
    // recent samples, so that every window is exactly what mixing all bins gives.
    // allBins: every bin mixed at every hop, one group of bins and one offset at a time (the
    // plain way the skipping and the side-by-side arithmetic are held to).
    bool allBins = false;
    int64_t groupMixedTo[kVisShiftedBins / 4]{}; // hopCount when each group was last mixed (0: never)

    // While a picture is watched (offsets near nearHz), every window is first screened in
    // single precision: each power is known to within an allowance that grows with the
    // window's level, and where that settles every offset's answers they are taken as
    // they are; otherwise the window is mixed in double as above. The screen's own hops and
    // tables, eight bins to a group from the lowest bin read. The screen mixes each hop about
    // its middle sample: the pairs of samples either side of it, added and subtracted, meet
    // the cosine and the sine at that distance (half the products). Each hop's sums are then
    // turned once, to the phase of hop 0: a window's sums are its nine hops' added, at a
    // phase of their own that its power does not see. The tones being multiples of 50 Hz,
    // 18 hops turn each a whole number of times (screenTurnsRepeat; otherwise no screen).
    float screenFoldCos[kVisHop / 2 + 1][kVisScreenBins]{};
    float screenFoldSin[kVisHop / 2 + 1][kVisScreenBins]{};
    float screenTurnRe[kVisScreenTurns][kVisScreenBins]{}; // hop h's turn is entry h % 18
    float screenTurnIm[kVisScreenTurns][kVisScreenBins]{};
    bool screenTurnsRepeat = false;
    float screenHopRe[kVisHopsPerWindow][kVisScreenBins]{}; // the hops' sums, turned
    float screenHopIm[kVisHopsPerWindow][kVisScreenBins]{};
    int64_t screenMixedTo[kVisScreenBins / 8]{};  // the same for the screen's groups
    int32_t screenBase = 0;                        // the first bin of the screen's groups
    // checkScreen: every screened window is also mixed in double, and screenWorst keeps the
    // largest error of a screened power found, as a share of its allowance (at most 1), or
    // infinity once an answer the screen settled is not the double mixing's.
    bool checkScreen = false;
    double screenWorst = 0.0;
    int64_t screenedWindows = 0; // windows whose answers the screen settled
    int64_t mixedWindows = 0;    // windows the screen left open, mixed in double
};

// Feeds samples[0..n) and stops after the sample that completes a code, as visDetectRun.
// shifted: all nine offsets, otherwise offset 0 only (no offset is measured then). Offsets
// other than 0 are always checked: a shifted reading must prove itself. *offsetHz gets the
// header's tone offset, positive when the tones arrive high (0 when not shifted).
// nearHz: only the offsets within 50 Hz of it are tried (the others keep their decisions as
// they were); NaN: all of them.
int32_t visSearchShifted(ShiftedVisSearch& search, const int16_t* samples, int32_t n, VisSearchRange range,
                         bool shifted, bool checked, int32_t* consumed, double* offsetHz,
                         double nearHz = std::numeric_limits<double>::quiet_NaN());

// The strongest tones of the offsets offsets[0..n) from one window's powers at the shifted
// search's bins (tone i of offset m at bin m + 2 i), as the shifted search reads them: several
// offsets side by side, or (plain) one at a time, the way the side-by-side one must agree with.
void visStrongestAtOffsets(VisSearchRange range, const double* power, const int32_t* offsets, int32_t n,
                           VisAnalysis* out, bool plain);

// The watch's proof of the strongest tones, four offsets side by side (lane l: the tones at
// bins first + l + stride i), from intervals [lo, hi] holding their powers: for all count
// tones (kBest) and the first lowCount (kLow), the index of the tone proved strongest, -1
// when every bound is 0, -2 when the intervals leave it open. plain: each lane's answer
// looked up in turn, the way the other must agree with. lo and hi readable up to bin
// first + 3 + stride (count - 1).
void visProvenStrongest(const float* lo, const float* hi, int32_t first, int32_t stride, int32_t count,
                        int32_t lowCount, int32_t* kBest, int32_t* kLow, bool plain);

// Samples from the end of a start bit to where the detector reads its header when an
// analysis ends right at the start bit's end; wherever the analysis grid falls, a header on
// its nominal tones is read up to kVisHop - 1 samples later than that, and the pictures'
// line clock is built on that moment.
inline constexpr int64_t kVisReadAfterStartBit = 244 + 431 * 49;
// One header bit period (30 ms) in samples.
inline constexpr int64_t kVisBitSamples = 1323;

// A steady tone's frequency in samples x[0..n) (at 44100 Hz), searched within +-100 Hz of
// nearHz: the phase advance of its mixed-down sums over short blocks, then refined over the
// two halves. *coherence (0..1) says how steady the tone was; NaN-free for any input.
double measureToneHz(const int16_t* x, int32_t n, double nearHz, double* coherence);

} // namespace corvilux
