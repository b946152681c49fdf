// VIS header detector: a sliding Goertzel tone search over the raw input samples.
#pragma once

#include <cstdint>

namespace corvilux {

inline constexpr int32_t kVisRunChunk = 2048; // samples visDetectRun takes in one piece
inline constexpr int32_t kVisAnswerRing = 128;  // recent answers kept for the leader check

// Every field keeps the name of the process-wide value it stands for; all start at 0.
struct VisDetector {
    int32_t visWindow[442]{}; // analysis covers entries 0..440; 441 is the spare entry
    int32_t visFill = 0;
    int32_t visHistory[27]{}; // strongest frequency (Hz) of the last 27 analyses, oldest first
    bool visCollecting = false;
    int32_t visFreqSum = 0;
    int32_t visFreqCount = 0;
    int64_t visBits = 0;
    int32_t visBitCount = 0;
    // visDetectRun's working copy: the window's entries followed by the samples of a piece.
    int32_t visRunHistory[442 + kVisRunChunk]{};

    // What the checked header looks at (the plain detector keeps them but never reads them).
    int32_t visAnswers[kVisAnswerRing]{}; // strongest frequencies of the recent analyses, a ring
    int32_t visAnswerAt = 0;              // the ring entry the next answer goes to
    int32_t visPeriod1200 = 0;            // 1200 Hz answers so far in the current bit period
    int32_t visStopAnswers = 0;           // 1200 Hz answers in the stop bit's period
    bool visStartRefused = false;         // the current run of 1200 Hz answers was refused as a start bit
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

} // namespace corvilux
