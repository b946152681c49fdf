// The fine painter: pixels from the fine store, each averaged over a window of the pixel's
// own length (longer, and across neighbouring lines, when the signal is weak), centred
// where the plain painter reads it. Phase and skew mean what they mean to the plain
// painter: a pixel at line time t (ms) sits at plain store position phase + 2 t x skew.
#pragma once

#include <cstdint>

#include "modes/SSTVModes.h"
#include "receiver/Canvas.h"
#include "receiver/FineDemodulator.h"

namespace corvilux {

// A phase counts in the plain store, whose levels lag the signal: the plain front end
// delays its estimate by 16 inputs (the 15-tap filter's 7, the smoothing's 9), and the line
// syncs read in those levels about half a level later still (where a sync's start from
// black crosses halfway to the sync tone). A phase puts a time of the signal this much
// earlier in the fine store.
inline constexpr double kFinePhaseLagLevels = 16 / kSamplesPerLevel + 0.48;

// How much the painter averages: the window in pixels (and at least minimumMs, at most
// maximumMs or one pixel), the weight of each of the two
// neighbouring lines (against 1 for the line itself), and the lag of the products in fine
// positions (a longer lag turns the same phase noise into less frequency noise, and smooths
// over its own length).
struct FineAveraging {
    double pixels = 1.0;
    double lineWeight = 0.0;
    int32_t lag = 1;
    double minimumMs = 0;   // the window is never shorter than this
    double maximumMs = 1e9; // nor longer than this, or a pixel where that is longer
    // Robot 36C's colour differences, one a line: the lines taken in on either side for each
    // (the line's own from the lines two, four... away, the other from the lines one,
    // three... away), the other's nearest at full weight, the own's at twice lineWeight (at
    // most 1) and the rest at lineWeight;
    // 1: the own from the lines two away, the other the mean of the lines above and below.
    int32_t differenceLines = 1;
    // Their window's shortest, against minimumMs: the lines taken in average out the noise.
    double differenceWindowShare = 1.0;
};

// The averaging the signal's SNR (dB in 3 kHz) calls for; NaN: not measured yet, as clean.
FineAveraging averagingFor(double snrDb);

// Where a Robot line's scans lie: plain store positions from the line's start (where the
// syncs put the luminance scan's first pixel) to each scan's, and each scan's pixel length.
// lumaRate 0: the mode table's layout.
struct RobotScans {
    double lumaStart = 0, lumaRate = 0, diffStart = 0, diffRate = 0;
};

// The scans of a Robot picture whose syncs lead to the luminance scan by syncLead plain
// positions (SyncTracker::lead; 0: not measured): as senders lay out Robot 36C where the
// lead is their 9 ms sync and 3 ms porch of black, otherwise the mode table's (our own
// stations' sync runs straight into the scan). Robot 72C's scans sit where the table has
// them either way, from the porch's end.
RobotScans robotScansFor(const SSTVMode& mode, double syncLead);

struct FinePaintRequest {
    int32_t firstLine; // a negative value counts as 0
    int64_t lastLine;
    double phase; // plain store positions (sstvOffset; may be fractional)
    double skew;
    FineAveraging averaging;
    // Monochrome lines scanned from the end of their sync (the aligned receiver), not over
    // the whole line.
    bool scanAfterSync = false;
    // Martin lines whose three scans follow the sync and one another without porches, each a
    // third of the time after the sync (as stations of this design send them), instead of
    // where the mode table starts them; Scottie lines whose green and blue scans run
    // straight up to the sync before the red one, each a third of the line less the sync.
    bool contiguousScans = false;
    // Scottie: plain store positions from the sync's start to the red scan's, as the line
    // syncs showed (0: not known). Blue pixels the sync covers take the last one before it.
    double syncLead = 0;
    // Robot: where the scans lie (robotScansFor); the table's by default.
    RobotScans robotScans = {};
};

// Whether the lines of a Martin or Scottie picture in the fine store fit contiguous scans better than
// the mode table's scan starts: the colour scans' edges coincide best where each scan is
// read where it was sent. False for other modes and when too little is stored to tell.
bool fitsContiguousScans(const FineDemodulator& fine, const SSTVMode& mode, double phase, double skew);
// The evidence it weighs: how well the scans' edges line up (the three correlations of their
// differences from pixel to pixel, summed) read as contiguous scans and at the mode table's
// starts; NaN where it does not look. The Reference one reads every pixel the plain way.
struct ScanFitScores {
    double contiguous, table;
};
ScanFitScores contiguousScanScores(const FineDemodulator& fine, const SSTVMode& mode, double phase, double skew);
ScanFitScores contiguousScanScoresReference(const FineDemodulator& fine, const SSTVMode& mode, double phase, double skew);

// Paints lines firstLine..lastLine of a picture in `mode` from the fine store, under the
// painter lock. Returns false when nothing could be painted (no line time, width or skew).
// paintFineLinesReference paints the same pixels the plain way: every window's products
// added one by one and summed anew wherever read, the turns taken off with std::remainder
// (what paintFineLines is held to).
bool paintFineLines(Canvas& canvas, const FineDemodulator& fine, const SSTVMode& mode, const FinePaintRequest& request);
bool paintFineLinesReference(Canvas& canvas, const FineDemodulator& fine, const SSTVMode& mode, const FinePaintRequest& request);

// The level 0..255 of a frequency (1500 Hz black, 2300 Hz white, nearest; 0 for NaN), and
// of a window's products of that lag.
int fineLevelOf(double hz);
int fineLevelOf(const FineDemodulator& fine, const FineProducts& p, int32_t lag);

} // namespace corvilux
