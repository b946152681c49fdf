// VIS header detector: a sliding Goertzel tone search over the raw input samples.
#pragma once

#include <cstdint>

namespace corvilux {

inline constexpr int32_t kVisRunChunk = 2048; // samples visDetectRun takes in one piece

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
int32_t visDetect(VisDetector& detector, int32_t x, VisSearchRange range);

// The straightforward analysis the fast path must agree with bit for bit: strongest
// frequency and the saturated power sum of one window (entries 0..440).
struct VisAnalysis {
    double best;
    int32_t bestFreq;
    int32_t sum;
    int32_t count;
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
                     int32_t* consumed);

} // namespace corvilux
